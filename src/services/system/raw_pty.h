// A pseudo-terminal pair in raw mode for the system layer's tests: the slave
// side is the device under test, the master side its far end (a modem, the
// user's terminal).
#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace varnoke::testing {

struct RawPty {
  int master = -1;
  int slave = -1;
  std::string path;  // the slave side's
  RawPty() {
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty";
      return;
    }
    path = name;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
  }
  ~RawPty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  RawPty(const RawPty&) = delete;
  RawPty& operator=(const RawPty&) = delete;

  // Sends bytes from the far end, as typed keys or a modem's answer.
  void type(const std::string& bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeMaster() {
    ::close(master);
    master = -1;
  }
};

}  // namespace varnoke::testing
