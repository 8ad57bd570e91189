/*
 * Runs judgeLockDirectory against a fake system in which the directory is missing, full, read-only
 * or refused by its mode, and checks both the kind and the finished sentence. Each case arranges
 * its own fresh system, so no state passes from one to the next.
 */
#include "services/port_lock/lock_directory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "services/system/fake_system.h"

namespace varnoke::port {
namespace {

using Kind = LockDirectory::Kind;

// The expected words are whole sentences, so a wrong choice among the three refusal reasons fails
// even though the kind is kNotWritable for them all. The missing cases look at /run/lock, which
// the common set-up does not create; a plain file there counts as missing too, as it is no
// directory.
TEST(LockDirectory, SaysWhetherAndWhyNoLockFileCanBeMade) {
  const struct {
    const char* name;
    const char* path;
    std::function<void(FakeSystem&)> arrange;
    Kind kind;
    const char* words;
  } cases[] = {
      {"writable", "/var/lock", [](FakeSystem&) {}, Kind::kWritable, "writable"},
      {"missing", "/run/lock", [](FakeSystem&) {}, Kind::kMissing, "missing"},
      {"a file in its place", "/run/lock", [](FakeSystem& s) { s.addFile("/run/lock", ""); },
       Kind::kMissing, "missing"},
      {"on a read-only file system", "/var/lock",
       [](FakeSystem& s) {
         s.setFileSystemState("/var/lock", DirectoryAccess::State::kReadOnly);
         s.setReadOnly("/var/lock");  // read-only is said before the mode
       },
       Kind::kReadOnly, "on a read-only file system"},
      {"out of space", "/var/lock",
       [](FakeSystem& s) { s.setFileSystemState("/var/lock", DirectoryAccess::State::kNoSpace); },
       Kind::kFull, "full (no space left)"},
      {"out of inodes", "/var/lock",
       [](FakeSystem& s) { s.setFileSystemState("/var/lock", DirectoryAccess::State::kNoInodes); },
       Kind::kFull, "full (no inode left)"},
      {"only its owner may write it", "/var/lock",
       [](FakeSystem& s) {
         // Write permission is withheld here, and the mode then supplies the reason: 0755 gives
         // the group no write bit.
         s.setReadOnly("/var/lock");
         s.setMode("/var/lock", 0755);
       },
       Kind::kNotWritable,
       "not writable for this user (mode 0755, owner root, group root; only its owner may make "
       "entries)"},
      {"a group this user is not in", "/var/lock",
       [](FakeSystem& s) {
         s.setReadOnly("/var/lock");
         // Group write and search are both set and the user is in dialout alone, so membership is
         // what is lacking.
         s.setMode("/var/lock", 01775);
         s.setGroup("/var/lock", "lock");
         s.setUserGroups({"dialout"});
       },
       Kind::kNotWritable,
       "not writable for this user (mode 1775, owner root, group lock; bbs is not in group lock)"},
      {"its group may not write it", "/var/lock",
       [](FakeSystem& s) {
         s.setReadOnly("/var/lock");
         s.setMode("/var/lock", 0755);
         s.setGroup("/var/lock", "lock");
         // Membership does not help here: 0755 has no group write bit, so the words must not blame
         // the group.
         s.setUserGroups({"lock"});
       },
       Kind::kNotWritable,
       "not writable for this user (mode 0755, owner root, group lock; only its owner may make "
       "entries)"},
      {"this user's own, without write permission", "/var/lock",
       [](FakeSystem& s) {
         s.setReadOnly("/var/lock");
         s.setMode("/var/lock", 0555);
         // Makes the judged user the owner, which has to win over the group and owner-only
         // reasons.
         s.setOwner("/var/lock", "bbs");
       },
       Kind::kNotWritable,
       "not writable for this user (mode 0555, owner bbs, group root; not even its owner may make "
       "entries)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.addDirectory("/var/lock");
    // Set before arrange runs, so that a case can still name another owner.
    system.setOwner("/var/lock", "root");
    c.arrange(system);
    LockDirectory directory = judgeLockDirectory(system, c.path, "bbs");
    EXPECT_EQ(directory.kind, c.kind);
    EXPECT_EQ(lockDirectoryWords(directory), c.words);
  }
}

}  // namespace
}  // namespace varnoke::port
