/*
 * Builds the datagram in two steps: a head of bounded length through snprintf, then the message
 * byte by byte with its control bytes escaped.
 */
#include "services/system/system_log_line.h"

#include <cstdio>

namespace varnoke {

namespace {

// The low three bits stay free for the severity, so LOG_INFO gives 8 | 6 = 14.
constexpr int kFacilityUser = 1 << 3;  // LOG_USER

int severity(LogPriority priority) {
  switch (priority) {
    case LogPriority::kInfo: return 6;     // LOG_INFO
    case LogPriority::kWarning: return 4;  // LOG_WARNING
    case LogPriority::kError: return 3;    // LOG_ERR
  }
  // Reached only by a value outside the enumerators, which then counts as an error.
  return 3;
}

}  // namespace

std::string systemLogDatagram(LogPriority priority, int pid, const std::tm& localTime,
                              std::string_view message) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A month outside 0 to 11 would index past kMonths, so it becomes January.
  int month = localTime.tm_mon >= 0 && localTime.tm_mon < 12 ? localTime.tm_mon : 0;
  char head[96];
  std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d varnoke[%d]: ",
                kFacilityUser | severity(priority), kMonths[month], localTime.tm_mday,
                localTime.tm_hour, localTime.tm_min, localTime.tm_sec, pid);
  std::string datagram = head;
  datagram.reserve(datagram.size() + message.size());
  for (char c : message) {
    // Where char is signed, 0xe9 would compare as negative and be escaped like a control byte.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      datagram += escaped;
    } else {
      datagram += c;
    }
  }
  return datagram;
}

}  // namespace varnoke
