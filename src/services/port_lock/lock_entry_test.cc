/*
 * Checks the judging, wording and removal of lock entries on a fake system. One table covers what
 * can stand in the lock file's place, a second sets the removable flag against what removal really
 * does, and the last test replaces an entry between judgment and removal. Lock texts use the
 * right-aligned number form, and a process counts as running only where a case adds it.
 */
#include "services/port_lock/lock_entry.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/system/fake_system.h"

namespace varnoke::port {
namespace {

constexpr const char* kLock = "/var/lock/LCK..ttyS1";
// Appears in the lock texts as "      4200", so the two must change together.
constexpr int kSelf = 4200;

using Kind = LockEntry::Kind;

// The lock directory as its entries and their bytes, to show that a
// judgment changed nothing.
std::vector<std::pair<std::string, std::optional<std::string>>> lockDirectory(FakeSystem& system) {
  // Contents are optional, so an entry whose bytes cannot be given still takes part in the
  // comparison by name.
  std::vector<std::pair<std::string, std::optional<std::string>>> entries;
  for (const std::string& name : system.listDirectory("/var/lock").value_or(std::vector<std::string>{})) {
    entries.emplace_back(name, system.fileContents("/var/lock/" + name));
  }
  return entries;
}

// Kind, pid, words and staleness are checked together, since callers use them side by side. The
// device case holds this process's own number as its bytes, yet must give kNotALock and pid 0: a
// device is judged by its kind and never read.
TEST(LockEntry, EveryEntryInTheLockFilesPlaceIsJudgedAsItIs) {
  const struct {
    const char* name;
    std::function<void(FakeSystem&)> arrange;
    Kind kind;
    int pid;
    const char* words;
    bool stale;
  } cases[] = {
      {"nothing", [](FakeSystem&) {}, Kind::kNothing, 0, "no lock file", false},
      {"a lock of a named program",
       [](FakeSystem& s) {
         // Without this the process would be gone and the lock stale, as in the case of 999.
         s.addProcess(777);
         s.setProcessName(777, "minicom");
         s.addFile(kLock, "       777\n");
       },
       Kind::kLiveHolder, 777, "a lock of minicom (process 777)", false},
      {"a lock of a process whose name is unknown",
       [](FakeSystem& s) {
         // No name is set, so the words fall back to the bare number. The text after 777 also
         // shows that parsing stops at the blank.
         s.addProcess(777);
         s.addFile(kLock, "       777 cu uucp\n");
       },
       Kind::kLiveHolder, 777, "a lock of process 777", false},
      {"a lock reached through a symbolic link",
       [](FakeSystem& s) {
         s.addProcess(777);
         s.addFile("/var/spool/uucp/LCK", "       777\n");
         // The link leads to a regular file, so it is read and judged as a lock, and the words do
         // not mention the link.
         s.addSymbolicLink(kLock, "/var/spool/uucp/LCK");
       },
       Kind::kLiveHolder, 777, "a lock of process 777", false},
      {"this process's own", [](FakeSystem& s) { s.addFile(kLock, "      4200\n"); },
       Kind::kThisProcess, kSelf, "a lock of this process (4200)", false},
      {"a process that is gone", [](FakeSystem& s) { s.addFile(kLock, "       999\n"); },
       Kind::kStale, 999, "a stale lock of process 999, which is gone", true},
      {"a zombie",
       [](FakeSystem& s) {
         // An ended process differs from one that is gone in kind and words, but both make the
         // lock stale.
         s.addZombie(555);
         s.addFile(kLock, "       555\n");
       },
       Kind::kZombie, 555, "a stale lock of process 555, which has ended (a zombie)", true},
      {"no process named", [](FakeSystem& s) { s.addFile(kLock, "garbage"); }, Kind::kNamesNobody,
       0, "a lock file that names no process", false},
      {"an empty file", [](FakeSystem& s) { s.addFile(kLock, ""); }, Kind::kNamesNobody, 0,
       "a lock file that names no process", false},
      {"a dangling symbolic link", [](FakeSystem& s) { s.addDanglingLink(kLock, "/dev/ttyS9"); },
       Kind::kDanglingLink, 0, "a dangling symbolic link", true},
      {"a directory", [](FakeSystem& s) { s.addDirectory(kLock); }, Kind::kNotALock, 0,
       "a directory", false},
      {"a FIFO", [](FakeSystem& s) { s.addSpecialFile(kLock, EntryKind::kFifo); }, Kind::kNotALock,
       0, "a FIFO", false},
      {"a device", [](FakeSystem& s) { s.addDevice(kLock, "      4200\n"); }, Kind::kNotALock, 0,
       "a device", false},
      {"a socket", [](FakeSystem& s) { s.addSpecialFile(kLock, EntryKind::kOther); },
       Kind::kNotALock, 0, "a socket or block device", false},
      {"a symbolic link to a FIFO",
       [](FakeSystem& s) {
         s.addSpecialFile("/tmp/fifo", EntryKind::kFifo);
         // The kind is that of the FIFO behind the link, while the link itself adds "a symbolic
         // link to" in front.
         s.addSymbolicLink(kLock, "/tmp/fifo");
       },
       Kind::kNotALock, 0, "a symbolic link to a FIFO", false},
      {"a symbolic link to a directory",
       [](FakeSystem& s) {
         s.addDirectory("/tmp/elsewhere");
         s.addSymbolicLink(kLock, "/tmp/elsewhere");
       },
       Kind::kNotALock, 0, "a symbolic link to a directory", false},
      {"an unreadable file",
       [](FakeSystem& s) {
         s.addFile(kLock, "       777\n");
         // The bytes name 777, but pid must stay 0 because they could not be read.
         s.setUnreadable(kLock);
       },
       Kind::kUnreadable, 0, "a lock file that cannot be read", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    // Makes the fake answer 4200 as this process's number, which the kThisProcess case depends on.
    system.setProcessIds(kSelf, 4100);
    system.addDirectory("/var/lock");
    c.arrange(system);
    // Taken after arrange and before the judgment, so that any difference is the judgment's doing.
    const auto before = lockDirectory(system);
    LockEntry entry = judgeLockEntry(system, kLock);
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_EQ(entry.pid, c.pid);
    EXPECT_EQ(lockEntryWords(entry), c.words);
    EXPECT_EQ(isStale(entry), c.stale);
    EXPECT_EQ(lockDirectory(system), before) << "a judgment changes nothing";
    // Reading a lock must close its handle on each way out, the garbage and holder cases alike.
    EXPECT_EQ(system.openHandleCount(), 0);
  }
}

// Each row is followed through to the removal, so the flag cannot drift from what the file system
// allows. whoMayRemove does not look at that flag: the user's own lock gives "root" even where the
// user may remove it.
TEST(LockEntry, WhoMayRemoveItFollowsTheStickyDirectorysRule) {
  const struct {
    const char* name;
    const char* user;
    const char* owner;       // of the lock file
    const char* directoryOwner;
    bool sticky;
    bool removable;
    const char* whoMayRemove;
  } cases[] = {
      {"another user's, in a sticky directory", "bbs", "uucp", "root", true, false, "uucp or root"},
      {"root's, in a sticky directory", "bbs", "root", "root", true, false, "root"},
      {"this user's own, in a sticky directory", "bbs", "bbs", "root", true, true, "root"},
      {"another user's, in this user's sticky directory", "bbs", "uucp", "bbs", true, true,
       "uucp or root"},
      {"another user's, removed by root", "root", "uucp", "root", true, true, "uucp or root"},
      {"another user's, in a directory that is not sticky", "bbs", "uucp", "root", false, true,
       "uucp or root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.setUserName(c.user);
    system.addDirectory("/var/lock");
    system.setOwner("/var/lock", c.directoryOwner);
    // Everybody may write in both modes, so the sticky bit alone makes ownership matter. With
    // 01777, bbs cannot remove the lock of uucp unless bbs owns the directory; with 0777 it can.
    system.setMode("/var/lock", c.sticky ? 01777 : 0777);
    // 999 is never added as a process, so the entry is stale and carries the identity that removal
    // needs.
    system.addFile(kLock, "       999\n");
    system.setOwner(kLock, c.owner);
    LockEntry entry = judgeLockEntry(system, kLock);
    EXPECT_EQ(entry.owner, c.owner);
    EXPECT_EQ(entry.removable, c.removable);
    EXPECT_EQ(whoMayRemove(entry, c.user), c.whoMayRemove);
    // The judgment says what removal does.
    removeLockEntry(system, kLock, entry);
    EXPECT_EQ(system.exists(kLock), !c.removable);
  }

  // The opposite limit: the directory itself refuses writing, so who owns the lock no longer
  // matters.
  FakeSystem closed;
  closed.addDirectory("/var/lock");
  closed.addFile(kLock, "       999\n");
  closed.setReadOnly("/var/lock");
  EXPECT_FALSE(judgeLockEntry(closed, kLock).removable)
      << "a directory this user may not write keeps every entry";
}

// Covers both guards in removeLockEntry: the identity comparison for a lock file and the second
// look for a dangling link.
TEST(LockEntry, RemovalTakesOnlyTheEntryThatWasJudged) {
  const struct {
    const char* name;
    std::function<void(FakeSystem&)> put;
    Kind kind;
  } cases[] = {
      {"a stale lock", [](FakeSystem& s) { s.addFile(kLock, "       999\n"); }, Kind::kStale},
      {"a dangling link", [](FakeSystem& s) { s.addDanglingLink(kLock, "/dev/ttyS9"); },
       Kind::kDanglingLink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.addDirectory("/var/lock");
    c.put(system);
    LockEntry judged = judgeLockEntry(system, kLock);
    ASSERT_EQ(judged.kind, c.kind);
    // Another program removed it and took the port meanwhile.
    system.removeFile(kLock);
    // 888 is no running process either, so the new file survives because it is another file, not
    // because its holder is alive.
    system.addFile(kLock, "       888\n");
    removeLockEntry(system, kLock, judged);
    EXPECT_EQ(system.fileContents(kLock), "       888\n");

    // The same entry, put back and judged afresh, must go; otherwise a removal that did nothing
    // would pass the check above.
    system.removeFile(kLock);
    c.put(system);
    removeLockEntry(system, kLock, judgeLockEntry(system, kLock));
    // Asks for the entry itself, as a dangling link left behind would still be present.
    EXPECT_FALSE(system.directoryEntry(kLock).present());
  }

  // A directory is never read, so it has no identity and removal returns before it touches
  // anything.
  FakeSystem system;
  system.addDirectory(kLock);
  removeLockEntry(system, kLock, judgeLockEntry(system, kLock));
  EXPECT_EQ(system.entryKind(kLock), EntryKind::kDirectory) << "never what is no lock";
}

}  // namespace
}  // namespace varnoke::port
