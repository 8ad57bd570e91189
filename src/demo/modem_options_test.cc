/*
 * Runs tables of argument lists through parseModemCommandLine, whose result holds either a
 * ModemCommandLine or a ModemUsageError. Accepted lists are checked option by option, with the
 * delay worked out from the options by dialAnswerDelay. Refused lists are checked only for the
 * kind of the result.
 */
#include "demo/modem_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnoke::demo {
namespace {

// Without --answer-delay the expected delay follows the answer: 0 for ok and error,
// kLateAnswerMillis for busy, no-answer and no-carrier. A given delay replaces it, as 250 does. In
// the last row the later --dial-answer wins.
TEST(ModemCommandLine, TakesTheOptionsAndTheTwoNames) {
  const struct {
    std::vector<std::string> arguments;
    bool echo, numeric, quiet;
    std::optional<Result> dialAnswer;
    std::int64_t delay;
  } cases[] = {
      {{"LINK", "LOG"}, false, false, false, Result::kOk, 0},
      {{"--echo", "--numeric", "--quiet", "LINK", "LOG"}, true, true, true, Result::kOk, 0},
      {{"--dial-answer=busy", "LINK", "LOG"}, false, false, false, Result::kBusy,
       kLateAnswerMillis},
      {{"LINK", "--dial-answer=no-dialtone", "LOG", "--answer-delay=250"}, false, false, false,
       Result::kNoDialtone, 250},
      {{"--dial-answer=no-answer", "LINK", "LOG"}, false, false, false, Result::kNoAnswer,
       kLateAnswerMillis},
      {{"--dial-answer=no-carrier", "LINK", "LOG"}, false, false, false, Result::kNoCarrier,
       kLateAnswerMillis},
      {{"--dial-answer=error", "LINK", "LOG"}, false, false, false, Result::kError, 0},
      {{"--dial-answer=none", "--answer-delay=0", "LINK", "LOG"}, false, false, false,
       std::nullopt, 0},
      {{"--dial-answer=busy", "--dial-answer=ok", "--answer-delay=3600000", "LINK", "LOG"},
       false, false, false, Result::kOk, 3'600'000},
  };
  for (const auto& c : cases) {
    auto parsed = parseModemCommandLine(c.arguments);
    const auto* line = std::get_if<ModemCommandLine>(&parsed);
    // Ends the test when the list was refused, because the lines below read through the pointer.
    ASSERT_NE(line, nullptr) << c.arguments[0];
    EXPECT_EQ(line->link, "LINK");
    EXPECT_EQ(line->log, "LOG");
    EXPECT_EQ(line->options.echo, c.echo);
    EXPECT_EQ(line->options.numeric, c.numeric);
    EXPECT_EQ(line->options.quiet, c.quiet);
    EXPECT_EQ(line->options.dialAnswer, c.dialAnswer);
    EXPECT_EQ(dialAnswerDelay(line->options), c.delay);
  }
}

// 3600001 is one past the largest delay the table above accepts, and the 23-digit one must be
// refused rather than wrap into range.
TEST(ModemCommandLine, RefusesWhatItDoesNotTake) {
  const std::vector<std::string> cases[] = {
      {},
      {"LINK"},
      {"LINK", "LOG", "MORE"},
      {"--echo", "LINK"},
      {"--verbose", "LINK", "LOG"},
      {"--dial-answer=BUSY", "LINK", "LOG"},
      {"--dial-answer=", "LINK", "LOG"},
      {"--dial-answer", "LINK", "LOG"},
      {"--answer-delay=-5", "LINK", "LOG"},
      {"--answer-delay=3s", "LINK", "LOG"},
      {"--answer-delay=", "LINK", "LOG"},
      {"--answer-delay=3600001", "LINK", "LOG"},
      {"--answer-delay=99999999999999999999999", "LINK", "LOG"},
      {"--echoes", "LINK", "LOG"},
  };
  for (const auto& arguments : cases) {
    auto parsed = parseModemCommandLine(arguments);
    EXPECT_TRUE(std::holds_alternative<ModemUsageError>(parsed))
        << (arguments.empty() ? "(none)" : arguments[0]);
  }
}

TEST(ModemCommandLine, NamesAfterTheEndOfTheOptionsMayLookLikeOptions) {
  // What follows "--" counts as a name, so "--link" lands in link despite its dashes, while
  // "--quiet" before it still takes effect.
  auto parsed = parseModemCommandLine({"--quiet", "--", "--link", "LOG"});
  const auto* line = std::get_if<ModemCommandLine>(&parsed);
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->options.quiet);
  EXPECT_EQ(line->link, "--link");
}

}  // namespace
}  // namespace varnoke::demo
