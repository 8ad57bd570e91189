// The clock: a monotonic time and bounded sleeps.
#pragma once

#include <cstdint>

#include "services/system/host_types.h"

namespace varnoke {

class Clock {
 public:
  virtual ~Clock() = default;

  // Nanoseconds on a monotonic clock with an arbitrary origin.
  virtual std::int64_t monotonicNanos() = 0;

  // Sleeps until the monotonic deadline, or until a termination request
  // arrives (then returns early). For short fixed delays only.
  virtual void sleepUntil(std::int64_t deadlineNanos) = 0;
};

}  // namespace varnoke
