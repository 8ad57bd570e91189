// The records that the system layer's roles share: how a host call failed,
// what an entry is, open handles and the outcomes of opening and reading.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace varnoke {

// What went wrong in a host call, in the few categories the program maps onto
// its own error numbers.
enum class HostError {
  kNone,
  kNotFound,         // the last component does not exist
  kPathNotFound,     // a directory on the way does not exist, or is not one
  kAccessDenied,     // permission refused
  kIsDirectory,      // a directory where a file was wanted
  kLocked,           // another process holds a conflicting lock
  kIoError,          // the device or disk failed
  kNoDevice,         // the device does not exist (ENXIO, ENODEV)
  kTimedOut,         // a bounded read or write did not complete in time
  kInterrupted,      // a termination request arrived while the call waited
  kTooManyOpen,      // no free handle
  kNoMemory,         // no memory or processes left
  kReplaced,         // the name leads to another entry than the one expected
  kOther,
};

// Kind of a directory entry, following symbolic links.
enum class EntryKind { kMissing, kRegular, kDirectory, kCharDevice, kFifo, kOther };

using FileHandle = int;

// Which node an entry is: its device and inode, the same under whatever
// name or link it is reached by, whatever its size and times.
struct NodeIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const NodeIdentity&) const = default;
};

struct OpenOutcome {
  FileHandle handle = -1;  // valid when error is kNone
  HostError error = HostError::kNone;
};

struct ReadOutcome {
  std::size_t count = 0;  // 0 with kNone means the end of the data
  HostError error = HostError::kNone;
};

// A host of the roles: an object that implements each of them (the System
// does all). A module that uses several roles takes a small struct of role
// references that is made from such a host.
template <class Host, class... Roles>
concept HostOf = (std::derived_from<Host, Roles> && ...);

}  // namespace varnoke
