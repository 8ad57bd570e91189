// The lock directory as this user finds it: whether a lock file can be made
// there, and if not why. A look alone (permissions, the file system's
// state and room), never a try: the check, which must leave everything as
// it found it, asks it as much as the run may.
#pragma once

#include <string>
#include <string_view>

#include "services/system/file_system.h"

namespace varnoke::port {

struct LockDirectory {
  enum class Kind {
    kWritable,     // a lock file can be made there
    kMissing,      // there is no directory of that name
    kReadOnly,     // its file system is mounted read-only
    kFull,         // its file system has no space or no inode left
    kNotWritable,  // its mode refuses this user
  };
  Kind kind = Kind::kMissing;
  // Why, for kFull ("no space left", "no inode left") and kNotWritable
  // ("mode 1775, owner root, group lock; bbs is not in group lock").
  std::string why;
};

// Judges the directory at path for this user (userName names the user in
// the words).
LockDirectory judgeLockDirectory(FileSystem& files, const std::string& path,
                                 std::string_view userName);

// "writable", "missing", "on a read-only file system", "full (no space
// left)", "not writable for this user (mode 0755, owner root, group root;
// only its owner may make entries)".
std::string lockDirectoryWords(const LockDirectory& directory);

}  // namespace varnoke::port
