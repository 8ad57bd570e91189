// The clock's contract, held by the real system and the in-memory one.
#include <chrono>
#include <gtest/gtest.h>

#include "services/system/contract_fixture.h"

namespace varnoke {
namespace {

using namespace std::chrono_literals;

using contract::Contract;

// Each test body runs once per environment, on the host's clock and on the fake one. The
// expectations set only lower bounds, because a real sleep may end late.
template <typename Environment>
class ClockContract : public Contract<Environment> {};
TYPED_TEST_SUITE(ClockContract, contract::Environments, contract::EnvironmentName);

constexpr std::chrono::nanoseconds kMilli = 1ms;

TYPED_TEST(ClockContract, ASleepLastsUntilItsDeadlineAndTheClockNeverGoesBack) {
  System& system = this->system;
  std::chrono::nanoseconds start = system.monotonicNanos();
  EXPECT_GE(system.monotonicNanos(), start);
  // The zero wait makes a deadline that has been reached by the time sleepUntil sees it, so the
  // call must cope with having nothing left to wait for.
  for (std::chrono::nanoseconds wait : {20 * kMilli, 1 * kMilli, 0 * kMilli}) {
    std::chrono::nanoseconds deadline = system.monotonicNanos() + wait;
    system.sleepUntil(deadline);
    EXPECT_GE(system.monotonicNanos(), deadline) << wait;
  }
  std::chrono::nanoseconds before = system.monotonicNanos();
  // One second in the past: a fake that simply set its time to the deadline would fail here.
  system.sleepUntil(before - 1000 * kMilli);
  EXPECT_GE(system.monotonicNanos(), before) << "a deadline gone by is no step back";
}

}  // namespace
}  // namespace varnoke
