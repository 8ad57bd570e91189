// The settings of a new terminal, and the check that a program left its
// terminal with exactly those settings again.
#pragma once

#include <termios.h>

namespace varnoke::testing {

// The settings a pseudo-terminal has before any program changes them.
termios freshTerminalModes();

// Expects every flag and control character of `now` to be those of a fresh
// terminal (gtest expectations).
void expectModesAsFound(const termios& now);

}  // namespace varnoke::testing
