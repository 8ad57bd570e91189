// runCommand's whole round trip for one modem line, "Echo ATH >> NUL":
// hand-over, launch of varnoke-command, its work, the wait and the
// take-back, against the same line carried out by the shell,
// sh -c 'echo ATH >> /dev/null', started the same way (posix_spawn and
// waitpid). Target: no slower than the shell.
//
// Usage: run_command_bench [interpreter]   (default: varnoke-command beside
// this program). The console has no display and the standard output is
// /dev/null, as when varnoke runs with its output redirected; the results
// go to the standard error.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "services/command/run_command.h"
#include "services/console/console.h"
#include "services/system/posix_system.h"

extern char** environ;

namespace {

constexpr int kRounds = 200;
using Clock = std::chrono::steady_clock;

template <typename Round>
double medianMicros(Round round) {
  std::vector<double> micros;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    round();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::nth_element(micros.begin(), micros.begin() + kRounds / 2, micros.end());
  return micros[kRounds / 2];
}

void runShell() {
  char sh[] = "/bin/sh", c[] = "-c", line[] = "echo ATH >> /dev/null";
  char* argv[] = {sh, c, line, nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, sh, nullptr, nullptr, argv, environ) != 0) {
    std::perror("posix_spawn /bin/sh");
    std::exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    setenv("COMSPEC", argv[1], 1);
  } else {
    unsetenv("COMSPEC");
  }
  int devNull = open("/dev/null", O_WRONLY);
  if (devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) {
    std::perror("/dev/null");
    return 1;
  }
  close(devNull);

  varnoke::PosixSystem system{varnoke::PosixSystem::Terminals{}};
  varnoke::Console console(system);
  double interpreter =
      medianMicros([&] { varnoke::runCommand(console, system, "Echo ATH >> NUL"); });
  double shell = medianMicros(runShell);

  double ratio = interpreter / shell;
  std::fprintf(stderr,
               "runCommand \"Echo ATH >> NUL\":      median %8.1f us of %d\n"
               "sh -c 'echo ATH >> /dev/null':     median %8.1f us of %d\n"
               "ratio %.2f (target: at most 1.00) %s\n",
               interpreter, kRounds, shell, kRounds, ratio,
               ratio <= 1.0 ? "met" : "NOT MET");
  return 0;
}
