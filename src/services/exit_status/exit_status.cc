#include "services/exit_status/exit_status.h"

#include "services/failure/failure.h"

namespace varnoke::exit_status {

// The numbers are the program's own error numbers for the same conditions,
// which is how the program reports a modem line that failed.
int exitStatus(CommandFailure failure) {
  switch (failure) {
    case CommandFailure::kDeviceMissing:
      return errors::kDeviceUnavailable;
    case CommandFailure::kDeviceFailed:
      return errors::kDeviceIoError;
    case CommandFailure::kDeviceTimedOut:
      return errors::kDeviceTimeout;
    case CommandFailure::kFileNotFound:
      return errors::kFileNotFound;
    case CommandFailure::kAccessDenied:
      return errors::kPathFileAccessError;
    case CommandFailure::kBadCommand:
      return errors::kIllegalFunctionCall;
  }
  return errors::kDeviceIoError;
}

CommandFailure deviceFailure(HostError error) {
  switch (error) {
    case HostError::kNotFound:
    case HostError::kPathNotFound:
    case HostError::kNoDevice:
    case HostError::kReplaced:  // the device is no longer where its name leads
      return CommandFailure::kDeviceMissing;
    case HostError::kTimedOut:
      return CommandFailure::kDeviceTimedOut;
    case HostError::kAccessDenied:
      return CommandFailure::kAccessDenied;
    default:
      return CommandFailure::kDeviceFailed;
  }
}

}  // namespace varnoke::exit_status
