#include "services/exit_status/exit_status.h"

#include <gtest/gtest.h>

namespace varnoke::exit_status {
namespace {

// The numbers are read by the program that runs the interpreter: each must
// stay what it is.
TEST(ExitStatus, EachFailureHasItsNumber) {
  const struct {
    Failure failure;
    int status;
  } cases[] = {
      {Failure::kDeviceMissing, 68}, {Failure::kDeviceFailed, 57},
      {Failure::kDeviceTimedOut, 24}, {Failure::kFileNotFound, 53},
      {Failure::kAccessDenied, 75},   {Failure::kBadCommand, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exitStatus(c.failure), c.status) << static_cast<int>(c.failure);
  }
}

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
