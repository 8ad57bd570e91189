/*
 * Opens a raw pseudo-terminal pair and carries bytes over its master end while keeping the slave
 * end open too. open() hands both descriptors to the private constructor, and the destructor
 * closes them. readWritten() polls the master and takes one chunk; answer() empties the slave's
 * queue, then writes to the master.
 */
#include "services/system/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace varnoke {

std::optional<PseudoTerminal> PseudoTerminal::open() {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return std::nullopt;
  termios mode{};
  if (tcgetattr(slave, &mode) == 0) {
    cfmakeraw(&mode);
    mode.c_cflag |= CLOCAL;
    tcsetattr(slave, TCSANOW, &mode);
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  // The discard loop in answer() ends when a read finds the queue empty; a blocking read would
  // wait there instead.
  fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
  return PseudoTerminal(master, slave, name);
}

PseudoTerminal::PseudoTerminal(int master, int slave, std::string slavePath)
    : master_(master), slave_(slave), slavePath_(std::move(slavePath)) {}

// The -1 left behind keeps the moved-from object's destructor from closing descriptors that now
// belong here.
PseudoTerminal::PseudoTerminal(PseudoTerminal&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      slave_(std::exchange(other.slave_, -1)),
      slavePath_(std::move(other.slavePath_)) {}

PseudoTerminal::~PseudoTerminal() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

std::string PseudoTerminal::readWritten(int timeoutMillis) {
  pollfd watch{master_, POLLIN, 0};
  int ready = ::poll(&watch, 1, timeoutMillis);
  if (ready <= 0 || (watch.revents & POLLIN) == 0) return {};
  // One call returns at most 4096 bytes; what is beyond that stays queued for the next.
  char buffer[4096];
  ssize_t count = ::read(master_, buffer, sizeof buffer);
  return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
}

void PseudoTerminal::answer(std::string_view bytes) {
  // Discarded before the write, not after it: a program that reads the
  // port must still find this answer there.
  char discard[4096];
  while (::read(slave_, discard, sizeof discard) > 0) {
  }
  while (!bytes.empty()) {
    ssize_t count = ::write(master_, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

}  // namespace varnoke
