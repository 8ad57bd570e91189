// The interpreter's exit status: what happened to the command, so that the
// program that ran it can tell a modem line that went out from one that did
// not. Every failure is one of a few kinds, and each kind has one number.
#pragma once

#include "services/system/host_types.h"

namespace varnoke::exit_status {

// The exit status after the command did its work.
inline constexpr int kStatusDone = 0;

enum class CommandFailure {
  kDeviceMissing,    // the device or drive does not exist
  kDeviceFailed,     // the device (or the disk) refused the bytes or failed
  kDeviceTimedOut,   // the device did not take the bytes within the bound
  kFileNotFound,     // no such file, or a directory on the way is missing
  kAccessDenied,     // refused, or a file that cannot be created
  kBadCommand,       // a command it does not know, or wrong parameters
};

// The status for the failure: 68, 57, 24, 53, 75 or 5, in the order above.
int exitStatus(CommandFailure failure);

// The kind of failure of a write to a device that gave `error` (never
// kNone): a device that is not there (kNotFound, kPathNotFound, kNoDevice,
// kReplaced: its name leads elsewhere now), one that did not take the bytes
// in time (kTimedOut), or one that failed (everything else).
CommandFailure deviceFailure(HostError error);

}  // namespace varnoke::exit_status
