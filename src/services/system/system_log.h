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
  // full log socket (no syslog daemon, no /dev/log) loses the line. True
  // when the log took it.
  virtual bool writeSystemLog(LogPriority priority, std::string_view message) = 0;

  // True when something receives lines at the log's socket (a syslog
  // daemon, or the journal), found without sending one.
  virtual bool systemLogListening() = 0;
};

}  // namespace varnoke
