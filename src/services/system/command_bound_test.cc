#include "services/system/command_bound.h"

#include <gtest/gtest.h>

#include <csignal>

namespace varnoke {
namespace {

TEST(CommandBound, SendsSigtermAfterTheGraceThenSigkillOnce) {
  CommandBound bound;
  EXPECT_EQ(bound.takeDue(0), 0) << "nothing before the start";
  EXPECT_FALSE(bound.nextDueAt());
  bound.start(100);
  bound.start(900);  // a later request does not move the bound
  EXPECT_EQ(bound.nextDueAt(), 100 + kCommandGraceNanos);
  EXPECT_EQ(bound.takeDue(100 + kCommandGraceNanos - 1), 0);
  EXPECT_FALSE(bound.enforced());
  EXPECT_EQ(bound.takeDue(100 + kCommandGraceNanos), SIGTERM);
  EXPECT_TRUE(bound.enforced());
  EXPECT_EQ(bound.takeDue(100 + kCommandGraceNanos), 0) << "each signal once";
  EXPECT_EQ(bound.nextDueAt(), 100 + kCommandGraceNanos + kCommandKillNanos);
  EXPECT_EQ(bound.takeDue(100 + kCommandGraceNanos + kCommandKillNanos), SIGKILL);
  EXPECT_EQ(bound.takeDue(1'000 * kCommandGraceNanos), 0);
  EXPECT_FALSE(bound.nextDueAt());
}

TEST(CommandBound, SigkillComesItsWholeSecondAfterALateSigterm) {
  CommandBound bound;
  bound.start(0);
  const std::int64_t late = 10 * kCommandGraceNanos;
  EXPECT_EQ(bound.takeDue(late), SIGTERM);
  EXPECT_EQ(bound.takeDue(late + kCommandKillNanos - 1), 0);
  EXPECT_EQ(bound.takeDue(late + kCommandKillNanos), SIGKILL);
}

}  // namespace
}  // namespace varnoke
