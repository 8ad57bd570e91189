/*
 * Translates the file system's account of a directory into a LockDirectory and that into words.
 * judgeLockDirectory maps the access state to a kind and fills why for a full or refusing
 * directory; lockDirectoryWords puts why in brackets for those two kinds.
 */
#include "services/port_lock/lock_directory.h"

namespace varnoke::port {

namespace {

// Why the mode refuses this user: who may make entries, and where this
// user stands.
std::string refusal(const DirectoryAccess& access, std::string_view userName) {
  const std::string group = access.group.value_or("unknown");
  std::string why = permissionsWords(access) + "; ";
  constexpr unsigned kGroupWrites = 030;  // write and search
  // The owner is tested first because the owner's permission bits apply to an owner, whatever the
  // group bits grant.
  if (access.owner && *access.owner == userName) return why + "not even its owner may make entries";
  // Both bits must be set: 01775 & 030 is 030, so being outside the group is the reason, while
  // 0755 & 030 is 010 (search alone), which falls through to the owner wording.
  if ((access.mode & kGroupWrites) == kGroupWrites && !access.inGroup) {
    return why + std::string(userName) + " is not in group " + group;
  }
  return why + "only its owner may make entries";
}

}  // namespace

LockDirectory judgeLockDirectory(FileSystem& files, const std::string& path,
                                 std::string_view userName) {
  DirectoryAccess access = files.directoryAccess(path);
  LockDirectory directory;
  switch (access.state) {
    case DirectoryAccess::State::kWritable:
      directory.kind = LockDirectory::Kind::kWritable;
      break;
    case DirectoryAccess::State::kMissing:
      directory.kind = LockDirectory::Kind::kMissing;
      break;
    case DirectoryAccess::State::kReadOnly:
      directory.kind = LockDirectory::Kind::kReadOnly;
      break;
    case DirectoryAccess::State::kNoSpace:
      directory.kind = LockDirectory::Kind::kFull;
      directory.why = "no space left";
      break;
    case DirectoryAccess::State::kNoInodes:
      directory.kind = LockDirectory::Kind::kFull;
      directory.why = "no inode left";
      break;
    case DirectoryAccess::State::kRefused:
      directory.kind = LockDirectory::Kind::kNotWritable;
      directory.why = refusal(access, userName);
      break;
  }
  return directory;
}

// The text after the switch serves a value outside the enumeration; the named kinds all return
// within it.
std::string lockDirectoryWords(const LockDirectory& directory) {
  switch (directory.kind) {
    case LockDirectory::Kind::kWritable:
      return "writable";
    case LockDirectory::Kind::kMissing:
      return "missing";
    case LockDirectory::Kind::kReadOnly:
      return "on a read-only file system";
    case LockDirectory::Kind::kFull:
      return "full (" + directory.why + ")";
    case LockDirectory::Kind::kNotWritable:
      return "not writable for this user (" + directory.why + ")";
  }
  return "missing";
}

}  // namespace varnoke::port
