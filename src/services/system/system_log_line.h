// The datagram of one system log line, in the form syslog(3) sends to the
// log socket (RFC 3164): "<PRI>Mmm dd hh:mm:ss varnoke[PID]: message".
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "services/system/system.h"

namespace varnoke {

// PRI is facility LOG_USER with the priority's severity; the time is the
// local time given, with English month names and the day padded with a
// blank, whatever the locale. Every control byte of the message (below 32,
// and 127) is written as "\xHH" (two lower-case hex digits), so a line end
// or a backspace in a page number cannot forge or hide a line.
std::string systemLogDatagram(LogPriority priority, int pid, const std::tm& localTime,
                              std::string_view message);

}  // namespace varnoke
