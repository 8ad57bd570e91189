// The telephone line and the port: from the off-hook line on, every way out
// of a run sends the hang-up line exactly once, and one run at a time uses
// a port.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/paging_run.h"
#include "support/private_mounts.h"

extern char** environ;

namespace varnoke::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


// Holds when the port's lines end with exactly one hang-up line after the
// last off-hook line.
::testing::AssertionResult hungUpOnce(const std::vector<std::string>& lines) {
  auto offHook = std::find(lines.rbegin(), lines.rend(), "ATH1");
  if (offHook == lines.rend()) return ::testing::AssertionFailure() << "never off hook";
  std::vector<std::string> after(lines.rbegin(), offHook);
  std::size_t hangUps = std::count(after.begin(), after.end(), "ATH");
  if (hangUps != 1 || lines.back() != "ATH") {
    std::string all;
    for (const std::string& line : lines) all += line + " | ";
    return ::testing::AssertionFailure()
           << hangUps << " hang-up lines after the last ATH1: " << all;
  }
  return ::testing::AssertionSuccess();
}

// An interpreter that takes its time over the call's hang-up line, so that
// a signal can come while it runs.
std::string slowHangUpInterpreter(const RunDirectory& directory) {
  const std::string path = (directory / "slow-interpreter").string();
  const std::string marks = directory.path().string();
  std::ofstream script(path);
  script << "#!/bin/sh\n"
         << "case \"$2\" in\n"
         << "  *ATDT*) : > '" << marks << "/dialled' ;;\n"
         << "  'Echo ATH >> '*) if [ -e '" << marks << "/dialled' ]; then\n"
         << "      : > '" << marks << "/hanging-up'; sleep 2; fi ;;\n"
         << "esac\n"
         << "exec '" << VARNOKE_COMMAND_PROGRAM << "' \"$@\"\n";
  script.close();
  chmod(path.c_str(), 0755);
  return path;
}

struct WayOut {
  std::string name;
  bool slowHangUp;  // COMSPEC is the slow interpreter above
  // Leads the run from its dial line to the way out; the signal it ends by.
  std::function<int(PtyScreen&, const RunDirectory&)> leave;
};

void PrintTo(const WayOut& c, std::ostream* out) { *out << c.name; }

class CallThatIsUp : public ::testing::TestWithParam<WayOut> {};

TEST_P(CallThatIsUp, EndsWithExactlyOneHangUpLine) {
  const WayOut& c = GetParam();
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  std::vector<std::string> environment = varnokeEnvironment();
  if (c.slowHangUp) environment.push_back("COMSPEC=" + slowHangUpInterpreter(directory));
  auto screen = startVarnoke(directory, environment);

  ASSERT_TRUE(waitForPortLines(*screen, port, 3));
  const int signal = c.leave(*screen, directory);
  ASSERT_NE(signal, 0) << "the way out was not reached";
  std::optional<ChildExit> ended = screen->waitForExit(10s);
  ASSERT_TRUE(ended.has_value()) << "still running";
  EXPECT_FALSE(ended->exited);
  EXPECT_EQ(ended->signal, signal);
  std::this_thread::sleep_for(200ms);  // a detached hang-up may still be writing
  port.update();
  EXPECT_TRUE(hungUpOnce(port.lines()));
  EXPECT_EQ(directory.contents(kPageFile), kPageRequest);
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
  EXPECT_TRUE(screen->cursor().visible);
}

INSTANTIATE_TEST_SUITE_P(
    HangUp, CallThatIsUp,
    ::testing::Values(WayOut{"SigtermDuringTheCall", false,
                             [](PtyScreen& screen, const RunDirectory&) {
                               letTimePass(screen, 300ms);
                               return kill(screen.pid(), SIGTERM) == 0 ? SIGTERM : 0;
                             }},
                      // As bash and the kernel do when the terminal closes: the whole
                      // foreground group, twice. The hang-up's interpreter is not in it.
                      WayOut{"SighupToTheWholeGroupTwice", false,
                             [](PtyScreen& screen, const RunDirectory&) {
                               letTimePass(screen, 300ms);
                               pid_t group = getpgid(screen.pid());
                               if (kill(-group, SIGHUP) != 0) return 0;
                               std::this_thread::sleep_for(5ms);
                               kill(-group, SIGHUP);
                               return SIGHUP;
                             }},
                      // The call's own hang-up line is under way: it is not sent again.
                      WayOut{"SigtermDuringTheFinalHangUpCommand", true,
                             [](PtyScreen& screen, const RunDirectory& directory) {
                               cutPause(screen, [] { return true; });
                               cutPause(screen, [] { return true; });
                               if (!screen.waitUntil(
                                       [&](const PtyScreen&) {
                                         return directory.has("hanging-up");
                                       },
                                       10s)) {
                                 return 0;
                               }
                               return kill(screen.pid(), SIGTERM) == 0 ? SIGTERM : 0;
                             }}),
    [](const ::testing::TestParamInfo<WayOut>& info) { return info.param.name; });

