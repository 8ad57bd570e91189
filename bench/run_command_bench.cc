// runCommand's whole round trip for one modem line, "Echo ATH >> NUL":
// hand-over, launch of varnoke-command, its work, the wait and the
// take-back, against the same line carried out by the shell,
// sh -c 'echo ATH >> /dev/null', started the same way (posix_spawn and
// waitpid). Target: no slower than the shell.
//
// Usage: run_command_bench [interpreter]   (default: the varnoke-command at
// the top of the build tree). The console has no display and the standard
// output is /dev/null while it measures, as when varnoke runs with its
// output redirected.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_table.h"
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
  std::string interpreter =
      argc > 1 ? std::string(argv[1])
               : (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
                  "varnoke-command")
                     .string();
  setenv("COMSPEC", interpreter.c_str(), 1);
  std::fflush(stdout);
  int results = dup(STDOUT_FILENO);
  int devNull = open("/dev/null", O_WRONLY);
  if (devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) {
    std::perror("/dev/null");
    return 1;
  }
  close(devNull);

  varnoke::PosixSystem system{varnoke::PosixSystem::Terminals{}};
  varnoke::Console console(system);
  double command =
      medianMicros([&] { varnoke::runCommand(console, system, "Echo ATH >> NUL"); });
  double shell = medianMicros(runShell);

  dup2(results, STDOUT_FILENO);
  close(results);
  double ratio = command / shell;
  varnoke::bench::printRow("runCommand \"Echo ATH >> NUL\", median of 200",
                           varnoke::bench::format("%.0f us", command),
                           "<= sh (ratio 1)",
                           varnoke::bench::format("sh -c: %.0f us", shell) +
                               varnoke::bench::format(", ratio %.2f", ratio),
                           ratio <= 1.0);
  return 0;
}
