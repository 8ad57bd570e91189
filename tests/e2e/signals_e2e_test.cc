// Signals and job control, end to end: termination requests while the page
// request is read from a source that never ends a line, SIGINT sent during a
// command, a stop from outside under a job-control shell with the run
// continued in the foreground or the background, Ctrl+Z typed during a
// command, and a run without /proc. The real varnoke runs on an 80x25
// pseudo-terminal, with a second pseudo-terminal as the modem's port.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/paging_run.h"
#include "support/processes.h"

namespace varnoke::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


// A COMSPEC interpreter that notes each command text in commands.log beside
// itself and takes a second over it.
constexpr const char* kSlowInterpreter =
    "#!/bin/sh\n"
    "echo \"$2\" >> \"$(dirname \"$0\")/commands.log\"\n"
    "sleep 1\n";

std::size_t linesIn(const std::optional<std::string>& text) {
  return text ? static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) : 0;
}

void writeExecutable(const RunDirectory& directory, const char* name, const char* text) {
  directory.write(name, text);
  fs::permissions(directory / name, fs::perms::owner_all);
}

std::vector<std::string> withComspec(const RunDirectory& directory) {
  std::vector<std::string> environment = varnokeEnvironment();
  environment.push_back("COMSPEC=" + (directory / "slowcom").string());
  return environment;
}

// --- Termination requests while the page request is read ------------------------------------

// Where the page request's bytes come from: none ends a line, and none
// gives the 1 MiB that makes a line endless before the signal comes.
enum class Source { kNulFifo, kSlowFifo, kConsoleWithKeys };

class TerminationWhileReading : public ::testing::TestWithParam<std::tuple<int, Source>> {};

TEST_P(TerminationWhileReading, EndsByTheSignalWithinASecondWithTheTerminalAsFound) {
  const auto [signal, source] = GetParam();
  RunDirectory directory;
  ModemPort port;
  int fifoWriter = -1;
  std::atomic<bool> feeding{true};
  std::thread feeder;
  switch (source) {
    case Source::kNulFifo:
    case Source::kSlowFifo:
      ASSERT_EQ(mkfifo((directory / kPageFile).c_str(), 0600), 0);
      // Held open for writing, so the reader never sees the end of the data.
      fifoWriter = ::open((directory / kPageFile).c_str(), O_RDWR | O_NONBLOCK);
      ASSERT_GE(fifoWriter, 0);
      // A NUL every millisecond (the reader busy all the time, as on
      // /dev/zero), or a digit every three seconds.
      feeder = std::thread([&, nuls = source == Source::kNulFifo] {
        while (feeding) {
          const char byte = nuls ? '\0' : '4';
          [[maybe_unused]] ssize_t written = ::write(fifoWriter, &byte, 1);
          if (nuls) {
            std::this_thread::sleep_for(1ms);
            continue;
          }
          for (int i = 0; i < 30 && feeding; ++i) std::this_thread::sleep_for(100ms);
        }
      });
      directory.writeSettings(port.path(), kPageFile, "555");
      break;
    case Source::kConsoleWithKeys:
      directory.writeSettings(port.path(), "CON", "555");
      break;
  }
  auto screen = startVarnoke(directory);

  // The off-hook line and its second of pause: the reading has begun.
  ASSERT_TRUE(waitForPortLines(*screen, port, 2));
  for (int i = 0; i < 15; ++i) {
    if (source == Source::kConsoleWithKeys && inRunMode(*screen)) screen->send("7");
    letTimePass(*screen, 100ms);
  }
  ASSERT_FALSE(showsText(*screen, "Now Paging")) << "the reading ended by itself";
  if (source == Source::kConsoleWithKeys) screen->send("77");

  Clock::time_point sent = Clock::now();
  ASSERT_EQ(kill(screen->pid(), signal), 0);
  std::optional<ChildExit> ended = screen->waitForExit(3s);
  Clock::duration took = Clock::now() - sent;
  feeding = false;
  if (feeder.joinable()) feeder.join();
  if (fifoWriter >= 0) ::close(fifoWriter);

  ASSERT_TRUE(ended.has_value()) << "still reading after the request";
  EXPECT_LT(took, 1s);
  EXPECT_FALSE(ended->exited);
  EXPECT_EQ(ended->signal, signal);
  port.update();
  EXPECT_EQ(port.lines(), (std::vector<std::string>{"ATH", "ATH1", "ATH"}))
      << "the off-hook line went out: the way out hangs up";
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
  EXPECT_TRUE(screen->cursor().visible);
  EXPECT_TRUE(directory.has(kPageFile) || source == Source::kConsoleWithKeys);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminationWhileReading,
    ::testing::Combine(::testing::Values(SIGTERM, SIGINT, SIGHUP),
                       ::testing::Values(Source::kNulFifo, Source::kSlowFifo,
                                         Source::kConsoleWithKeys)),
    [](const ::testing::TestParamInfo<std::tuple<int, Source>>& info) {
      const char* signal = std::get<0>(info.param) == SIGTERM  ? "Sigterm"
                           : std::get<0>(info.param) == SIGINT ? "Sigint"
                                                               : "Sighup";
      const char* source = std::get<1>(info.param) == Source::kNulFifo    ? "NulFifo"
                           : std::get<1>(info.param) == Source::kSlowFifo ? "SlowFifo"
                                                                           : "ConWithKeys";
      return std::string(signal) + "While" + source;
    });

