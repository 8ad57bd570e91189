// This build's programs where another user can run them. A test run as
// root drops to an unprivileged user before it starts a program, and a
// build tree under a directory only root may enter (root's home is mode 700
// on Debian, and a clone there is where CI builds) keeps that user from the
// build's own copies. So a program started as another user is started from
// a copy in a directory every user may search, made once per test process
// and removed at its end.
#pragma once

#include <string>

namespace varnoke::testing {

// The path of a copy of the program at `builtProgram` that every user may
// run. varnoke and varnoke-command are always copied side by side, as they
// are installed, since varnoke runs the interpreter beside itself. Throws
// std::runtime_error when the copy cannot be made.
std::string reachableCopyOf(const std::string& builtProgram);

}  // namespace varnoke::testing
