/*
 * Runs one table of cases through systemLogDatagram with the fixed process id 321 and compares
 * whole datagrams, so a change to the head, the padding or the escaping shows up.
 */
#include "services/system/system_log_line.h"

#include <gtest/gtest.h>

namespace varnoke {
namespace {

// Fields not set here stay zero. Months count from 0 as in std::tm, so at(11, 24, 23, 59, 58) is
// Dec 24.
std::tm at(int month, int day, int hour, int minute, int second) {
  std::tm time{};
  time.tm_mon = month;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

TEST(SystemLogLine, DatagramsAreInTheFormSyslogSends) {
  // The leading numbers are 8 | 6 = 14, 8 | 4 = 12 and 8 | 3 = 11. The case with a NUL gives its
  // length, 11, because a plain literal would end at the NUL; its literal is split so that the
  // digit after \x1b is not read as part of the escape.
  const struct {
    const char* name;
    LogPriority priority;
    std::tm time;
    std::string_view message;
    std::string_view datagram;
  } cases[] = {
      {"info, a day below ten padded with a blank", LogPriority::kInfo, at(0, 5, 7, 3, 9),
       "page sent", "<14>Jan  5 07:03:09 varnoke[321]: page sent"},
      {"warning", LogPriority::kWarning, at(11, 24, 23, 59, 58), "no answer",
       "<12>Dec 24 23:59:58 varnoke[321]: no answer"},
      {"error", LogPriority::kError, at(5, 30, 0, 0, 0), "failed",
       "<11>Jun 30 00:00:00 varnoke[321]: failed"},
      {"a line end cannot forge a second line", LogPriority::kInfo, at(0, 1, 0, 0, 0),
       "555\nJan  1 00:00:00 host varnoke[1]: page sent",
       "<14>Jan  1 00:00:00 varnoke[321]: 555\\x0aJan  1 00:00:00 host varnoke[1]: page sent"},
      {"backspace, CR, escape, DEL and NUL are escaped", LogPriority::kInfo, at(0, 1, 0, 0, 0),
       std::string_view("1\b2\r3\x1b" "4\x7f" "5\0" "6", 11),
       "<14>Jan  1 00:00:00 varnoke[321]: 1\\x082\\x0d3\\x1b4\\x7f5\\x006"},
      {"other bytes pass", LogPriority::kInfo, at(0, 1, 0, 0, 0), "#*,W \xe9",
       "<14>Jan  1 00:00:00 varnoke[321]: #*,W \xe9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(systemLogDatagram(c.priority, 321, c.time, c.message), c.datagram) << c.name;
  }
}

}  // namespace
}  // namespace varnoke
