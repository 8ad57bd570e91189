// The failure report, the key wait and the ways out of the program, on a
// real terminal: the real PosixSystem, Console and ProgramExit in a child
// process on a pseudo-terminal, read back through libvterm.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

#include "program/start_up.h"
#include "services/failure/location.h"
#include "services/system/posix_system.h"
#include "support/paging_run.h"
#include "support/processes.h"
#include "support/pty_screen.h"
#include "support/terminal_modes.h"

namespace varnoke {
namespace {

using namespace std::chrono_literals;
using testing::ChildExit;
using testing::PtyScreen;
using testing::expectModesAsFound;
using testing::letTimePass;
using testing::showsText;

// The call whose failure every scenario reports, and the line it prints.
CallSite failingCall() { return CallSite::current(); }

std::string reportLine() {
  ReportLocation location = locationOf(failingCall());
  char text[64];
  std::snprintf(text, sizeof text, "File not found in module VARNOKE  at address %04X:%04X",
                unsigned{location.segment}, unsigned{location.offset});
  return text;
}

// The program's start-up and a run of a few lines in the child: the run
// prints, pauses for a second (a key ends the pause early) and then fails
// with error 53.
int runThatFails() {
  PosixSystem system;
  startProgram(system, [](RunContext& run) {
    run.console.clearWindow();
    run.console.printLine("Looking up configuration file...");
    run.console.pauseSeconds(1);
    reportFailure(errors::kFileNotFound, failingCall());
  });
}

TEST(FailureOnATerminal, ReportAtTheCursorThenTheKeyWaitThenTheTerminalAsFound) {
  auto screen = PtyScreen::start(runThatFails);
  ASSERT_TRUE(screen->waitForText("Looking up configuration file..."));
  letTimePass(*screen, 50ms);
  screen->send("a");  // before the prompt: ends the pause, then is discarded
  ASSERT_TRUE(screen->waitForText("Hit any key to return to system"));

  EXPECT_EQ(screen->rowText(1), "Looking up configuration file...");
  EXPECT_EQ(screen->rowText(2), "");
  EXPECT_EQ(screen->rowText(3), reportLine());
  EXPECT_EQ(screen->rowText(4), "");
  EXPECT_EQ(screen->rowText(5), "Hit any key to return to system");
  EXPECT_FALSE(screen->cursor().visible) << "hidden during the report and the wait";

  // Well past the delay the key typed early has not ended the wait: the
  // key typed now does, and is read.
  letTimePass(*screen, 500ms);
  EXPECT_FALSE(screen->cursor().visible) << "the wait ended before the key";
  screen->send("k");
  std::optional<ChildExit> ended = screen->waitForExit();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 1);
  // 'k' was read by the wait, not echoed by the shell's terminal; the plain
  // words on the standard error stand where the shell's prompt follows.
  EXPECT_EQ(screen->rowText(6), "varnoke: File not found");
  EXPECT_EQ(screen->rowText(5), "Hit any key to return to system") << "the key not echoed";

