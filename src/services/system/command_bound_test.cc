/*
 * Feeds the schedule invented times, so nothing here sleeps or signals a process. One test walks
 * the schedule on time, the other with a late first poll.
 */
#include "services/system/command_bound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace varnoke {
namespace {

using namespace std::chrono_literals;

TEST(CommandBound, SendsSigtermAfterTheGraceThenSigkillOnce) {
  CommandBound bound;
  EXPECT_EQ(bound.takeDue(0ns), 0) << "nothing before the start";
  EXPECT_FALSE(bound.nextDueAt());
  bound.start(100ns);
  bound.start(900ns);  // a later request does not move the bound
  EXPECT_EQ(bound.nextDueAt(), 100ns + kCommandGrace);
  EXPECT_EQ(bound.takeDue(100ns + kCommandGrace - 1ns), 0);
  EXPECT_FALSE(bound.enforced());
  EXPECT_EQ(bound.takeDue(100ns + kCommandGrace), SIGTERM);
  EXPECT_TRUE(bound.enforced());
  // The same instant again yields nothing, as the next signal is now due kCommandKill later.
  EXPECT_EQ(bound.takeDue(100ns + kCommandGrace), 0) << "each signal once";
  EXPECT_EQ(bound.nextDueAt(), 100ns + kCommandGrace + kCommandKill);
  EXPECT_EQ(bound.takeDue(100ns + kCommandGrace + kCommandKill), SIGKILL);
  // Far beyond both bounds, yet the schedule stays finished after SIGKILL.
  EXPECT_EQ(bound.takeDue(1'000 * kCommandGrace), 0);
  EXPECT_FALSE(bound.nextDueAt());
}

TEST(CommandBound, SigkillComesItsWholeSecondAfterALateSigterm) {
  CommandBound bound;
  bound.start(0ns);
  // 50 s, when both signals would be overdue if counted from the start. Only SIGTERM comes out,
  // and SIGKILL waits until 51 s.
  const std::chrono::nanoseconds late = 10 * kCommandGrace;
  EXPECT_EQ(bound.takeDue(late), SIGTERM);
  EXPECT_EQ(bound.takeDue(late + kCommandKill - 1ns), 0);
  EXPECT_EQ(bound.takeDue(late + kCommandKill), SIGKILL);
}

}  // namespace
}  // namespace varnoke