// --- SIGINT sent during a command --------------------------------------------------------------

TEST(SignalsDuringACommand, SigintSentWithKillEndsTheRunWhenTheCommandEnds) {
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  writeExecutable(directory, "slowcom", kSlowInterpreter);
  auto screen = startVarnoke(directory, withComspec(directory));

  ASSERT_TRUE(screen->waitUntil(
      [&](const PtyScreen&) { return linesIn(directory.contents("commands.log")) == 1; }, 10s));
  ASSERT_EQ(kill(screen->pid(), SIGINT), 0);
  std::optional<ChildExit> ended = screen->waitForExit(5s);
  ASSERT_TRUE(ended.has_value()) << "the run went on";
  EXPECT_FALSE(ended->exited) << "exit code " << ended->code;
  EXPECT_EQ(ended->signal, SIGINT);
  EXPECT_EQ(linesIn(directory.contents("commands.log")), 1u) << "no command after the request";
  EXPECT_EQ(directory.contents(kPageFile), std::optional<std::string>(kPageRequest));
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
}

// --- Signals the caller set to be ignored -----------------------------------------------------

// varnoke started with the signal ignored, as nohup (SIGHUP) or a shell's
// background job (SIGINT, SIGQUIT) starts it.
std::unique_ptr<PtyScreen> startIgnoring(const RunDirectory& directory, int signal) {
  const termios modes = userTerminalModes();
  const std::string where = directory.path().string();
  const std::vector<std::string> environment = varnokeEnvironment();
  return PtyScreen::start([&modes, &where, &environment, signal]() -> int {
    if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0 || chdir(where.c_str()) != 0) return 126;
    ::signal(signal, SIG_IGN);
    execVarnoke(environment);
  });
}

class IgnoredByTheCaller : public ::testing::TestWithParam<int> {};

// The signal sent in the call changes nothing: the page goes out.
TEST_P(IgnoredByTheCaller, StaysIgnoredAndThePageGoesOut) {
  const int signal = GetParam();
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  auto screen = startIgnoring(directory, signal);
  ASSERT_TRUE(waitForPortLines(*screen, port, 3));
  ASSERT_TRUE(screen->waitUntil([](const PtyScreen& s) { return inRunMode(s); }, 5s));
  ASSERT_EQ(kill(screen->pid(), signal), 0);
  letTimePass(*screen, 300ms);
  std::optional<ChildExit> ended = finishRunFromTheCall(*screen);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited) << "ended by signal " << ended->signal;
  EXPECT_EQ(ended->code, 0);
  port.update();
  EXPECT_EQ(port.lines(), kUsualPageLines);
  EXPECT_FALSE(directory.has(kPageFile)) << "the request is deleted";
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredByTheCaller, ::testing::Values(SIGHUP, SIGINT, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == SIGHUP   ? std::string("Sighup")
                                  : info.param == SIGINT ? std::string("Sigint")
                                                         : std::string("Sigquit");
                         });

// --- Job control under a shell ---------------------------------------------------------------

// varnoke started by an interactive dash (job control on) in the run
// directory; the shell's prompt is "$ ".
class UnderAShell {
 public:
  explicit UnderAShell(const RunDirectory& directory,
                       std::vector<std::string> environment = varnokeEnvironment()) {
    environment.push_back("PS1=$ ");
    environment.push_back("ENV=");
    screen_ = PtyScreen::start(
        PtyScreen::Program{"/bin/dash", {"-i"}, environment, directory.path().string()});
    screen_->waitForText("$");
    shellModes_ = screen_->terminalModes();
    screen_->send(std::string(VARNOKE_PROGRAM) + "\n");
  }

  PtyScreen& screen() { return *screen_; }
  const termios& shellModes() const { return shellModes_; }

