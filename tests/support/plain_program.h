// A program run as a plain child, without a terminal: its standard input
// is /dev/null and its standard output and error are read to their end.
// For the programs' plain-line modes (--check, --version, a usage error).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace varnoke::testing {

struct PlainProgram {
  std::vector<std::string> argv;         // argv[0] is the program's path
  std::vector<std::string> environment;  // the whole environment
  std::string workingDirectory;          // empty: the test's own
  // When set, the child gives up root for this user and group (and no
  // supplementary groups) before it starts the program, from a copy that
  // user can reach (reachable_programs.h).
  std::optional<uid_t> user;
  std::optional<gid_t> group;
};

struct PlainEnding {
  bool exited = false;  // false when it was killed (at the timeout, or by a signal)
  int code = -1;
  std::string standardOutput;
  std::string standardError;
  std::chrono::milliseconds took{};
};

// Runs it and waits for its end; after the timeout it is killed (by the
// process id it was started with) and the ending says so.
PlainEnding runPlain(const PlainProgram& program,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace varnoke::testing
