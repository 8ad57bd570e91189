/*
 * Pins the exit status numbers, first for each CommandFailure given straight to exitStatus, then
 * for host errors passed through deviceFailure and exitStatus together. The expected values are
 * plain literals instead of the errors constants, so changing a constant fails here too.
 */
#include "services/exit_status/exit_status.h"

#include <gtest/gtest.h>

namespace varnoke::exit_status {
namespace {

// The numbers are read by the program that runs the interpreter: each must
// stay what it is.
TEST(ExitStatus, EachFailureHasItsNumber) {
  const struct {
    CommandFailure failure;
    int status;
  } cases[] = {
      {CommandFailure::kDeviceMissing, 68}, {CommandFailure::kDeviceFailed, 57},
      {CommandFailure::kDeviceTimedOut, 24}, {CommandFailure::kFileNotFound, 53},
      {CommandFailure::kAccessDenied, 75},   {CommandFailure::kBadCommand, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exitStatus(c.failure), c.status) << static_cast<int>(c.failure);
  }
}

// kLocked, kIsDirectory, kTooManyOpen and kOther have no case of their own in deviceFailure; they
// fall to its default and come out as 57, like kIoError.
TEST(ExitStatus, DeviceErrorsTellAMissingDeviceFromARefusedSlowOrFailedOne) {
  const struct {
    HostError error;
    int status;
  } cases[] = {
      {HostError::kNotFound, 68},     {HostError::kPathNotFound, 68},
      {HostError::kNoDevice, 68},     {HostError::kTimedOut, 24},
      {HostError::kIoError, 57},      {HostError::kAccessDenied, 75},
      {HostError::kLocked, 57},       {HostError::kIsDirectory, 57},
      {HostError::kTooManyOpen, 57},  {HostError::kOther, 57},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exitStatus(deviceFailure(c.error)), c.status) << static_cast<int>(c.error);
  }
}

}  // namespace
}  // namespace varnoke::exit_status
