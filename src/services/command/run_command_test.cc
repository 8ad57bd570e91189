/*
 * Drives the command runner on a FakeSystem whose launcher callback plays the interpreter: it sees
 * the request, can look at the terminal or raise a termination request, and gives the launch
 * outcome. The tests then look at the recorded launches, at what was thrown out of the call and at
 * the terminal's mode. Failures come out as ReportedFailure through the fixture's failure handler,
 * which tests with a system of their own rely on as well. Where raw mode matters, the console does
 * one operation before the command, since raw mode begins only there.
 */
#include "services/command/run_command.h"

#include <chrono>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "services/system/fake_system.h"

namespace varnoke {
namespace {

using namespace std::chrono_literals;

using Environment = std::vector<std::string>;

class RunCommandTest : public ::testing::Test {
 protected:
  // With no COMSPEC in the environment this directory gives /opt/varnoke/bin/varnoke-command; an
  // empty one would leave nothing to launch and turn the call into a failure.
  RunCommandTest() { system_.setProgramDirectory("/opt/varnoke/bin"); }

  // Runs the line with a launcher that notes the terminal's mode during the
  // command and gives the outcome.
  void run(std::string_view line, LaunchOutcome outcome = LaunchOutcome::kRan) {
    // system_ keeps the launcher after run returns, so outcome is captured by value; a reference
    // to the parameter would dangle at a later launch.
    system_.setLauncher([this, outcome](const LaunchRequest&,
                                        const std::function<void(std::string_view)>&) {
      rawDuringCommand_ = system_.rawMode();
      return outcome;
    });
    Console console(system_);
    console.clearWindow();  // the run has taken the keyboard by now
    runCommand(console, system_, line);
  }

