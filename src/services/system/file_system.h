// The file system: the working directory, entries, links, listings, opening,
// reading and writing files and devices, identities and exclusive creation.
//
// Paths are host paths (bytes, '/'-separated). No call blocks without a
// bound, none throws; host failures come back as a HostError.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/system/host_types.h"

namespace varnoke {

// How a file is opened for writing by the command interpreter.
enum class WriteMode { kAppend, kTruncate };

// Which file it is (device and inode) and its state (size, last
// modification and last inode change on the real-time clock in nanoseconds;
// a rewrite that puts the modification time back still changes the latter).
// Equal identities mean the same file, unchanged as far as the host tells.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNanos = 0;
  std::int64_t changedNanos = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline NodeIdentity nodeOf(const FileIdentity& identity) {
  return NodeIdentity{identity.device, identity.inode};
}

// How openNode opens the node it finds.
enum class NodeAccess { kRead, kAppend };

// The outcome of creating a small file that must not exist yet.
enum class CreateOutcome {
  kCreated,  // it is there now, whole, and it is ours
  kExists,   // something is there already; nothing was changed
  kRefused,  // the directory cannot be written (missing, read-only, refused)
};

// The entry at a path itself, a symbolic link not followed (see
// FileSystem::directoryEntry).
struct DirectoryEntry {
  // What stands there; for a symbolic link what it leads to, kMissing when
  // it dangles. kMissing without symbolicLink: nothing is there.
  EntryKind kind = EntryKind::kMissing;
  bool symbolicLink = false;
  // The login name of the entry's own owner (a link's, not its target's),
  // or the number when it has no name; nullopt when nothing is there.
  std::optional<std::string> owner;
  // This user may remove the entry: its directory is writable and
  // searchable for this user and, when the directory is sticky, the entry
  // or the directory is this user's, or this user is root.
  bool removable = false;
  bool present() const { return symbolicLink || kind != EntryKind::kMissing; }
};

// Who may do what with an entry: its permission bits and whose it is.
struct EntryPermissions {
  unsigned mode = 0;                 // its permission bits, the sticky bit among them
  std::optional<std::string> owner;  // its owner's login name (or the number)
  std::optional<std::string> group;  // its group's name (or the number)
  bool inGroup = false;              // this user is a member of its group
  bool operator==(const EntryPermissions&) const = default;
};

// The permissions as an operator reads them: "mode 0755, owner bbs, group
// bbs" ("unknown" for a name that could not be had).
std::string permissionsWords(const EntryPermissions& permissions);

// What a look at a directory tells about making an entry in it as this
// user (see FileSystem::directoryAccess), and its permissions.
struct DirectoryAccess : EntryPermissions {
  enum class State {
    kWritable,  // this user may make an entry there, and there is room
    kMissing,   // no directory there (nothing, something else, or a directory on the way missing)
    kReadOnly,  // its file system is mounted read-only
    kRefused,   // its mode refuses this user (see mode, owner, group and inGroup)
    kNoSpace,   // its file system has no block left for this user
    kNoInodes,  // its file system has no inode left
  };
  State state = State::kMissing;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The working directory as an absolute path; "." when the host cannot
  // name it (it has been removed).
  virtual std::string currentDirectory() = 0;

  // The kind of the entry at path, following symbolic links.
  virtual EntryKind entryKind(const std::string& path) = 0;

  // The entry at path itself: what it is (a link's target's kind as well),
  // whose, and whether this user may remove it. Nothing is opened.
  virtual DirectoryEntry directoryEntry(const std::string& path) = 0;

  // Whether this user may make an entry in the directory at path, and if
  // not why, from a look alone: nothing is written there.
  virtual DirectoryAccess directoryAccess(const std::string& path) = 0;

  // The permissions of the entry at path (following links), for advice
  // such as "only root may open /dev/ttyS0"; nullopt when nothing is there.
  virtual std::optional<EntryPermissions> permissionsOf(const std::string& path) = 0;

  // The name of the group that owns the entry at path (following links),
  // for advice such as "the port belongs to group dialout"; nullopt when it
  // cannot be learnt.
  virtual std::optional<std::string> groupOf(const std::string& path) = 0;

  // The login name of the user that owns the entry at path (following
  // links), for advice such as "the file belongs to user bbs"; nullopt when
  // it cannot be learnt.
  virtual std::optional<std::string> ownerOf(const std::string& path) = 0;

  // The target stored in the symbolic link at path (relative to the link's
  // directory unless it begins with "/"); nullopt when path is no link.
  virtual std::optional<std::string> symbolicLinkTarget(const std::string& path) = 0;

  // The names in a directory (without "." and ".."), in no particular order;
  // nullopt when it cannot be listed.
  virtual std::optional<std::vector<std::string>> listDirectory(
      const std::string& path) = 0;

  // Opens for reading only, never waiting for a device or a FIFO writer and
  // never taking a terminal as controlling terminal. kLocked for a regular
  // file under another process's exclusive lock, kIsDirectory for a
  // directory.
  virtual OpenOutcome openForReading(const std::string& path) = 0;

  // Reads up to `size` bytes. On a device or FIFO it waits at most
  // `timeout` for the first byte (then kTimedOut); a termination request
  // pending or arriving meanwhile ends it at once with kInterrupted.
  virtual ReadOutcome read(FileHandle handle, char* buffer, std::size_t size,
                           std::chrono::milliseconds timeout) = 0;

  // Opens for writing, creating a regular file of the name as given when it
  // is missing. Never waits for carrier or a reader.
  virtual OpenOutcome openForWriting(const std::string& path, WriteMode mode) = 0;

  // Opens the entry at path (following links) only when it is `node`. The
  // name is looked up once, and what it leads to is compared before it is
  // opened, so no other device is opened (an open of a serial line raises
  // its DTR) and nothing is made. For reading or appending as
  // openForReading and openForWriting open, never waiting for a device, a
  // FIFO's other end or carrier. kNotFound when nothing is there (a
  // dangling link included), kReplaced when another entry stands there.
  virtual OpenOutcome openNode(const std::string& path, NodeIdentity node,
                               NodeAccess access) = 0;

  // Writes all bytes within `timeout` in all; kTimedOut when the device
  // did not take them in time.
  virtual HostError write(FileHandle handle, std::string_view bytes,
                          std::chrono::milliseconds timeout) = 0;

  virtual HostError close(FileHandle handle) = 0;

  // Removes a regular file (never a directory or a device).
  virtual HostError removeFile(const std::string& path) = 0;

  // The identity of the open file (fstat), or of the entry at path (stat,
  // following links); nullopt when it cannot be had.
  virtual std::optional<FileIdentity> identityOf(FileHandle handle) = 0;
  virtual std::optional<FileIdentity> identityAt(const std::string& path) = 0;

  // The absolute path with every link, "." and ".." resolved (realpath);
  // nullopt when the entry or a directory on the way is missing.
  virtual std::optional<std::string> resolvedPath(const std::string& path) = 0;

  // Creates the file at path holding bytes, atomically (it appears whole or
  // not at all); an entry already there is left alone (kExists).
  virtual CreateOutcome createExclusiveFile(const std::string& path,
                                            std::string_view bytes) = 0;

  // Removes what a createExclusiveFile of this program left in the
  // directory when its process was killed half-way (the process has ended
  // since); nothing else.
  virtual void removeAbandonedCreations(const std::string& directory) = 0;
};

}  // namespace varnoke