  expectModesAsFound(screen->terminalModes());
  EXPECT_TRUE(screen->cursor().visible);
  EXPECT_EQ(screen->cursor().row, 7);
  EXPECT_EQ(screen->cursor().column, 1);
}

// A terminal that stops taking output before the report is given up on: the
// report and the key wait stay in memory. Taking output again by the end,
// it gets its colours and cursor back; still stalled, it holds up the way
// out by a bounded time only.
TEST(FailureOnATerminal, AStalledTerminalIsPutBackAtTheEndWhenItTakesOutputAgain) {
  for (bool resumed : {true, false}) {
    SCOPED_TRACE(resumed ? "output resumed before the key" : "output still stopped");
    auto screen = PtyScreen::start([]() -> int {
      PosixSystem system;
      startProgram(system, [](RunContext& run) {
        run.console.clearWindow();
        run.console.setColors(12, 0);
        run.console.printLine("Looking up configuration file...");
        run.console.pauseSeconds(30);
        reportFailure(errors::kFileNotFound, failingCall());
      });
    });
    ASSERT_TRUE(screen->waitForText("Looking up configuration file..."));
    ASSERT_FALSE(screen->cursor().visible);
    // Asleep in the pause, whose baseline is taken: a key now ends it.
    ASSERT_TRUE(screen->waitUntil(
        [](const PtyScreen& s) { return testing::processState(s.pid()) == 'S'; }));
    screen->stopOutput();
    screen->send("a");  // ends the pause, and stays queued
    ASSERT_TRUE(screen->waitUntil([](const PtyScreen& s) { return s.queuedInput() == 1; }));
    // The key wait discards it once the report has found the terminal
    // stalled and given it up.
    ASSERT_TRUE(screen->waitUntil([](const PtyScreen& s) { return s.queuedInput() == 0; }, 5s));
    if (resumed) screen->resumeOutput();
    screen->send("k");
    std::optional<ChildExit> ended = screen->waitForExit(6s);
    ASSERT_TRUE(ended.has_value()) << "the way out hung on the stalled terminal";
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(ended->code, 1);
    if (!resumed) {
      screen->resumeOutput();
      letTimePass(*screen, 100ms);
    }
    EXPECT_FALSE(showsText(*screen, "Hit any key")) << "the report was drawn after all";
    expectModesAsFound(screen->terminalModes());
    if (resumed) {
      EXPECT_TRUE(screen->cursor().visible);
      EXPECT_EQ(screen->penForeground(), testing::TerminalColour{}) << "the run's colours left set";
      EXPECT_EQ(screen->penBackground(), testing::TerminalColour{});
      EXPECT_TRUE(showsText(*screen, "varnoke: File not found"));
    }
  }
}

TEST(FailureOnATerminal, RedirectionLeavesNoKeyWait) {
  struct Case {
    const char* name;
    const char* redirectedStream;  // "stdout" or "stdin"
  };
  for (const Case& c : {Case{"standard output to a file", "stdout"},
                        Case{"standard input alone", "stdin"}}) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("varnoke-failure-e2e-" + std::to_string(getpid()) + ".out");
    const bool output = std::string(c.redirectedStream) == "stdout";
    auto screen = PtyScreen::start([&file, output]() -> int {
      if (output) {
        int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(target, STDOUT_FILENO);
      } else {
        dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
      }
      PosixSystem system;
      startProgram(system, [](RunContext& run) {
        run.console.printLine("Initializing...");
        reportFailure(errors::kFileNotFound, failingCall());
      });
    });

    std::optional<ChildExit> ended = screen->waitForExit(3s);  // no key is ever sent
    ASSERT_TRUE(ended.has_value()) << "it waited for a key";
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(ended->code, 1);
    EXPECT_EQ(screen->received().find("Hit any key"), std::string::npos);
    if (output) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream contents;
      contents << in.rdbuf();
      EXPECT_EQ(contents.str(), "Initializing...\r\n\r\n" + reportLine() + "\r\n");
      EXPECT_EQ(screen->received().find("in module VARNOKE"), std::string::npos)
          << "the display shows none of the report";
      std::filesystem::remove(file);
    } else {
      EXPECT_EQ(screen->rowText(1), "Initializing...");
      EXPECT_EQ(screen->rowText(3), reportLine());
    }
    expectModesAsFound(screen->terminalModes());
    EXPECT_TRUE(screen->cursor().visible);
  }
}

TEST(FailureOnATerminal, SigtermDuringAPauseRunsTheActionAndEndsByTheSignal) {
  auto screen = PtyScreen::start([]() -> int {
    PosixSystem system;
    startProgram(system, [](RunContext& run) {
      run.console.clearWindow();
      run.console.printLine("Now Paging SysOp With Number: 5551234");
      run.exit.setExitAction([&run] {
        run.console.printLine("Hanging up");
        return std::string("hung up");
      });
      run.console.pauseSeconds(30);
      run.exit.endRun();
    });
  });
  ASSERT_TRUE(screen->waitForText("Now Paging SysOp"));
  letTimePass(*screen, 100ms);
  ASSERT_EQ(kill(screen->pid(), SIGTERM), 0);

  std::optional<ChildExit> ended = screen->waitForExit(3s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_FALSE(ended->exited);
  EXPECT_EQ(ended->signal, SIGTERM);
  EXPECT_EQ(screen->rowText(2), "Hanging up") << "the action ran before the end";
  expectModesAsFound(screen->terminalModes());
  EXPECT_TRUE(screen->cursor().visible);
  EXPECT_EQ(screen->cursor().row, 3);
}

}  // namespace
}  // namespace varnoke
