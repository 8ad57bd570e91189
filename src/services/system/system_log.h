// The system log.
#pragma once

#include <string_view>

namespace varnoke {

// Priority of a system log line (LOG_INFO, LOG_WARNING, LOG_ERR).
enum class LogPriority { kInfo, kWarning, kError };

class SystemLog {
 public:
  virtual ~SystemLog() = default;

  // Writes one line: facility LOG_USER, identity "varnoke", with the process
  // id. Control bytes of the message (below 32, and 127) are written escaped
  // ("\x08"), so that no text can forge a line. Never waits: a missing or
  // full log socket loses the line silently.
  virtual void writeSystemLog(LogPriority priority, std::string_view message) = 0;
};

}  // namespace varnoke