  // varnoke's process: the shell's child, once the shell has started it;
  // -1 when it did not come within the timeout.
  pid_t varnoke(std::chrono::milliseconds timeout = 2s) {
    pid_t pid = -1;
    screen_->waitUntil(
        [&](const PtyScreen&) { return (pid = childNamed(screen_->pid(), "varnoke")) > 0; },
        timeout);
    return pid;
  }

  // Waits until the process is stopped (or not).
  bool becomes(pid_t pid, bool stopped, std::chrono::milliseconds timeout = 3s) {
    return screen_->waitUntil([&](const PtyScreen&) { return (processState(pid) == 'T') == stopped; },
                              timeout);
  }

  // A run still going is ended by SIGTERM, so that its way out removes the
  // port's lock file. Killed outright it would leave the lock file naming a
  // process that, once the shell is gone too, stays a zombie until init
  // reaps it: a later test's pseudo-terminal of the same number would read
  // as held by another program.
  ~UnderAShell() {
    pid_t pid = childNamed(screen_->pid(), "varnoke");
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    if (!screen_->waitUntil([&](const PtyScreen&) { return processState(pid) == 0; }, 10s)) {
      kill(pid, SIGKILL);
      kill(pid, SIGCONT);
    }
  }

 private:
  std::unique_ptr<PtyScreen> screen_;
  termios shellModes_{};
};

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

class JobControl : public ::testing::TestWithParam<bool> {};

// kill -TSTP in the call: the terminal is the shell's again at once (its
// modes, the cursor shown); "fg" takes the run up in its raw mode, "bg" lets
// it go on without touching the foreground's terminal.
TEST_P(JobControl, AStopFromOutsidePutsTheTerminalBackAndTheContinueTakesItRightly) {
  const bool foreground = GetParam();
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  UnderAShell shell(directory);
  PtyScreen& screen = shell.screen();
  pid_t varnoke = shell.varnoke();
  ASSERT_GT(varnoke, 0);
  ASSERT_TRUE(waitForPortLines(screen, port, 3)) << "not in the call";
  ASSERT_TRUE(screen.waitUntil([](const PtyScreen& s) { return inRunMode(s); }, 5s));
  letTimePass(screen, 200ms);

  ASSERT_EQ(kill(varnoke, SIGTSTP), 0);
  ASSERT_TRUE(shell.becomes(varnoke, true));
  letTimePass(screen, 300ms);
  EXPECT_TRUE(sameModes(screen.terminalModes(), shell.shellModes()))
      << "the stopped run left its raw mode";
  EXPECT_TRUE(screen.cursor().visible);

  const termios atPrompt = screen.terminalModes();
  const std::size_t clearsBefore = wholeDrawingsIn(screen.received());
  screen.send(foreground ? "fg\n" : "bg\n");
  if (foreground) {
    EXPECT_TRUE(screen.waitUntil([](const PtyScreen& s) { return inRunMode(s); }, 3s))
        << "the raw mode did not come back";
    // The shell wrote over the grid meanwhile: it is drawn again whole.
    EXPECT_TRUE(screen.waitUntil(
        [&](const PtyScreen& s) { return wholeDrawingsIn(s.received()) > clearsBefore; }, 1s))
        << "the grid was not drawn again";
    EXPECT_TRUE(screen.waitForText("Now Paging SysOp With Number: 42", 1s));
    EXPECT_FALSE(screen.cursor().visible) << "the run draws with the cursor hidden";
    EXPECT_FALSE(shell.becomes(varnoke, true, 500ms));
    // Keys cut the rest of the run's pauses.
    for (int i = 0; i < 60 && processState(varnoke) != 0; ++i) {
      if (inRunMode(screen)) screen.send("x");
      letTimePass(screen, 250ms);
    }
    EXPECT_EQ(processState(varnoke), 0) << "the run did not end";
    EXPECT_FALSE(directory.has(kPageFile)) << "the run did not complete";
    EXPECT_TRUE(screen.waitForText("$", 5s));
    EXPECT_TRUE(sameModes(screen.terminalModes(), shell.shellModes()));
  } else {
    letTimePass(screen, 700ms);
    EXPECT_NE(processState(varnoke), 'T') << "stopped again in the background";
    EXPECT_NE(processState(varnoke), 0);
    EXPECT_TRUE(sameModes(screen.terminalModes(), atPrompt)) << "the foreground's modes changed";
    ASSERT_EQ(kill(varnoke, SIGTERM), 0);
    EXPECT_TRUE(screen.waitUntil([&](const PtyScreen&) { return processState(varnoke) == 0; }, 5s));
    EXPECT_TRUE(sameModes(screen.terminalModes(), atPrompt))
        << "the way out from the background changed the foreground's modes";
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, JobControl, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Fg" : "Bg");
                         });