// The operator started varnoke by hand from an interactive bash (job
// control on) and closes the terminal window during the call.
TEST(HangUp, ClosingTheTerminalOfAnInteractiveShellHangsUp) {
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  PtyScreen::Program bash{"/bin/bash",
                          {"--norc", "--noprofile", "-i"},
                          varnokeEnvironment(),
                          directory.path().string()};
  bash.environment.push_back("PS1=$ ");
  auto screen = PtyScreen::start(bash);
  ASSERT_TRUE(screen->waitForText("$", 5s));
  screen->send(std::string(VARNOKE_PROGRAM) + "\r");

  ASSERT_TRUE(waitForPortLines(*screen, port, 3)) << port.received();
  letTimePass(*screen, 300ms);
  screen->hangUp();

  bool hungUp = false;
  for (auto deadline = Clock::now() + 10s; !hungUp && Clock::now() < deadline;
       std::this_thread::sleep_for(50ms)) {
    port.update();
    hungUp = port.lines().size() >= 4;
  }
  EXPECT_TRUE(hungUp) << port.received();
  EXPECT_EQ(port.lines(), kUsualPageLines);
  EXPECT_EQ(directory.contents(kPageFile), kPageRequest);
  screen->waitForExit(5s);
}

// --- One run at a time on a port ---------------------------------------------------------------

// Two board nodes paging at once on one modem: the second waits for the
// first, and the port gets two whole sequences one after the other.
TEST(PortLock, TwoRunsOnOnePortTakeTurns) {
  RunDirectory first, second;
  ModemPort port;
  preparePage(first, port.path());
  preparePage(second, port.path());
  auto one = startVarnoke(first);
  ASSERT_TRUE(waitForPortLines(*one, port, 1));
  auto two = startVarnoke(second);
  letTimePass(*two, 1s);

  std::optional<ChildExit> firstEnded = finishRun(*one, port);
  ASSERT_TRUE(firstEnded.has_value());
  EXPECT_EQ(firstEnded->code, 0);
  ASSERT_TRUE(waitForPortLines(*two, port, 7)) << port.received();
  std::optional<ChildExit> secondEnded = finishRunFromTheCall(*two);
  ASSERT_TRUE(secondEnded.has_value());
  EXPECT_EQ(secondEnded->code, 0);
  port.update();
  std::vector<std::string> twice = kUsualPageLines;
  twice.insert(twice.end(), kUsualPageLines.begin(), kUsualPageLines.end());
  EXPECT_EQ(port.lines(), twice);
}

// A holder of the port that is not a varnoke run: a program with a flock on
// the device, or a live UUCP lock file. The run waits ("Initializing...")
// and pages once the holder lets go; a stale lock file is removed.
struct Holder {
  std::string name;
  // Takes the port; returns the process that holds it. The test ends it,
  // unless it lets go by itself.
  std::function<pid_t(const std::string& device, const std::string& lockFile)> hold;
  bool waits;
  bool endsByItself = false;
};

void PrintTo(const Holder& c, std::ostream* out) { *out << c.name; }

class PortHeldByAnother : public ::testing::TestWithParam<Holder> {};

// "/var/lock/LCK..pts_3" for /dev/pts/3.
std::string lockFileOf(const std::string& device) {
  std::string name = device.substr(std::string_view("/dev/").size());
  std::replace(name.begin(), name.end(), '/', '_');
  return "/var/lock/LCK.." + name;
}

pid_t spawnHolder(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

TEST_P(PortHeldByAnother, IsWaitedForThenPaged) {
  const Holder& c = GetParam();
  if (std::string why = enterPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = mountEmptyDirectory("/var/lock"); !why.empty()) GTEST_SKIP() << why;
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  const std::string device = fs::canonical(port.path()).string();
  const std::string lockFile = lockFileOf(device);
  const pid_t holder = c.hold(device, lockFile);
  ASSERT_GT(holder, 0);
  auto screen = startVarnoke(directory);

  if (c.waits) {
    ASSERT_TRUE(screen->waitForText("Initializing...", 10s));
    letTimePass(*screen, 1500ms);
    port.update();
    EXPECT_EQ(port.received(), "") << "a line cut into the holder's use of the port";
    EXPECT_TRUE(showsText(*screen, "Initializing..."));
  }
  if (!c.endsByItself) kill(holder, SIGTERM);
  waitpid(holder, nullptr, 0);
  std::error_code ignored;
  fs::remove(lockFile, ignored);
  std::optional<ChildExit> ended = finishRun(*screen, port);
  ASSERT_TRUE(ended.has_value()) << port.received();
  EXPECT_EQ(ended->code, 0);
  EXPECT_EQ(port.lines(), kUsualPageLines);
  EXPECT_FALSE(fs::exists(lockFile)) << "the lock is released at the end";
}

INSTANTIATE_TEST_SUITE_P(
    PortLock, PortHeldByAnother,
    ::testing::Values(
        // flock(1) hands its lock to the command it runs: it lets go when
        // that ends.
        Holder{"Flock",
               [](const std::string& device, const std::string&) {
                 return spawnHolder({"/usr/bin/flock", device, "/bin/sleep", "4"});
               },
               true, true},
        Holder{"LiveLockFile",
               [](const std::string&, const std::string& lockFile) {
                 pid_t sleeper = spawnHolder({"/bin/sleep", "30"});
                 char content[16];
                 std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(sleeper));
                 std::ofstream(lockFile) << content;
                 return sleeper;
               },
               true},
        // A lock file whose holder is gone is removed, and the run pages at once.
        Holder{"StaleLockFile",
               [](const std::string&, const std::string& lockFile) {
                 pid_t gone = spawnHolder({"/bin/true"});
                 waitpid(gone, nullptr, 0);
                 char content[16];
                 std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(gone));
                 std::ofstream(lockFile) << content;
                 return spawnHolder({"/bin/sleep", "30"});  // holds nothing
               },
               false}),
    [](const ::testing::TestParamInfo<Holder>& info) { return info.param.name; });

}  // namespace
}  // namespace varnoke::testing
