// The first minutes of a Linux operator, end to end: the real programs'
// options (answered before anything is touched: the modem port receives
// nothing and the page request stays), and a run whose settings file and
// page request were written on Linux (LF line ends, a byte-order mark).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/paging_run.h"

namespace varnoke::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// What a program wrote on its standard output and error (both pipes) and
// its exit, or nullopt when it had to be killed after the timeout.
struct Captured {
  std::string standardOutput;
  std::string standardError;
  std::optional<ChildExit> exit;
};

// Runs the program in the directory, the standard input /dev/null.
Captured capture(const std::string& program, const std::vector<std::string>& arguments,
                 const RunDirectory& directory, std::chrono::milliseconds timeout = 10s) {
  Captured captured;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return captured;
  std::vector<std::string> environment = varnokeEnvironment();
  pid_t child = fork();
  if (child == 0) {
    int input = open("/dev/null", O_RDONLY);
    if (input < 0 || dup2(input, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 ||
        chdir(directory.path().c_str()) != 0) {
      _exit(126);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd streams[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[] = {&captured.standardOutput, &captured.standardError};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(streams, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        streams[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  if (open > 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  } else if (waitpid(child, &status, 0) == child) {
    captured.exit = ChildExit{WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : 0,
                              WIFSIGNALED(status) ? WTERMSIG(status) : 0};
  }
  close(out[0]);
  close(err[0]);
  return captured;
}

struct OptionCase {
  const char* name;
  std::string program;
  std::vector<std::string> arguments;
  int exitCode;
  std::string standardOutputStart;  // "" for nothing at all
  std::string standardError;        // a part of it; "" for nothing at all
};

void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, AnswerWithoutTouchingTheModemOrAFile) {
  const OptionCase& c = GetParam();
  RunDirectory directory;
  ModemPort port;
  directory.writeSettings(port.path(), "PAGE.TXT", "555");
  directory.write("PAGE.TXT", "42\r\n");

  Captured run = capture(c.program, c.arguments, directory);
  ASSERT_TRUE(run.exit.has_value()) << "still running after 10 seconds: it made a page";
  EXPECT_TRUE(run.exit->exited);
  EXPECT_EQ(run.exit->code, c.exitCode);
  if (c.standardOutputStart.empty()) {
    EXPECT_EQ(run.standardOutput, "");
  } else {
    EXPECT_THAT(run.standardOutput, StartsWith(c.standardOutputStart));
  }
  if (c.standardError.empty()) {
    EXPECT_EQ(run.standardError, "");
  } else {
    EXPECT_THAT(run.standardError, HasSubstr(c.standardError));
  }
  port.update();
  EXPECT_EQ(port.received(), "");
  EXPECT_EQ(directory.contents("PAGE.TXT"), "42\r\n");
  std::vector<std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory.path())) {
    entries.push_back(entry.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"PAGE.TXT", "VARNOKE.CFG"}));
}

const std::string kVarnoke = VARNOKE_PROGRAM;
const std::string kInterpreter = VARNOKE_COMMAND_PROGRAM;
const std::string kUsage = "Usage: varnoke [-C DIR] [--check] [--help] [--version] [--]\n";

INSTANTIATE_TEST_SUITE_P(
    FrontDoor, Options,
    ::testing::Values(
        OptionCase{"Help", kVarnoke, {"--help"}, 0, "Usage: varnoke", ""},
        OptionCase{"ShortHelp", kVarnoke, {"-h"}, 0, "Usage: varnoke", ""},
        OptionCase{"Version", kVarnoke, {"--version"}, 0, "varnoke 1.20g\n", ""},
        OptionCase{"VersionAfterAWord", kVarnoke, {"COM2", "--version"}, 0, "varnoke 1.20g\n", ""},
        OptionCase{"UnknownLongOption", kVarnoke, {"--bogus"}, 2, "",
                   "varnoke: unknown option '--bogus'\n" + kUsage},
        OptionCase{"UnknownShortOption", kVarnoke, {"-x", "--help"}, 2, "", kUsage},
        OptionCase{"LoneDash", kVarnoke, {"-"}, 2, "", kUsage},
        OptionCase{"InterpreterHelp", kInterpreter, {"--help"}, 0, "Usage: varnoke-command", ""},
        OptionCase{"InterpreterVersion", kInterpreter, {"--version"}, 0, "varnoke-command 1.20g\n",
                   ""},
        // After /C it is a command's word like any other.
        OptionCase{"InterpreterEchoesHelp", kInterpreter, {"/C", "ECHO", "--help"}, 0,
                   "--help\r\n", ""}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// --- Files written on Linux -----------------------------------------------------------------

struct LinuxFiles {
  const char* name;
  std::string settingsBefore, settingsAfter;  // around the port's name
  std::string pageRequest;
  std::string dialed;  // the page number in the dial line
};

void PrintTo(const LinuxFiles& c, std::ostream* out) { *out << c.name; }

class WrittenOnLinux : public ::testing::TestWithParam<LinuxFiles> {};

TEST_P(WrittenOnLinux, PagesTheLastRequest) {
  const LinuxFiles& c = GetParam();
  RunDirectory directory;
  ModemPort port;
  directory.write("VARNOKE.CFG", c.settingsBefore + port.path() + c.settingsAfter);
  directory.write("PAGE.TXT", c.pageRequest);

  auto screen = startVarnoke(directory);
  EXPECT_TRUE(screen->waitForText("Using port " + port.path() + ".", 10s));
  std::optional<ChildExit> ended = finishRun(*screen, port);
  ASSERT_TRUE(ended.has_value()) << "the run did not end";
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 0);
  const std::string dial = "ATDT 555,,," + c.dialed + "*116*588";
  EXPECT_EQ(port.lines(), (std::vector<std::string>{"ATH", "ATH1", dial, "ATH"}));
  EXPECT_FALSE(directory.has("PAGE.TXT"));
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
}

INSTANTIATE_TEST_SUITE_P(
    FrontDoor, WrittenOnLinux,
    ::testing::Values(
        LinuxFiles{"LineFeedsAndAByteOrderMark", "\xEF\xBB\xBF", "\nPAGE.TXT\n555\n", "42\n43\n",
                   "43"},
        LinuxFiles{"DosSettingsAndARequestAppendedWithALineFeed", "", "\r\nPAGE.TXT\r\n555\r\n",
                   "42\r\n43\n", "43"}),
    [](const ::testing::TestParamInfo<LinuxFiles>& info) { return info.param.name; });

}  // namespace
}  // namespace varnoke::testing
