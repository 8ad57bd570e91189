/*
 * Feeds byte sequences to ModemAnswers and checks which refusal, if any, it then holds. A table
 * covers verbose and numeric codes, the effect of the dial flag, split input and lines that only
 * resemble a refusal. Two further tests take the extremes, a very long line and no bytes at all.
 * Each case starts with a fresh object, because a refusal once held is not cleared.
 */
#include "paging/modem_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnoke {
namespace {

TEST(ModemAnswers, RefusalsAndWhatPassesOver) {
  struct Case {
    const char* name;
    // Each piece is one call to hear, so "BU", "S", "Y" shows that an unfinished line is carried
    // from call to call.
    std::vector<std::string> pieces;  // heard one after another
    bool dialSent;                    // when the dial line went out: before the pieces
    // The answer as the modem wrote it, without the blanks around it: "  busy " gives "busy", not
    // "BUSY".
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"verbose busy", {"\r\nBUSY\r\n"}, true, "BUSY"},
      {"numeric busy", {"7\r"}, true, "7"},
      {"no dial tone before the dial", {"\r\nNO DIALTONE\r\n"}, false, "NO DIALTONE"},
      {"numeric no dial tone", {"6\r"}, false, "6"},
      {"no answer", {"\r\nNO ANSWER\r\n"}, true, "NO ANSWER"},
      {"numeric no answer", {"8\r"}, true, "8"},
      {"delayed", {"\r\nDELAYED\r\n"}, true, "DELAYED"},
      {"blacklisted", {"\r\nBLACKLISTED\r\n"}, true, "BLACKLISTED"},
      {"error to the dial line", {"\r\nERROR\r\n"}, true, "ERROR"},
      {"numeric error to the dial line", {"4\r"}, true, "4"},
      {"error to a reset line", {"\r\nERROR\r\n"}, false, std::nullopt},
      {"numeric error to a reset line", {"4\r"}, false, std::nullopt},
      {"lower case and blanks", {"\r\n  busy \r\n"}, true, "busy"},
      {"split across reads", {"\r\nBU", "S", "Y\r\n"}, true, "BUSY"},
      {"the first refusal counts", {"\r\nNO ANSWER\r\n\r\nBUSY\r\n"}, true, "NO ANSWER"},
      {"ok, connect, ring, no carrier",
       {"\r\nOK\r\n\r\nCONNECT 2400\r\n\r\nRING\r\n\r\nNO CARRIER\r\n0\r1\r2\r3\r"},
       true,
       std::nullopt},
      {"the echo of the dial line with a 7 in it", {"ATDT555,,,7*116*588\r"}, true, std::nullopt},
      {"a longer word holding a refusal", {"\r\nBUSYBOX\r\nNOT BUSY\r\n"}, true, std::nullopt},
      {"a line not yet ended", {"\r\nBUSY"}, true, std::nullopt},
      {"an overlong line ending in a refusal",
       {std::string(kMaxAnswerLength, 'x') + "BUSY\r"},
       true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModemAnswers answers;
    if (c.dialSent) answers.dialLineSent();
    for (const std::string& piece : c.pieces) answers.hear(piece);
    // A mismatch leaves the test here, before the optional below is read without a value; the
    // cases after it do not run then.
    ASSERT_EQ(answers.refusal().has_value(), c.refusal.has_value());
    if (c.refusal) {
      EXPECT_EQ(answers.refusal()->answer, *c.refusal);
      EXPECT_FALSE(answers.refusal()->meaning.empty());
    }
    // Holds for the cases without a refusal too, since each one feeds at least one byte.
    EXPECT_TRUE(answers.heardAnything());
  }
}

TEST(ModemAnswers, AFloodKeepsOnlyTheLineBeingHeard) {
  ModemAnswers answers;
  answers.dialLineSent();
  // 1 << 20 is 1,048,576 bytes with no line end: 40 are kept and the rest dropped.
  const std::string noise(1 << 20, 'Z');
  answers.hear(noise);
  // The leading CR ends the flood's line and resets the overlong mark, so BUSY is judged as a line
  // of its own.
  answers.hear("\r\nBUSY\r\n");
  ASSERT_TRUE(answers.refusal().has_value());
  EXPECT_EQ(answers.refusal()->answer, "BUSY");
}

// An empty read must not count as having heard the modem.
TEST(ModemAnswers, SilenceIsNoAnswer) {
  ModemAnswers answers;
  answers.hear("");
  EXPECT_FALSE(answers.heardAnything());
  EXPECT_FALSE(answers.refusal().has_value());
}

}  // namespace
}  // namespace varnoke
