// A command that never ends cannot hold the run: 5 s after a termination
// request the command's process group gets SIGTERM, and SIGKILL a second
// later; the hang-up line on the way out is bounded the same way. The run
// then ends by the signal with the terminal as found, the port free, and
// nothing of the command left running.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/paging_run.h"

namespace varnoke::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A COMSPEC interpreter that carries the lines out with varnoke-command
// until the file "hold" is beside it; from then on each line starts a
// sleep that never ends and waits for it, with both process ids noted in
// held.pids. With ignoreSigterm, the shell and its sleep ignore SIGTERM.
std::string holdingInterpreter(const RunDirectory& directory, bool ignoreSigterm) {
  const std::string path = (directory / "holdcom").string();
  const std::string marks = directory.path().string();
  std::ofstream script(path);
  script << "#!/bin/sh\n"
         << "if [ -e '" << marks << "/hold' ]; then\n"
         << (ignoreSigterm ? "  trap '' TERM\n" : "")
         << "  sleep 1000000 &\n"
         << "  echo $! $$ >> '" << marks << "/held.pids'\n"
         << "  while :; do wait; done\n"
         << "fi\n"
         << "exec '" << VARNOKE_COMMAND_PROGRAM << "' \"$@\"\n";
  script.close();
  chmod(path.c_str(), 0755);
  return path;
}

std::vector<pid_t> heldProcesses(const RunDirectory& directory) {
  std::vector<pid_t> pids;
  std::istringstream in(directory.contents("held.pids").value_or(""));
  for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// True while the process exists and is no zombie.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
}

struct Hold {
  const char* name;
  bool ignoreSigterm;
  std::size_t linesBeforeHold;  // port lines that go out before the hold
  std::vector<std::string> portLines;
  // In the standard error's last line; empty for none.
  const char* plainWords;
};

void PrintTo(const Hold& c, std::ostream* out) { *out << c.name; }

class CommandThatNeverEnds : public ::testing::TestWithParam<Hold> {};

TEST_P(CommandThatNeverEnds, IsEndedByItsBoundAndTheRunEndsByTheSignal) {
  const Hold& c = GetParam();
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  std::vector<std::string> environment = varnokeEnvironment();
  environment.push_back("COMSPEC=" + holdingInterpreter(directory, c.ignoreSigterm));
  if (c.linesBeforeHold == 0) directory.write("hold", "");
  auto screen = startVarnoke(directory, environment);
  if (c.linesBeforeHold > 0) {
    ASSERT_TRUE(waitForPortLines(*screen, port, c.linesBeforeHold));
    directory.write("hold", "");
    // The signal comes in the call's pause: the hang-up line on the way
    // out is the one that never ends.
    ASSERT_TRUE(screen->waitUntil([](const PtyScreen& s) { return inRunMode(s); }, 5s));
  } else {
    ASSERT_TRUE(screen->waitUntil(
        [&](const PtyScreen&) { return heldProcesses(directory).size() == 2; }, 10s))
        << "the first modem line did not start";
  }

  const Clock::time_point sent = Clock::now();
  ASSERT_EQ(kill(screen->pid(), SIGTERM), 0);
  std::optional<ChildExit> ended = screen->waitForExit(10s);
  const Clock::duration took = Clock::now() - sent;
  ASSERT_TRUE(ended.has_value()) << "the run did not end";
  EXPECT_LT(took, 8s);
  EXPECT_FALSE(ended->exited);
  EXPECT_EQ(ended->signal, SIGTERM);

  std::vector<pid_t> held = heldProcesses(directory);
  EXPECT_EQ(held.size(), 2u) << "the held command ran";
  for (pid_t pid : held) {
    EXPECT_TRUE(screen->waitUntil([&](const PtyScreen&) { return !running(pid); }, 2s))
        << "process " << pid << " of the command is still running";
  }
  port.update();
  EXPECT_EQ(port.lines(), c.portLines);
  EXPECT_EQ(directory.contents(kPageFile), kPageRequest) << "the request is kept";
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
  EXPECT_TRUE(screen->cursor().visible);
  const std::string words = plainWordsLine(screen->received());
  if (*c.plainWords == '\0') {
    EXPECT_EQ(words, "");
  } else {
    EXPECT_NE(words.find(c.plainWords), std::string::npos) << words;
  }
  // The port is free for the next run.
  int device = ::open(port.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(device, 0);
  EXPECT_EQ(flock(device, LOCK_EX | LOCK_NB), 0) << "the port is still locked";
  ::close(device);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, CommandThatNeverEnds,
    ::testing::Values(
        // The reset line never ends and ignores SIGTERM: SIGKILL after 6 s.
        // Not yet off hook: nothing to hang up.
        Hold{"FirstModemLineIgnoringSigterm", true, 0, {}, ""},
        Hold{"FirstModemLine", false, 0, {}, ""},
        // In the call: the hang-up line's own command never ends.
        Hold{"HangUpLineInTheCall", false, 3, {"ATH", "ATH1", "ATDT 555,,,42*116*588"},
             "the hang-up line could not be sent"}),
    [](const ::testing::TestParamInfo<Hold>& info) { return info.param.name; });

}  // namespace
}  // namespace varnoke::testing
