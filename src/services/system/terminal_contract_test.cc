// The terminal's contract (keyboard queue, display, standard output), held
// by the real system and the in-memory one.
#include <chrono>
#include <gtest/gtest.h>

#include "services/system/contract_fixture.h"

namespace varnoke {
namespace {

using namespace std::chrono_literals;

using contract::Contract;

// Holds each environment to the same terminal behaviour. The tests act on system and play the
// outside world through env, which types keys, sends device bytes, stalls the display and reads
// back what was written. Reads through env and takeWatchedInput consume what they return, so the
// order of steps within a test matters.
template <typename Environment>
class TerminalContract : public Contract<Environment> {};
TYPED_TEST_SUITE(TerminalContract, contract::Environments, contract::EnvironmentName);

constexpr std::chrono::nanoseconds kMilli = 1ms;

TYPED_TEST(TerminalContract, AWaitFollowsTheBaselineRuleAndReadsNothing) {
  System& system = this->system;
  this->env.typeKeys("ab");
  ASSERT_EQ(system.queuedKeyBytes(), 2);
  std::chrono::nanoseconds deadline = system.monotonicNanos() + 50 * kMilli;
  // The baseline is compared with the queue's length: 2 bytes waiting against a baseline of 2 is
  // not more, so only the deadline can end this wait.
  EXPECT_EQ(system.waitForKey(2, deadline), WaitOutcome::kDeadline)
      << "keys typed before the wait do not end it";
  EXPECT_GE(system.monotonicNanos(), deadline);

  this->env.typeKeys("c");
  // The third byte is still unread beside the first two, so 3 exceeds the baseline of 2 and the
  // wait ends with kKey.
  EXPECT_EQ(system.waitForKey(2, system.monotonicNanos() + 5000 * kMilli), WaitOutcome::kKey);
  EXPECT_EQ(system.queuedKeyBytes(), 3) << "the wait read nothing";
  system.discardTypedKeys();
  EXPECT_EQ(system.queuedKeyBytes(), 0);
}

TYPED_TEST(TerminalContract, WatchedInputWakesAWaitOnceAndASleepKeepsIt) {
  System& system = this->system;
  std::string device = this->env.makeTerminal();
  OpenOutcome port = system.openForReading(device);
  ASSERT_EQ(port.error, HostError::kNone);
  system.watchInput(port.handle);
  this->env.deviceSends(device, "OK\r\n");
  EXPECT_EQ(system.waitForKey(0, system.monotonicNanos() + 2000 * kMilli),
            WaitOutcome::kWatchedInput);
  EXPECT_EQ(system.takeWatchedInput(), "OK\r\n");
  EXPECT_EQ(system.takeWatchedInput(), "");
  EXPECT_EQ(system.waitForKey(0, system.monotonicNanos() + 50 * kMilli), WaitOutcome::kDeadline)
      << "bytes already taken do not wake the wait again";

  this->env.deviceSends(device, "BUSY\r\n");
  // The 300 ms outlast the 0.2 s a device rests after a wake-up, so the sleep still has time to
  // take the bytes in.
  std::chrono::nanoseconds deadline = system.monotonicNanos() + 300 * kMilli;
  system.sleepUntil(deadline);
  EXPECT_GE(system.monotonicNanos(), deadline) << "the sleep went on";
  EXPECT_EQ(system.takeWatchedInput(), "BUSY\r\n");

  // The watch ends before the handle is closed below, because the handle stays the caller's while
  // the waits use it.
  system.watchInput(-1);
  this->env.deviceSends(device, "RING\r\n");
  EXPECT_EQ(system.waitForKey(0, system.monotonicNanos() + 50 * kMilli), WaitOutcome::kDeadline)
      << "nothing is watched";
  EXPECT_EQ(system.takeWatchedInput(), "");
  system.close(port.handle);
}

TYPED_TEST(TerminalContract, TheDisplayShowsWhatIsWrittenAndTellsItsSize) {
  System& system = this->system;
  ASSERT_TRUE(system.hasDisplay());
  system.writeDisplay("\x1b[2J");
  system.writeDisplay("Paging the sysop");
  // The clear sequence is 4 bytes and the text 16, hence the 20 asked for.
  EXPECT_EQ(this->env.displayed(20), "\x1b[2JPaging the sysop");
  this->env.setDisplaySize(30, 100);
  std::optional<TerminalSize> size = system.displaySize();
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->rows, 30);
  EXPECT_EQ(size->columns, 100);
}

// A display that took nothing for the writes' bound is given up on; the
// end's write still tries it once, briefly, and reaches it when it takes
// bytes again.
TYPED_TEST(TerminalContract, AGivenUpDisplayIsTriedOnceMoreAtTheEnd) {
  System& system = this->system;
  this->env.stallDisplay();
  system.writeDisplay("\x1b[?25l");  // given up on after its bound
  std::chrono::nanoseconds start = system.monotonicNanos();
  system.writeDisplayForExit("\x1b[0m");
  // The limit leaves room above the 200 ms attempt, yet stays below the two seconds an ordinary
  // write may take.
  EXPECT_LT(system.monotonicNanos() - start, 1000 * kMilli) << "still stalled: a short try";

  this->env.resumeDisplay();
  start = system.monotonicNanos();
  system.writeDisplay("lost");
  EXPECT_LT(system.monotonicNanos() - start, 100 * kMilli) << "given up: returns at once";
  const std::string reset = "\x1b[0m\x1b[?25h";
  system.writeDisplayForExit(reset);
  // Had "lost" been kept and sent late, it would stand at the front of these 10 bytes.
  EXPECT_EQ(this->env.displayed(reset.size()), reset) << "nothing of what it was not given";
}

TYPED_TEST(TerminalContract, TheStandardOutputTakesEveryByteInOrder) {
  this->system.writeStandardOutput("Page sent\r\n");
  // The explicit length keeps the zero byte, which would otherwise end the string; 11 bytes and
  // these 2 make the 13 expected below.
  this->system.writeStandardOutput(std::string("\0\xff", 2));
  EXPECT_EQ(this->env.standardOutput(), std::string("Page sent\r\n\0\xff", 13));
  EXPECT_EQ(this->env.standardOutput(), "");
}

}  // namespace
}  // namespace varnoke
