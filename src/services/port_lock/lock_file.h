// UUCP lock files, in the form that Linux dial-out programs share: a file
// "LCK.." + device name in the lock directory, holding the holder's process
// id as ten characters right-aligned and a line feed (the HDB form). A lock
// whose process no longer exists is stale and may be removed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/system/file_system.h"

namespace varnoke::port {

inline constexpr std::string_view kLockDirectory = "/var/lock";

// "LCK.." + the device's path after "/dev/" with each "/" as "_"
// ("/dev/ttyS1" gives "LCK..ttyS1", "/dev/pts/3" "LCK..pts_3"); a device
// outside /dev gives its whole path without the leading "/" in the same way.
std::string lockFileName(std::string_view devicePath);

// lockDirectory + "/" + lockFileName(devicePath).
std::string lockFilePath(std::string_view lockDirectory, std::string_view devicePath);

// "%10d\n".
std::string lockFileContent(int pid);

// The process id that a lock file's bytes name: the HDB text (blanks, the
// digits, then the end or a blank or line end, after which other programs
// put their name), or else exactly four bytes of the old binary form (a
// native int). nullopt when they name no process (empty, not a number, 0 or
// less, too large).
std::optional<int> parseLockFile(std::string_view bytes);

// What is found at a lock file's path.
struct LockFileReading {
  enum class Kind {
    kMissing,     // no lock file
    kHolder,      // it names pid
    kGarbage,     // it names no process
    kUnreadable,  // it is there but cannot be read
  } kind = Kind::kMissing;
  int pid = 0;
  std::optional<FileIdentity> identity;  // of the file that was read
};

// Reads the lock file at path (at most a small size of it). What the
// entry is, and whether its process runs: lock_entry.h.
LockFileReading readLockFile(FileSystem& files, const std::string& path);

}  // namespace varnoke::port
