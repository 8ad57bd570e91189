#include "demo/hayes_modem.h"

#include <gtest/gtest.h>

namespace varnoke::demo {
namespace {

TEST(HayesModemTest, AnswersEachLineEndedByCrAndLogsIt) {
  HayesModem modem;
  // Lines arrive in pieces, with CR LF ends as the interpreter writes them.
  EXPECT_EQ(modem.receive("ATH \r", 5), "\r\nOK\r\n");
  EXPECT_EQ(modem.receive("\nATH", 1000), "");
  EXPECT_EQ(modem.receive("1\r\n", 1001), "\r\nOK\r\n");
  EXPECT_TRUE(modem.offHook());
  EXPECT_EQ(modem.receive("ATDT 555,,,42*116*588 \r\n", 2000), "\r\nOK\r\n");
  EXPECT_EQ(modem.receive("hello\r", 2500), "\r\nERROR\r\n");
  ASSERT_EQ(modem.log().size(), 4u);
  EXPECT_EQ(modem.log()[0].command, "ATH ");
  EXPECT_EQ(modem.log()[0].meaning, "hang up");
  EXPECT_EQ(modem.log()[1].millisSinceStart, 1001);
  EXPECT_EQ(modem.log()[2].meaning, "dial 555, pause 3 times, tones 42*116*588");
  EXPECT_EQ(formatLogEntry(modem.log()[1]), "  1.001 s  ATH1  (off hook)");
}

TEST(HayesModemTest, EmptyLinesAreNotCommands) {
  HayesModem modem;
  EXPECT_EQ(modem.receive("\r\r\n  \r", 0), "");
  EXPECT_TRUE(modem.log().empty());
}

}  // namespace
}  // namespace varnoke::demo
