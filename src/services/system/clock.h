// The clock: a monotonic time and bounded sleeps.
#pragma once

#include <chrono>

#include "services/system/host_types.h"

namespace varnoke {

class Clock {
 public:
  virtual ~Clock() = default;

  // The time on a monotonic clock, as the time since its arbitrary origin:
  // a plain duration (not a time_point) lets the fake clock start at zero.
  virtual std::chrono::nanoseconds monotonicNanos() = 0;

  // Sleeps until the monotonic deadline, or until a termination request
  // arrives (then returns early). For short fixed delays only.
  virtual void sleepUntil(std::chrono::nanoseconds deadline) = 0;
};

}  // namespace varnoke