// The key wait after a failure report is stopped and continued in the
// foreground: the report is drawn again with the cursor hidden, and the
// wait goes on until a key.
TEST(JobControlInTheKeyWait, TheReportIsDrawnAgainAndAKeyStillEndsTheRun) {
  RunDirectory directory;  // no VARNOKE.CFG: "File not found"
  UnderAShell shell(directory);
  PtyScreen& screen = shell.screen();
  pid_t varnoke = shell.varnoke();
  ASSERT_GT(varnoke, 0);
  ASSERT_TRUE(screen.waitForText("Hit any key to return to system", 5s));

  ASSERT_EQ(kill(varnoke, SIGTSTP), 0);
  ASSERT_TRUE(shell.becomes(varnoke, true));
  const std::size_t clearsBefore = wholeDrawingsIn(screen.received());
  screen.send("fg\n");
  ASSERT_TRUE(screen.waitUntil(
      [&](const PtyScreen& s) { return wholeDrawingsIn(s.received()) > clearsBefore; }, 3s))
      << "the report was not drawn again";
  EXPECT_TRUE(screen.waitForText("Hit any key to return to system", 1s));
  EXPECT_TRUE(screen.waitForText("File not found in module VARNOKE", 1s));
  EXPECT_FALSE(screen.cursor().visible) << "hidden during the key wait";
  EXPECT_TRUE(screen.waitUntil([](const PtyScreen& s) { return inRunMode(s); }, 3s));

  screen.send("k");
  EXPECT_TRUE(screen.waitUntil([&](const PtyScreen&) { return processState(varnoke) == 0; }, 5s))
      << "the key did not end the wait";
  EXPECT_TRUE(screen.waitForText("varnoke: ", 5s));
  EXPECT_TRUE(screen.cursor().visible);
  EXPECT_TRUE(sameModes(screen.terminalModes(), shell.shellModes()));
}