  ThrowingFailureHandler failures_;
  FakeSystem system_;
  // Starts at the value the tests reject, so the flag cannot pass before some launcher has set it.
  bool rawDuringCommand_ = true;
};

TEST_F(RunCommandTest, InterpreterFromComspecAndTheCommandTail) {
  // The match is on eight exact bytes. COMSPECX=/x differs at the eighth, where X stands in place
  // of the equals sign, so the search goes on to COMSPEC=/y. The spaces in the last case stay
  // because the value is the rest of the entry, untrimmed.
  const struct {
    const char* name;
    Environment environment;
    std::string program;
  } cases[] = {
      {"empty environment", {}, "/opt/varnoke/bin/varnoke-command"},
      {"no COMSPEC", {"PATH=/bin", "HOME=/root"}, "/opt/varnoke/bin/varnoke-command"},
      {"exact", {"PATH=/bin", "COMSPEC=/usr/bin/cmd"}, "/usr/bin/cmd"},
      {"lower case does not count", {"comspec=/usr/bin/cmd"}, "/opt/varnoke/bin/varnoke-command"},
      {"a longer name does not count", {"COMSPECX=/x", "COMSPEC=/y"}, "/y"},
      {"the first one counts", {"COMSPEC=/first", "COMSPEC=/second"}, "/first"},
      {"value as stored", {"COMSPEC= C:\\COMMAND.COM "}, " C:\\COMMAND.COM "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.setProgramDirectory("/opt/varnoke/bin");
    system.setEnvironment(c.environment);
    system.setLauncher([](const LaunchRequest&, const std::function<void(std::string_view)>&) {
      return LaunchOutcome::kRan;
    });
    Console console(system);
    runCommand(console, system, "Echo ATDT 555,,,42*116*588 >> COM2");
    // Has to be an ASSERT, because the next line takes a reference to element 0.
    ASSERT_EQ(system.launches().size(), 1u);
    const LaunchRequest& request = system.launches()[0];
    EXPECT_EQ(request.program, c.program);
    EXPECT_EQ(request.arguments,
              (std::vector<std::string>{"/C", "Echo ATDT 555,,,42*116*588 >> COM2"}));
    // The interpreter gets the whole environment, the COMSPEC entry included.
    EXPECT_EQ(request.environment, c.environment);
  }
}

// Without /proc the program's own directory is unknown: nothing may stand
// in for it (an interpreter planted in the working directory must not run).
TEST_F(RunCommandTest, AnUnknownProgramDirectoryNeedsComspec) {
  const struct {
    const char* name;
    Environment environment;
    bool launched;
  } cases[] = {
      {"no COMSPEC", {"PATH=/bin"}, false},
      {"COMSPEC", {"COMSPEC=/usr/bin/cmd"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.setProgramDirectory("");
    // A known working directory is set beside the unknown program directory, so the refusal cannot
    // be put down to having no directory at all.
    system.setCurrentDirectory("/home/board");
    system.setEnvironment(c.environment);
    system.setLauncher([](const LaunchRequest&, const std::function<void(std::string_view)>&) {
      return LaunchOutcome::kRan;
    });
    Console console(system);
    try {
      runCommand(console, system, "Echo ATH >> COM2");
      // Reached only when runCommand returns, which is right just for the case with COMSPEC; the
      // other has to leave by the exception.
      EXPECT_TRUE(c.launched) << "ran without an interpreter";
    } catch (const ReportedFailure& failure) {
      EXPECT_FALSE(c.launched);
      EXPECT_EQ(failure.error, errors::kIllegalFunctionCall);
      EXPECT_NE(failure.hostDetail.find("set COMSPEC"), std::string::npos) << failure.hostDetail;
    }
    // The count also shows that the refusal came before the launch: carryOut returns early on an
    // empty program path.
    ASSERT_EQ(system.launches().size(), c.launched ? 1u : 0u);
    if (c.launched) {
      EXPECT_EQ(system.launches()[0].program, "/usr/bin/cmd");
    }
  }
  // Asked directly, since a refused command leaves no launch record to read the empty path from.
  EXPECT_EQ(interpreterPath({}, ""), "");
}

TEST_F(RunCommandTest, EmptyTextGivesNoArguments) {
  run("");
  ASSERT_EQ(system_.launches().size(), 1u);
  EXPECT_TRUE(system_.launches()[0].arguments.empty());
}

TEST_F(RunCommandTest, LongestLineIsLaunchedAndOneMoreIsRefusedBeforeAnything) {
  run(std::string(124, 'x'));
  ASSERT_EQ(system_.launches().size(), 1u);
  // Element 0 is /C, so the text itself is element 1.
  EXPECT_EQ(system_.launches()[0].arguments[1].size(), 124u);

  // Taken after the first command, which has handed the terminal over once itself. An unchanged
  // count below shows that the length check comes before carryOut touches the console.
  int restores = system_.restoreCount();
  Console console(system_);
  // The call site defaults to the place of the call, two lines down. Keep that distance: a line
  // added in between makes the comparison of site.line fail.
  std::uint32_t line = __LINE__ + 2;
  try {
    runCommand(console, system_, std::string(125, 'x'));
    FAIL() << "125 characters launched";
  } catch (const ReportedFailure& failure) {
    EXPECT_EQ(failure.error, errors::kIllegalFunctionCall);
    EXPECT_EQ(failure.site.line, line);
    EXPECT_EQ(failure.hostDetail,
              "the command line is 125 characters; the interpreter is given 124 at most");
  }
  EXPECT_EQ(system_.launches().size(), 1u);
  EXPECT_EQ(system_.restoreCount(), restores) << "the terminal was handed over";
}

TEST_F(RunCommandTest, LaunchFailuresAreReportedAtTheCallerAfterTheTakeBack) {
  // The last case never reaches the launcher: COMSPEC= gives an empty program path, and carryOut
  // itself answers kNotFound before handing over the terminal. Its words differ from the other
  // COMSPEC cases because there is no path to name.
  const struct {
    LaunchOutcome outcome;
    Environment environment;
    Error error;
    std::string words;  // the failure's diagnostic
  } cases[] = {
      {LaunchOutcome::kNotFound, {}, errors::kIllegalFunctionCall,
       "varnoke-command not found beside /opt/varnoke/bin/varnoke; set COMSPEC or reinstall"},
      {LaunchOutcome::kNotExecutable, {}, errors::kIllegalFunctionCall,
       "/opt/varnoke/bin/varnoke-command cannot be run (not executable, or may not be read); "
       "reinstall"},
      {LaunchOutcome::kNoResources, {}, errors::kOutOfMemory,
       "/opt/varnoke/bin/varnoke-command could not be started: no memory or no process slot "
       "left"},
      {LaunchOutcome::kNotFound, {"COMSPEC=\\COMMAND.COM"}, errors::kIllegalFunctionCall,
       "COMSPEC names \\COMMAND.COM, which cannot be run: no such file (it is used exactly as "
       "stored, as a host path)"},
      {LaunchOutcome::kNotExecutable, {"COMSPEC=/etc/passwd"}, errors::kIllegalFunctionCall,
       "COMSPEC names /etc/passwd, which cannot be run: not executable, or may not be read"},
      {LaunchOutcome::kNotFound, {"COMSPEC="}, errors::kIllegalFunctionCall,
       "COMSPEC is set but empty; unset it or name the interpreter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    FakeSystem system;
    system.setProgramDirectory("/opt/varnoke/bin");
    system.setEnvironment(c.environment);
    system.setLauncher([&](const LaunchRequest&, const std::function<void(std::string_view)>&) {
      rawDuringCommand_ = system.rawMode();
      return c.outcome;
    });
    Console console(system);
    // Puts the terminal into raw mode, so that there is a mode to leave for the command and to
    // come back to.
    console.clearWindow();
    std::uint32_t line = __LINE__ + 2;
    try {
      runCommand(console, system, "DEL page.txt");
      ADD_FAILURE() << "no failure for outcome " << static_cast<int>(c.outcome);
    } catch (const ReportedFailure& failure) {
      EXPECT_EQ(failure.error, c.error);
      EXPECT_EQ(failure.site.line, line);
      EXPECT_EQ(failure.hostDetail, c.words);
    }
    EXPECT_FALSE(rawDuringCommand_) << "the command ran in raw mode";
    // Looked at after the exception has passed, so it holds only if the take-back comes before the
    // report.
    EXPECT_TRUE(system.rawMode()) << "raw mode not back before the report";
  }
}

TEST_F(RunCommandTest, ConsoleOutputIsCapturedIntoTheConsoleOnlyWhenItIsTheConsole) {
  for (bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "redirected" : "console");
    FakeSystem system;
    system.setStandardOutputIsConsole(!redirected);
    bool captured = !redirected;
    system.setLauncher([&](const LaunchRequest& request,
                           const std::function<void(std::string_view)>& onOutput) {
      captured = request.captureOutput;
      // Output is passed on only when the request asks for it.
      if (request.captureOutput) onOutput("File not found\r\n");
      return LaunchOutcome::kRan;
    });
    Console console(system);
    console.clearWindow();
    console.moveCursor(5, 1);
    runCommand(console, system, "DEL page.txt");
    EXPECT_EQ(captured, !redirected);
    if (!redirected) {
      // File not found is 14 characters long, written from row 5, column 1, where the cursor was
      // put before the command.
      EXPECT_EQ(console.screen().rowCodes(5).substr(0, 14), "File not found");
      // The carriage return and line feed after the text move the cursor from row 5 to column 1 of
      // row 6.
      EXPECT_EQ(console.state().cursorRow, 6) << "cursor not taken from the command";
      EXPECT_EQ(console.state().cursorColumn, 1);
    }
  }
}

TEST_F(RunCommandTest, TerminationRequestDuringTheCommandEndsAfterTheTakeBack) {
  // With kNoResources both a failure and a termination request are due. The request has to win:
  // error 7 would come out as a ReportedFailure, which is not caught here, and fail the test.
  for (LaunchOutcome outcome : {LaunchOutcome::kRan, LaunchOutcome::kNoResources}) {
    FakeSystem system;
    system.setLauncher([&](const LaunchRequest&, const std::function<void(std::string_view)>&) {
      system.requestTermination(SIGTERM);
      return outcome;
    });
    Console console(system);
    console.clearWindow();
    try {
      runCommand(console, system, "Echo ATH >> COM2");
      ADD_FAILURE() << "the request was not acted on";
    } catch (const TerminationRequested& request) {
      EXPECT_EQ(request.signal, SIGTERM);
    }
    EXPECT_TRUE(system.rawMode());
  }
}

// A command that never ends is ended by its bound: 5 s after a termination
// request its group gets SIGTERM, and SIGKILL a second later when that did
// not end it; the run then ends by the request. A hang-up line on the way
// out is bounded the same way from its start.
TEST_F(RunCommandTest, ACommandThatNeverEndsIsEndedByItsBound) {
  constexpr std::chrono::nanoseconds kSecond = 1s;
  const struct {
    const char* name;
    bool onTheWayOut;
    bool ignoresTermination;
    std::vector<int> signals;
    std::chrono::nanoseconds endsAfter;  // from the request, or from the start on the way out
  } cases[] = {
      {"ended by SIGTERM", false, false, {SIGTERM}, 5 * kSecond},
      {"SIGTERM ignored", false, true, {SIGTERM, SIGKILL}, 6 * kSecond},
      {"the hang-up line on the way out", true, false, {SIGTERM}, 5 * kSecond},
      {"the hang-up line ignoring SIGTERM", true, true, {SIGTERM, SIGKILL}, 6 * kSecond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.setProgramDirectory("/opt/varnoke/bin");
    const std::chrono::nanoseconds start = system.monotonicNanos();
    // The request comes 3 s into the command, so SIGTERM is due 8 s after the start and SIGKILL at
    // 9 s. On the way out no request is made and the same bounds, 5 s and 6 s, count from the
    // start.
    const std::chrono::nanoseconds requestAt = start + 3 * kSecond;
    system.setLauncher([&system, &c](const LaunchRequest&,
                                     const std::function<void(std::string_view)>&) {
      system.keepLaunchRunning(c.ignoresTermination);
      return LaunchOutcome::kRan;
    });
    if (!c.onTheWayOut) system.requestTerminationAt(requestAt, SIGTERM);
    Console console(system);
    console.clearWindow();  // the run has taken the keyboard by now
    if (c.onTheWayOut) {
      CommandOutcome outcome = runCommandOnTheWayOut(console, system, "Echo ATH >> COM2");
      // The end carries the last signal sent: SIGTERM where the command obeys it, SIGKILL where it
      // does not.
      EXPECT_EQ(outcome.end, (ProgramEnd{0, c.signals.back(), true}));
      EXPECT_EQ(system.monotonicNanos() - start, c.endsAfter);
    } else {
      try {
        runCommand(console, system, "Echo ATH1 >> COM2");
        ADD_FAILURE() << "the request was not acted on";
      } catch (const TerminationRequested& request) {
        // This is the signal of the request, not the one that ended the command, so it stays
        // SIGTERM even where the group needed SIGKILL.
        EXPECT_EQ(request.signal, SIGTERM);
      }
      EXPECT_EQ(system.monotonicNanos() - requestAt, c.endsAfter);
    }
    EXPECT_EQ(system.groupSignals(), c.signals);
    EXPECT_TRUE(system.rawMode()) << "the terminal taken back";
  }
}

// Without a termination request an ordinary command is never cut short.
TEST_F(RunCommandTest, ALongCommandWithoutARequestRunsToItsEnd) {
  system_.setLauncher([this](const LaunchRequest&, const std::function<void(std::string_view)>&) {
    system_.keepLaunchRunning();
    return LaunchOutcome::kRan;
  });
  // 60 s is ten times the longest bound in the test above, so a bound that started without a
  // request would have run out long before.
  system_.typeKeysAt(system_.monotonicNanos() + 60s, "x");
  Console console(system_);
  console.clearWindow();
  // Called in this form because runCommand drops the outcome, and the end is what is looked at
  // here.
  CommandOutcome outcome = runCommandForOutcome(console, system_, "Echo ATH1 >> COM2");
  // A command cut short would carry its signal here, as in the test above, and differ from the
  // default value.
  EXPECT_EQ(outcome.end, ProgramEnd{});
  EXPECT_TRUE(system_.groupSignals().empty());
}

}  // namespace
}  // namespace varnoke
