// PosixSystem: the system log. The datagram is sent here rather than by
// syslog(3), which may block on a full socket or reconnect at length.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "services/system/posix_system.h"
#include "services/system/system_log_line.h"

namespace varnoke {

namespace {

// The log socket's address; false for a path a socket address cannot hold.
bool logAddress(const std::string& path, sockaddr_un& address) {
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

bool PosixSystem::systemLogListening() {
  sockaddr_un address{};
  if (!logAddress(systemLogSocket_, address)) return false;
  // A datagram socket connects only to a socket that is bound: a daemon's.
  int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  bool listening =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return listening;
}

bool PosixSystem::writeSystemLog(LogPriority priority, std::string_view message) {
  sockaddr_un address{};
  if (!logAddress(systemLogSocket_, address)) return false;
  if (systemLogFd_ < 0) {
    systemLogFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (systemLogFd_ < 0) return false;
    owned_.push_back(systemLogFd_);
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string datagram = systemLogDatagram(priority, static_cast<int>(getpid()), local, message);
  // Unconnected, so that a log daemon that was restarted is found again. A
  // full queue (EAGAIN) or a missing socket loses the line, never the time.
  return ::sendto(systemLogFd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == static_cast<ssize_t>(datagram.size());
}

}  // namespace varnoke
