/*
 * Feeds each case's bytes to a fresh AtAnswer and compares the verdict, the report's wording and
 * whether anything came. The bytes go in as pieces of seven, so a line or its end may be split
 * between two calls: the eight bytes of "\r\nRING\r\n" are cut between the last CR and its LF.
 */
#include "check/at_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace varnoke::check {
namespace {

TEST(AtAnswer, OnlyAnOkLineIsAReadyModemAndTheRestIsShownAsItCame) {
  // A line counts only once its CR or LF has come, so the bare OK and the endless U's are expected
  // back as raw bytes.
  const struct {
    const char* name;
    std::string bytes;
    bool ready;
    std::string cameBack;
  } cases[] = {
      {"OK", "\r\nOK\r\n", true, "it answered OK"},
      {"its echo first", "AT\r\r\nOK\r\n", true, "it answered OK"},
      {"numeric", "0\r", true, "it answered 0"},
      {"a call coming in as well", "\r\nRING\r\n\r\nOK\r\n", true, "it answered RING, OK"},
      {"ERROR", "\r\nERROR\r\n", false, "it answered ERROR"},
      {"BUSY", "\r\nBUSY\r\n", false, "it answered BUSY"},
      {"RING alone", "\r\nRING\r\n", false, "it answered RING"},
      {"nothing", "", false, "nothing came back"},
      {"the echo alone", "AT\r\n", false, "\"AT\\x0d\\x0a\" came back"},
      {"an OK without its line end is no answer yet", "OK", false, "\"OK\" came back"},
      {"garbage", "\x1b[2J\a\x9b", false, "\"\\x1b[2J\\x07\\x9b\" came back"},
      {"garbage around an OK line", "\x1b[2J\r\nOK\r\n", true,
       "\"\\x1b[2J\\x0d\\x0aOK\\x0d\\x0a\" came back"},
      {"an endless stream", std::string(100000, 'U'), false,
       "\"" + std::string(48, 'U') + "\" came back and more (100000 bytes heard)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AtAnswer answer;
    // As a port gives it: in pieces.
    for (std::size_t at = 0; at < c.bytes.size(); at += 7) answer.hear(c.bytes.substr(at, 7));
    EXPECT_EQ(answer.ready(), c.ready);
    EXPECT_EQ(answer.cameBack(), c.cameBack);
    // The empty case never calls hear, so it checks a new object's state.
    EXPECT_EQ(answer.anything(), !c.bytes.empty());
  }
}

}  // namespace
}  // namespace varnoke::check
