/*
 * Names, writes and reads the lock file of a device. lockFilePath and lockFileContent give the
 * place and text of a lock, and readLockFile goes the other way, passing a file's first bytes to
 * parseLockFile and reporting a holder, garbage, an unreadable file or none.
 */
#include "services/port_lock/lock_file.h"

#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

namespace varnoke::port {

namespace {
// More than any lock file holds: the HDB form and a program's name after it.
constexpr std::size_t kMostLockBytes = 128;
constexpr std::chrono::milliseconds kReadTimeout{100};
}  // namespace

// "/dev/ttyS1" gives "LCK..ttyS1" and "/dev/pts/3" gives "LCK..pts_3": a slash left in the name
// would point into a subdirectory.
std::string lockFileName(std::string_view devicePath) {
  std::string_view name = devicePath;
  if (name.starts_with("/dev/")) {
    name.remove_prefix(5);
  } else {
    while (name.starts_with('/')) name.remove_prefix(1);
  }
  std::string file = "LCK..";
  for (char c : name) file += c == '/' ? '_' : c;
  return file;
}

std::string lockFilePath(std::string_view lockDirectory, std::string_view devicePath) {
  std::string path(lockDirectory);
  if (path.empty() || path.back() != '/') path += '/';
  return path + lockFileName(devicePath);
}

std::string lockFileContent(int pid) {
  char text[32];
  // Pads to ten places: 777 becomes seven blanks, the digits and a newline, 11 bytes.
  std::snprintf(text, sizeof text, "%10d\n", pid);
  return text;
}

std::optional<int> parseLockFile(std::string_view bytes) {
  std::string_view text = bytes;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  int pid = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  bool digits = error == std::errc() && end != text.data() && text.front() != '-';
  if (digits) {
    std::string_view after(end, static_cast<std::size_t>(text.data() + text.size() - end));
    // The number must end here or at white space, so "777 cu uucp" gives 777.
    if (after.empty() || after.front() == '\n' || after.front() == ' ' || after.front() == '\t' ||
        after.front() == '\r') {
      return pid > 0 ? std::optional<int>(pid) : std::nullopt;
    }
  }
  if (error == std::errc::result_out_of_range) return std::nullopt;
  // The binary form is tried after the text, since "777\n" is four bytes long too. It uses the
  // bytes with their leading blanks, which may be part of the number.
  if (bytes.size() == sizeof(int)) {
    int binary = 0;
    std::memcpy(&binary, bytes.data(), sizeof binary);
    if (binary > 0) return binary;
  }
  return std::nullopt;
}

LockFileReading readLockFile(FileSystem& files, const std::string& path) {
  LockFileReading reading;
  if (files.entryKind(path) == EntryKind::kMissing) return reading;
  OpenOutcome opened = files.openForReading(path);
  if (opened.error == HostError::kNotFound || opened.error == HostError::kPathNotFound) {
    return reading;  // removed in the meantime
  }
  // Set in advance, so that a failed open or read returns it.
  reading.kind = LockFileReading::Kind::kUnreadable;
  if (opened.error != HostError::kNone) return reading;
  // Taken from the open handle, so it belongs to the file whose bytes are read even if the path
  // changes hands.
  reading.identity = files.identityOf(opened.handle);
  std::string bytes;
  char buffer[kMostLockBytes];
  bool failed = false;
  // Short reads are gathered until the end or 128 bytes; the shrinking request keeps the total
  // within that limit.
  while (bytes.size() < kMostLockBytes) {
    ReadOutcome got = files.read(opened.handle, buffer, kMostLockBytes - bytes.size(), kReadTimeout);
    if (got.error != HostError::kNone) failed = true;
    if (got.error != HostError::kNone || got.count == 0) break;
    bytes.append(buffer, got.count);
  }
  // Comes before the failure return, so the handle is released either way.
  files.close(opened.handle);
  if (failed) return reading;
  std::optional<int> pid = parseLockFile(bytes);
  reading.kind = pid ? LockFileReading::Kind::kHolder : LockFileReading::Kind::kGarbage;
  reading.pid = pid.value_or(0);
  return reading;
}

}  // namespace varnoke::port
