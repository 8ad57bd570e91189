/*
 * Opens a throwaway pseudo-terminal to learn the system's default settings, then compares a given
 * termios with them field by field.
 */
#include "support/terminal_modes.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace varnoke::testing {

termios freshTerminalModes() {
  int master = -1, slave = -1;
  termios modes{};
  // The null termios argument leaves the new terminal with the system's defaults.
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(slave, &modes);
    close(master);
    close(slave);
  }
  return modes;
}

void expectModesAsFound(const termios& now) {
  const termios fresh = freshTerminalModes();
  EXPECT_EQ(now.c_iflag, fresh.c_iflag);
  EXPECT_EQ(now.c_oflag, fresh.c_oflag);
  EXPECT_EQ(now.c_cflag, fresh.c_cflag);
  EXPECT_EQ(now.c_lflag, fresh.c_lflag);
  // c_cc is an array, which == would compare by address.
  EXPECT_TRUE(std::equal(std::begin(now.c_cc), std::end(now.c_cc), std::begin(fresh.c_cc)))
      << "control characters";
}

}  // namespace varnoke::testing