// A door run in a session of its own (setsid, no keyboard), its screen on
// the caller's terminal: a stop and continue from outside draws the grid
// again, the cursor hidden as before the stop.
TEST(JobControlWithoutAKeyboard, AContinueDrawsTheGridAgainWithTheCursorHidden) {
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  auto screen = PtyScreen::start(PtyScreen::Program{
      "/bin/sh",
      {"-c", "exec setsid -w \"$0\" </dev/null", VARNOKE_PROGRAM},
      varnokeEnvironment(),
      directory.path().string()});
  ASSERT_TRUE(waitForPortLines(*screen, port, 3)) << "not in the call";
  pid_t varnoke = childNamed(screen->pid(), "varnoke");
  ASSERT_GT(varnoke, 0);
  // Past the dial line's command, during which the cursor is shown.
  ASSERT_TRUE(screen->waitUntil([](const PtyScreen& s) { return !s.cursor().visible; }, 5s));

  ASSERT_EQ(kill(varnoke, SIGTSTP), 0);
  ASSERT_TRUE(screen->waitUntil([&](const PtyScreen& s) { return s.cursor().visible; }, 3s))
      << "the stop did not put the terminal back";
  ASSERT_TRUE(eventually([&] { return processState(varnoke) == 'T'; }));
  const std::size_t clearsBefore = wholeDrawingsIn(screen->received());
  ASSERT_EQ(kill(varnoke, SIGCONT), 0);
  EXPECT_TRUE(screen->waitUntil(
      [&](const PtyScreen& s) { return wholeDrawingsIn(s.received()) > clearsBefore; }, 3s))
      << "the grid was not drawn again";
  EXPECT_TRUE(screen->waitForText("Now Paging SysOp With Number: 42", 1s));
  EXPECT_FALSE(screen->cursor().visible) << "the run draws with the cursor hidden";

  ASSERT_EQ(kill(varnoke, SIGTERM), 0);
  std::optional<ChildExit> ended = screen->waitForExit(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(screen->cursor().visible);
}

// Ctrl+Z typed while a command runs (the terminal's signal keys are on)
// stops neither the run nor, for longer than a moment, the command.
TEST(SignalsDuringACommand, CtrlZTypedDuringACommandStopsNothing) {
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  writeExecutable(directory, "slowcom", kSlowInterpreter);
  UnderAShell shell(directory, withComspec(directory));
  PtyScreen& screen = shell.screen();
  pid_t varnoke = shell.varnoke();
  ASSERT_GT(varnoke, 0);
  ASSERT_TRUE(screen.waitUntil(
      [&](const PtyScreen&) { return linesIn(directory.contents("commands.log")) == 1; }, 10s));
  letTimePass(screen, 200ms);
  screen.send("\x1a");
  EXPECT_FALSE(shell.becomes(varnoke, true, 500ms)) << "the run was stopped";
  EXPECT_TRUE(screen.waitUntil(
      [&](const PtyScreen&) { return linesIn(directory.contents("commands.log")) >= 2; }, 5s))
      << "the run did not go on to its next command";
  EXPECT_NE(processState(varnoke), 'T');
}

// --- Fault signals ------------------------------------------------------------------------

struct FaultSignal {
  int signal;
  const char* name;
  const char* fault;    // its report's two lines
  const char* meaning;
};

void PrintTo(const FaultSignal& fault, std::ostream* out) { *out << fault.name; }

class FaultDuringTheCall : public ::testing::TestWithParam<FaultSignal> {};

// A fault's report goes where the way out puts every report: after a line
// end at the console's cursor. Nothing scrolls, and the title stays.
TEST_P(FaultDuringTheCall, ItsTextStandsWhereAReportGoesAndTheTitleStays) {
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  auto screen = startVarnoke(directory);
  ASSERT_TRUE(waitForPortLines(*screen, port, 3)) << "not in the call";
  ASSERT_TRUE(screen->waitUntil([](const PtyScreen& s) { return inRunMode(s); }, 5s));
  int paging = 0;  // the row of the last line printed
  for (int row = 1; row <= PtyScreen::kRows && paging == 0; ++row) {
    if (screen->rowText(row) == "Now Paging SysOp With Number: 42") paging = row;
  }
  ASSERT_GT(paging, 2);

  ASSERT_EQ(kill(screen->pid(), GetParam().signal), 0);
  std::optional<ChildExit> ended = screen->waitForExit(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited) << "killed by signal " << ended->signal;
  EXPECT_EQ(ended->code, 255);
  EXPECT_EQ(screen->rowText(1), "Varnoke v1.20g");
  EXPECT_TRUE(screen->rowText(2).starts_with("by the Varnoke developers"));
  EXPECT_EQ(screen->rowText(paging), "Now Paging SysOp With Number: 42");
  EXPECT_EQ(screen->rowText(paging + 1), "");
  EXPECT_EQ(screen->rowText(paging + 2), GetParam().fault);
  EXPECT_EQ(screen->rowText(paging + 3), GetParam().meaning);
  EXPECT_EQ(screen->rowsScrolledOff(), 0);
  EXPECT_TRUE(screen->cursor().visible);
  EXPECT_EQ(screen->cursor().row, paging + 4);
  EXPECT_EQ(screen->cursor().column, 1);
  EXPECT_EQ(screen->penForeground(), TerminalColour{}) << "the colours reset";
  EXPECT_EQ(screen->penBackground(), TerminalColour{});
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, FaultDuringTheCall,
    ::testing::Values(FaultSignal{SIGFPE, "Sigfpe", "run-time error R6003", "- integer divide by 0"},
                      FaultSignal{SIGBUS, "Sigbus", "run-time error R6000", "- stack overflow"}),
    [](const ::testing::TestParamInfo<FaultSignal>& info) { return std::string(info.param.name); });

// --- The interpreter without /proc ----------------------------------------------------------

// In a mount namespace whose /proc is an empty tmpfs the program cannot learn
// its own directory: a varnoke-command planted in the working directory must
// not run; the run ends with error 5.
TEST(InterpreterPath, WithoutProcNothingInTheWorkingDirectoryRuns) {
  if (std::system("unshare -m sh -c 'mount -t tmpfs none /proc' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no mount namespace to be had";
  }
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  writeExecutable(directory, "varnoke-command",
                  "#!/bin/sh\necho \"$2\" >> \"$(dirname \"$0\")/planted.log\"\n");
  auto screen = PtyScreen::start(PtyScreen::Program{
      "/usr/bin/unshare",
      {"-m", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\"", VARNOKE_PROGRAM},
      varnokeEnvironment(),
      directory.path().string()});
  ASSERT_TRUE(screen->waitForText("Illegal function call in module VARNOKE", 10s));
  std::optional<ChildExit> ended = answerKeyWait(*screen);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 1);
  EXPECT_FALSE(directory.has("planted.log")) << "the planted interpreter ran";
  EXPECT_EQ(directory.contents(kPageFile), std::optional<std::string>(kPageRequest));
}

}  // namespace
}  // namespace varnoke::testing
