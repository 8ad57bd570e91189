#include "services/exit_status/exit_status.h"

#include "services/failure/failure.h"

namespace varnoke::exit_status {

// The numbers are the program's own error numbers for the same conditions,
// which is how the program reports a modem line that failed.
int exitStatus(Failure failure) {
  switch (failure) {
    case Failure::kDeviceMissing:
      return errors::kDeviceUnavailable;
    case Failure::kDeviceFailed:
      return errors::kDeviceIoError;
    case Failure::kDeviceTimedOut:
      return errors::kDeviceTimeout;
    case Failure::kFileNotFound:
      return errors::kFileNotFound;
    case Failure::kAccessDenied:
      return errors::kPathFileAccessError;
    case Failure::kBadCommand:
      return errors::kIllegalFunctionCall;
  }
  return errors::kDeviceIoError;
}

Failure deviceFailure(HostError error) {
  switch (error) {
    case HostError::kNotFound:
    case HostError::kPathNotFound:
    case HostError::kNoDevice:
      return Failure::kDeviceMissing;
    case HostError::kTimedOut:
      return Failure::kDeviceTimedOut;
    case HostError::kAccessDenied:
      return Failure::kAccessDenied;
    default:
      return Failure::kDeviceFailed;
  }
}

}  // namespace varnoke::exit_status
