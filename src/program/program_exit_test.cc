/*
 * Drives each way out of the process on a FakeSystem and looks at what is left behind: exit code
 * or signal, standard output and error, the display, the system log, unread keys and the clock.
 * The fake system ends the process by throwing ProcessEnded, which `endOf` catches, so the objects
 * can still be examined afterwards. `Program` ties the fake system, the console and the exit
 * together; building it installs the exit as the failure handler, which is how the free functions
 * reportFailure and endOnTerminationRequest reach it. An exit can begin just once per `Program`,
 * so each case builds a new one.
 */
#include "program/program_exit.h"

#include <chrono>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "services/failure/location.h"
#include "services/system/fake_system.h"

namespace varnoke {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kStart = FakeSystem::kClockStart;
constexpr std::chrono::nanoseconds kMilli = 1ms;
constexpr std::chrono::nanoseconds kSecond = 1'000 * kMilli;

// A failing call somewhere in the run, and its location as the report
// writes it.
const CallSite kSite{"/home/sysop/varnoke/src/paging/run.cc", 0xA5};

// The segment is worked out from "paging/run.cc" although the call site holds a longer path, so
// the report must not depend on the directory the program was built in. The offset 00A5 is the
// call site's line in hexadecimal and has to change along with it.
std::string locationText() {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:00A5", unsigned{segmentOf("paging/run.cc")});
  return text;
}

// The full form, byte for byte: a line end before and after, and two blanks behind the module
// name.
std::string fullReport(std::string_view message) {
  return "\r\n" + std::string(message) + " in module VARNOKE  at address " + locationText() +
         "\r\n";
}

// A screen row holding the text, blanks after it.
std::string row(std::string text) {
  // Padding to the full width makes a comparison cover the whole row, so stray characters to the
  // right of the text fail the test too.
  text.resize(kScreenColumns, ' ');
  return text;
}

// How the process ended; fails the test when it did not end.
ProcessEnded endOf(const std::function<void()>& step) {
  // Other exceptions pass through, so one that escaped from the exit code by mistake shows up as a
  // test failure and not as an end of the process.
  try {
    step();
  } catch (const ProcessEnded& ended) {
    return ended;
  }
  ADD_FAILURE() << "the process did not end";
  // ADD_FAILURE does not leave the function, so a value is still needed; -1 matches no exit code
  // or signal expected here.
  return ProcessEnded{-1, -1};
}

// The console and the exit of a program on a FakeSystem, whose standard
// streams are set before either looks at them.
struct Program {
  // The streams are set inside the console's initializer because the console and the exit both ask
  // about redirection while they are constructed. Setting them in the constructor's body would
  // come too late.
  explicit Program(bool outputIsConsole = true, bool inputIsConsole = true,
                   std::vector<std::string> environment = {})
      : console(streams(system, outputIsConsole, inputIsConsole, std::move(environment))),
        exit(system, console) {}
  // Static, since it runs while `console` and `exit` do not exist yet; it works on its arguments
  // alone and hands the system back for the console's constructor.
  static FakeSystem& streams(FakeSystem& system, bool outputIsConsole, bool inputIsConsole,
                             std::vector<std::string> environment) {
    system.setStandardOutputIsConsole(outputIsConsole);
    system.setStandardInputIsConsole(inputIsConsole);
    system.setEnvironment(std::move(environment));
    return system;
  }
  // The keys scripted for later that are still unread once the clock has
  // passed them.
  std::string keysLeftAfterwards() {
    // Ten seconds is later than any key scripted in these tests, so a key that nobody read is
    // certain to have arrived and to be counted.
    system.advanceClock(10 * kSecond);
    return system.unreadKeys();
  }
  // Looks at one row at a time, so a text that wraps onto the next row is not found; search for a
  // part that fits.
  bool screenShows(std::string_view text) const {
    for (int row = 1; row <= kScreenRows; ++row) {
      if (console.screen().rowCodes(row).find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The order of these three matters. The console is built on the system and the exit on both; in
  // destruction the exit goes first and takes its listener off a console that still exists.
  FakeSystem system;
  Console console;
  ProgramExit exit;
};

TEST(ProgramExitReport, ExactBytesIntoARedirectedStandardOutput) {
  // `fail` is given the exit because a low-level fault is reported on it directly, whereas a
  // failure finds it through the installed handler.
  struct Case {
    std::function<void(ProgramExit&)> fail;
    std::string bytes;
    int exitCode;
  };
  // The inner lambda copies the error number, as it is called long after this one has returned.
  auto report = [](Error error) {
    return [error](ProgramExit&) { reportFailure(error, kSite); };
  };
  auto fault = [](LowLevelFault fault) {
    return [fault](ProgramExit& exit) { exit.reportLowLevelFault(fault); };
  };
  // Codes 1, 8 and 100 have no message of their own and share "Unprintable error". The four
  // start-up errors from kRequiresDos210 on use the short form without module and address.
  // Failures end with 1, low-level faults with 255.
  const Case cases[] = {
      {report(53), fullReport("File not found"), 1},
      {report(7), fullReport("Out of memory"), 1},
      {report(62), fullReport("Input past end of file"), 1},
      {report(75), fullReport("Path/File access error"), 1},
      {report(1), fullReport("Unprintable error"), 1},
      {report(8), fullReport("Unprintable error"), 1},
      {report(100), fullReport("Unprintable error"), 1},
      {report(errors::kStringSpaceCorrupt), fullReport("String space corrupt"), 1},
      {report(errors::kOutOfStackSpace), fullReport("Out of stack space"), 1},
      {report(errors::kRequiresDos210), "\r\nRequires DOS 2.10 or later\r\n", 1},
      {report(errors::kNoRoomForDataArea), "\r\nOut of memory\r\n", 1},
      {report(errors::kDosMemoryArenaError), "\r\nDOS memory-arena error\r\n", 1},
      {report(errors::kFarHeapCorrupt), "\r\nFar heap corrupt\r\n", 1},
      {fault(LowLevelFault::kStackOverflow), "\r\nrun-time error R6000\r\n- stack overflow\r\n",
       255},
      {fault(LowLevelFault::kFloatingPointNotLoaded),
       "\r\nrun-time error R6002\r\n- floating point not loaded\r\n", 255},
      {fault(LowLevelFault::kIntegerDivideByZero),
       "\r\nrun-time error R6003\r\n- integer divide by 0\r\n", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Program program(/*outputIsConsole=*/false);
    program.console.printLine("Initializing...");
    // Bait for a key wait that must not happen: a wait would read this key and move the clock to
    // it.
    program.system.typeKeysAt(kStart + kSecond, "k");

    ProcessEnded ended = endOf([&] { c.fail(program.exit); });

    EXPECT_EQ(ended.exitCode, c.exitCode);
    EXPECT_EQ(ended.signal, 0);
    // The whole stream is compared, so a prompt or an extra line end behind the report would fail
    // as well.
    EXPECT_EQ(program.system.standardOutputBytes(), "Initializing...\r\n" + c.bytes);
    EXPECT_EQ(program.keysLeftAfterwards(), "k") << "no key wait";
    EXPECT_FALSE(program.screenShows("in module")) << "the display shows none of it";
  }
}

// The timeline: report and prompt at 0, keys discarded at 100 ms, arrow key at 2 s, "z" at 3 s.
// "early" and "d" fall before the discarding and are lost, the arrow ends the wait, and "z" stays
// unread.
TEST(ProgramExitKeyWait, OnTheDisplayOnlyAKeyAfterThePromptEndsIt) {
  Program program;
  program.console.printLine("Looking up configuration file...");
  program.system.typeKeys("early");                             // before the report
  program.system.typeKeysAt(kStart + 50 * kMilli, "d");         // during the delay
  // Three bytes from one key press. If the wait read a single byte, "[A" would be left in front of
  // "z" below.
  program.system.typeKeysAt(kStart + 2 * kSecond, "\x1b[A");    // an arrow: one key
  program.system.typeKeysAt(kStart + 3 * kSecond, "z");

  ProcessEnded ended = endOf([] { reportFailure(53, kSite); });

  EXPECT_EQ(ended.exitCode, 1);
  // The fake clock stands at the moment the wait ended, which tells the arrow at 2 s from the keys
  // before and after it.
  EXPECT_EQ(program.system.monotonicNanos(), kStart + 2 * kSecond);
  EXPECT_EQ(program.keysLeftAfterwards(), "z");
  EXPECT_EQ(program.exit.currentError(), 53);
  // From the cursor after the last line end: a line end, the report, a line
  // end, a line end, the prompt, a line end.
  const ScreenGrid& screen = program.console.screen();
  EXPECT_EQ(screen.rowCodes(1), row("Looking up configuration file..."));
  EXPECT_EQ(screen.rowCodes(2), row(""));
  EXPECT_EQ(screen.rowCodes(3), row("File not found in module VARNOKE  at address " + locationText()));
  EXPECT_EQ(screen.rowCodes(4), row(""));
  EXPECT_EQ(screen.rowCodes(5), row("Hit any key to return to system"));
  EXPECT_EQ(screen.rowCodes(6), row(""));
  EXPECT_EQ(program.console.state().cursorRow, 6);
  EXPECT_EQ(program.console.state().cursorColumn, 1);
  EXPECT_TRUE(program.system.standardOutputBytes().empty()) << "all of it on the display";
  // Terminal and display put back: cursor shown, colours reset.
  EXPECT_FALSE(program.system.rawMode());
  // The way out puts the terminal's settings back a single time, even though a key wait came in
  // between.
  EXPECT_EQ(program.system.restoreCount(), 1);
  const std::string& display = program.system.displayBytes();
  EXPECT_NE(display.rfind("\x1b[0m"), std::string::npos);
  // The last six bytes are the sequence that shows the cursor. Anything drawn after it could hide
  // the cursor again and leave the shell without one.
  EXPECT_EQ(display.substr(display.size() - 6), "\x1b[?25h");
}

TEST(ProgramExitKeyWait, NoneWhenRedirectedOrInTheStartUpFormOrOnALowLevelFault) {
  struct Case {
    const char* name;
    bool outputIsConsole;
    bool inputIsConsole;
    std::function<void(ProgramExit&)> fail;
    std::string_view shown;  // on the display, when the output is the console
    int exitCode;
  };
  // Each case breaks a condition of the wait in commonExit: a redirected stream in the first
  // three, the report's short form in the fourth, and in the last a fault, which never allows the
  // wait.
  const Case cases[] = {
      {"input redirected", true, false, [](ProgramExit&) { reportFailure(53, kSite); },
       "File not found in module VARNOKE  at address ", 1},
      {"output redirected", false, true, [](ProgramExit&) { reportFailure(53, kSite); }, "", 1},
      {"both redirected", false, false, [](ProgramExit&) { reportFailure(53, kSite); }, "", 1},
      {"start-up form", true, true,
       [](ProgramExit&) { reportFailure(errors::kRequiresDos210, kSite); },
       "Requires DOS 2.10 or later", 1},
      {"low-level fault", true, true,
       [](ProgramExit& exit) { exit.reportLowLevelFault(LowLevelFault::kIntegerDivideByZero); },
       "run-time error R6003", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(c.outputIsConsole, c.inputIsConsole);
    program.console.printLine("Initializing...");
    program.system.typeKeysAt(kStart + kSecond, "k");

    ProcessEnded ended = endOf([&] { c.fail(program.exit); });

    EXPECT_EQ(ended.exitCode, c.exitCode);
    // The delay before the discarding of keys moves the clock by 100 ms, so an unmoved clock shows
    // that the wait was not even begun.
    EXPECT_EQ(program.system.monotonicNanos(), kStart) << "no delay";
    EXPECT_EQ(program.keysLeftAfterwards(), "k");
    EXPECT_FALSE(program.screenShows("Hit any key"));
    // With the output redirected there is no text to look for on the display.
    if (!c.shown.empty()) {
      EXPECT_TRUE(program.screenShows(c.shown));
    }
    EXPECT_FALSE(program.system.rawMode());
  }
}

TEST(ProgramExitKeyWait, ReadsWithoutEchoEvenBeforeTheConsoleTookTheKeyboard) {
  Program program;  // no console operation yet: the terminal is as found
  program.system.typeKeysAt(kStart + kSecond, "k");
  // Without this the test would prove nothing: had building the console already set raw mode, the
  // way out need not have done it.
  ASSERT_FALSE(program.system.rawMode());

  ProcessEnded ended = endOf([] { reportFailure(7, kSite); });

  EXPECT_EQ(ended.exitCode, 1);
  EXPECT_EQ(program.system.unreadKeys(), "") << "the key ended the wait";
  // FakeSystem puts settings back only when the raw mode had noted them.
  EXPECT_EQ(program.system.restoreCount(), 1) << "the key was read in raw mode";
  EXPECT_FALSE(program.system.rawMode());
}

TEST(ProgramExitKeyWait, AContinueAfterAStopDrawsTheScreenAgainAndTheWaitGoesOn) {
  Program program;
  program.console.printLine("Looking up configuration file...");
  // Falls inside the wait, which started at once and has had no key yet.
  program.system.stopAndContinueAt(kStart + kSecond);
  program.system.typeKeysAt(kStart + 2 * kSecond, "k");

  ProcessEnded ended = endOf([] { reportFailure(53, kSite); });

  EXPECT_EQ(ended.exitCode, 1);
  // The time is 2 s and not 1 s, so the stop did not count as a key.
  EXPECT_EQ(program.system.monotonicNanos(), kStart + 2 * kSecond) << "the key ended the wait";
  const std::string& display = program.system.displayBytes();
  const std::size_t redraw = display.rfind("\x1b[?25l\x1b[0m\x1b[2J");
  ASSERT_NE(redraw, std::string::npos);
  // The last and the first place of the clearing sequence differ, so the screen was drawn in full
  // at least twice.
  EXPECT_NE(redraw, display.find("\x1b[?25l\x1b[0m\x1b[2J")) << "drawn again after the first";
  // Searched from the redraw on: the prompt has to be part of the grid that is drawn again, or the
  // user would wait at a screen that asks for nothing.
  EXPECT_NE(display.find("Hit any key to return to system", redraw), std::string::npos);
  EXPECT_EQ(display.substr(display.size() - 6), "\x1b[?25h") << "shown at the end";
}

TEST(ProgramExitEndRun, WritesNothingAndEndsWithZero) {
  for (bool outputIsConsole : {true, false}) {
    SCOPED_TRACE(outputIsConsole ? "on the console" : "output redirected");
    Program program(outputIsConsole);
    int closes = 0;
    program.exit.setFileCloser([&] { ++closes; });
    program.console.printLine("Returing to system...");
    // Copies, not references, because the screen and the stream are compared after the exit has
    // had its chance to change them.
    const std::string screenBefore = program.console.screen().rowCodes(1);
    const std::string outputBefore = program.system.standardOutputBytes();
    program.system.typeKeysAt(kStart + kSecond, "k");

    ProcessEnded ended = endOf([&] { program.exit.endRun(); });

    EXPECT_EQ(ended.exitCode, 0);
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(program.exit.currentError(), 0);
    // A file closer must run at the normal end too, and a single time.
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(program.system.standardOutputBytes(), outputBefore);
    EXPECT_EQ(program.console.screen().rowCodes(1), screenBefore);
    EXPECT_EQ(program.keysLeftAfterwards(), "k");
    EXPECT_FALSE(program.system.rawMode());
  }
}

TEST(ProgramExitTermination, TheExitActionFirstThenEndsByTheSignal) {
  Program program;
  std::vector<std::string> log;
  // Printing makes the console take the terminal into raw mode, which the exit action below then
  // looks for.
  program.console.printLine("Now Paging SysOp With Number: ");
  program.exit.setFileCloser([&] { log.push_back("close"); });
  program.exit.setExitAction([&] {
    // Records the terminal's state at the moment of the action. It must still be raw, as the
    // display and the settings are put back in `finish`, after the action and the closing of
    // files.
    log.push_back(program.system.rawMode() ? "hang up, terminal still raw" : "hang up");
    return std::string("hung up");
  });

  ProcessEnded ended = endOf([] { endOnTerminationRequest(SIGTERM); });

  EXPECT_EQ(ended.signal, SIGTERM);
  EXPECT_EQ(log, (std::vector<std::string>{"hang up, terminal still raw", "close"}));
  EXPECT_FALSE(program.system.rawMode());
  const std::string& display = program.system.displayBytes();
  EXPECT_EQ(display.substr(display.size() - 6), "\x1b[?25h");
  EXPECT_TRUE(program.system.standardOutputBytes().empty());
}

// What the exit action could not do is said on the standard error after
// the terminal is put back; an action that did its work says nothing there.
TEST(ProgramExitTermination, WordsOfTheExitActionFollowTheSignalEnd) {
  for (bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "the hang-up could not be sent" : "hung up");
    Program program;
    program.exit.setExitAction([&] {
      // Set from inside the action, when its outcome is known. The words are read later, in
      // `finish`, so they still take effect; when none are set, nothing is written.
      if (failed) program.exit.setSignalEndWords("the hang-up line could not be sent");
      return std::string(failed ? "not sent" : "sent");
    });
    ProcessEnded ended = endOf([] { endOnTerminationRequest(SIGTERM); });
    EXPECT_EQ(ended.signal, SIGTERM);
    EXPECT_EQ(program.system.standardErrorBytes(),
              failed ? "varnoke: ended by signal 15 (Terminated); the hang-up line could not be "
                       "sent\n"
                     : "");
  }
}

TEST(ProgramExitTermination, AClearedActionIsNotRun) {
  Program program;
  bool ran = false;
  // The flag shows whether the action ran; the signal end alone would look the same either way.
  program.exit.setExitAction([&] {
    ran = true;
    return std::string();
  });
  program.exit.clearExitAction();

  ProcessEnded ended = endOf([] { endOnTerminationRequest(SIGHUP); });

  EXPECT_EQ(ended.signal, SIGHUP);
  EXPECT_FALSE(ran);
}

TEST(ProgramExitReentry, AFailureOrRequestOnTheWayOutEndsTheProcessOnce) {
  // `arrange` plants a second failure or request on the way out, and `leave` starts that way out.
  // `calls` proves that the planted one was reached, and reached once.
  struct Case {
    const char* name;
    std::function<void(Program&, int& calls)> arrange;
    std::function<void(Program&)> leave;
    ProcessEnded expected;
    std::string output;  // the standard output is redirected
  };
  // Inside the exit action the second event throws and ends just the action. While the files are
  // being closed it goes straight to `finish`, without a second report.
  const Case cases[] = {
      {"failure in the termination action",
       [](Program& p, int& calls) {
         // The return type is spelled out because the body never returns a value: reportFailure
         // does not come back.
         p.exit.setExitAction([&calls]() -> std::string { ++calls; reportFailure(24, kSite); });
       },
       [](Program&) { endOnTerminationRequest(SIGTERM); }, {0, SIGTERM}, ""},
      {"second request in the termination action",
       [](Program& p, int& calls) {
         p.exit.setExitAction([&calls]() -> std::string {
           ++calls;
           // The first signal is kept. SIGTERM was noted before the action started, so this SIGHUP
           // ends the action and the process still ends by SIGTERM.
           endOnTerminationRequest(SIGHUP);
         });
       },
       [](Program&) { endOnTerminationRequest(SIGTERM); }, {0, SIGTERM}, ""},
      {"failure closing the files after a report",
       [](Program& p, int& calls) {
         // The report of error 53 is already written and the exit code is 1, so error 57 leaves no
         // trace in the output.
         p.exit.setFileCloser([&calls] { ++calls; reportFailure(57, kSite); });
       },
       [](Program&) { reportFailure(53, kSite); }, {1, 0}, fullReport("File not found")},
      {"failure closing the files at the normal end",
       [](Program& p, int& calls) {
         // The normal end had set the code to 0; the failure turns it into 1, so a calling script
         // does not take the run for a success. Its report is not written, as the exit had already
         // begun.
         p.exit.setFileCloser([&calls] { ++calls; reportFailure(57, kSite); });
       },
       [](Program& p) { p.exit.endRun(); }, {1, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(/*outputIsConsole=*/false);
    int calls = 0;
    c.arrange(program, calls);

    ProcessEnded ended = endOf([&] { c.leave(program); });

    EXPECT_EQ(ended.exitCode, c.expected.exitCode);
    EXPECT_EQ(ended.signal, c.expected.signal);
    // Once, because the action is taken out of its place before it is called, and `finish` does
    // not close the files again.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(program.system.standardOutputBytes(), c.output);
    EXPECT_FALSE(program.system.rawMode());
  }
}

TEST(ProgramExitReentry, ARequestDuringTheKeyWaitEndsItAndTheProcessByTheSignal) {
  Program program;
  program.console.printLine("Initializing...");
  // Comes a second before the key. The wait has to end at 1 s, and the signal picked up after it
  // replaces exit code 1 as the way the process ends.
  program.system.requestTerminationAt(kStart + kSecond, SIGTERM);
  program.system.typeKeysAt(kStart + 2 * kSecond, "k");

  ProcessEnded ended = endOf([] { reportFailure(53, kSite); });

  EXPECT_EQ(ended.signal, SIGTERM);
  EXPECT_EQ(program.system.monotonicNanos(), kStart + kSecond);
  EXPECT_TRUE(program.screenShows("Hit any key to return to system"));
  EXPECT_FALSE(program.system.rawMode());
}

}  // namespace
}  // namespace varnoke

namespace varnoke {
namespace {

// Every way out takes the exit action first, once, and leaves its line in
// the system log; a failure report also leaves its diagnostic on the
// standard error, after the report.
TEST(ProgramExitAction, EveryWayOutTakesItFirstAndOnce) {
  // An empty `logged` stands for no line in the system log, and the priority is then not looked
  // at.
  struct Case {
    const char* name;
    std::function<void(Program&)> leave;
    ProcessEnded expected;
    LogPriority priority;
    std::string logged;     // a part of the log line
    std::string plainWords; // the standard error; empty: nothing written
  };
  const Case cases[] = {
      {"a failure without detail",
       [](Program&) { reportFailure(53, kSite); }, {1, 0}, LogPriority::kError,
       "page not sent: File not found at " + locationText() +
           "; hung up; the page request file was kept",
       "varnoke: File not found\n"},
      {"a failure with its detail and message",
       [](Program&) {
         // The detail carries an escape sequence that would clear a terminal. In the log and on
         // the standard error it must appear as the printable characters \x1b[2J. The log holds
         // message and detail, the standard error the detail in place of the message.
         reportFailure(Failure{errors::kModemAnswered, kSite, "Modem answered BUSY",
                               "/dev/ttyS1: the modem answered BUSY\x1b[2J"});
       },
       {1, 0}, LogPriority::kError, "page not sent: Modem answered BUSY at " + locationText() +
           " (/dev/ttyS1: the modem answered BUSY\\x1b[2J); hung up",
       "varnoke: /dev/ttyS1: the modem answered BUSY\\x1b[2J\n"},
      {"a termination request", [](Program&) { endOnTerminationRequest(SIGTERM); }, {0, SIGTERM},
       LogPriority::kWarning, "ended by signal 15", ""},
      {"the normal end with the action still set", [](Program& p) { p.exit.endRun(); }, {0, 0},
       LogPriority::kInfo, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(/*outputIsConsole=*/false, /*inputIsConsole=*/false);
    int actions = 0;
    // A mark that tells an action that never ran from one that ran while the output was still
    // empty.
    std::string outputAtAction = "?";
    program.exit.setExitAction([&] {
      ++actions;
      outputAtAction = program.system.standardOutputBytes();
      return std::string("hung up");
    });

    ProcessEnded ended = endOf([&] { c.leave(program); });

    EXPECT_EQ(ended.exitCode, c.expected.exitCode);
    EXPECT_EQ(ended.signal, c.expected.signal);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(outputAtAction, "") << "the action comes before the report";
    EXPECT_EQ(program.system.standardErrorBytes(), c.plainWords);
    const auto& log = program.system.systemLog();
    if (c.logged.empty()) {
      EXPECT_TRUE(log.empty()) << "the normal end's line is the run's";
    } else {
      // ASSERT and not EXPECT, as the lines below read the first entry.
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].priority, c.priority);
      EXPECT_NE(log[0].message.find(c.logged), std::string::npos) << log[0].message;
    }
  }
}

TEST(ProgramExitAction, AFailureInsideItEndsTheActionAndTheReportStillComes) {
  Program program(/*outputIsConsole=*/false, /*inputIsConsole=*/false);
  int steps = 0;
  // Error 57 is swallowed with the action. The report, the exit code and the log line belong to
  // error 68, and the log adds that the action was cut short.
  program.exit.setExitAction([]() -> std::string { reportFailure(57, kSite); });
  program.exit.addFinalStep([&] { ++steps; });

  ProcessEnded ended = endOf([] { reportFailure(68, kSite); });

  EXPECT_EQ(ended.exitCode, 1);
  EXPECT_EQ(program.system.standardOutputBytes(), fullReport("Device unavailable"));
  EXPECT_EQ(steps, 1) << "the final steps run on every way out";
  ASSERT_EQ(program.system.systemLog().size(), 1u);
  EXPECT_NE(program.system.systemLog()[0].message.find("cut short"), std::string::npos);
}

// No syslog daemon: every record the run makes, and those of the ways out,
// reach the standard error, whichever way the run ends.
TEST(ProgramExitRecord, ALineTheSystemLogDoesNotTakeIsSaidOnTheStandardError) {
  const std::string said =
      "varnoke: the system log took no line (is a syslog daemon running?); the record: ";
  {
    // The block ends this program before the next one is built, so its exit has given the failure
    // handler back by then.
    Program program(/*outputIsConsole=*/false, /*inputIsConsole=*/false);
    program.system.setSystemLogAbsent(true);
    // The bell character checks that a record is made printable before it reaches the standard
    // error. This line is kept until the end of the run, together with the way out's own record.
    program.exit.record(LogPriority::kWarning, "port /dev/ttyS1 never answered\x07");
    ProcessEnded ended = endOf([] { reportFailure(errors::kDeviceUnavailable, kSite); });
    EXPECT_EQ(ended.exitCode, 1);
    const std::string& error = program.system.standardErrorBytes();
    EXPECT_NE(error.find(said + "port /dev/ttyS1 never answered\\x07\n"), std::string::npos)
        << error;
    EXPECT_NE(error.find(said + "page not sent: Device unavailable at "), std::string::npos)
        << error;
  }
  {
    // An end by a signal leaves out the end notes and the failure diagnostic, but the records that
    // the log did not take are still written.
    Program program;
    program.system.setSystemLogAbsent(true);
    ProcessEnded ended = endOf([] { endOnTerminationRequest(SIGTERM); });
    EXPECT_EQ(ended.signal, SIGTERM);
    EXPECT_NE(program.system.standardErrorBytes().find(said + "ended by signal 15"),
              std::string::npos);
  }
  Program logged;
  logged.exit.record(LogPriority::kInfo, "page sent");
  // Here the end itself is not examined; it is needed because untaken records are written at the
  // end of the run.
  endOf([&] { logged.exit.endRun(); });
  EXPECT_EQ(logged.system.standardErrorBytes(), "") << "a line the log took is not repeated";
}

}  // namespace
}  // namespace varnoke

namespace varnoke {
namespace {

// A fault's handler can compose nothing: what it writes is prepared at every
// drawing. Whatever the screen, it is what reportLowLevelFault would write
// then, on the standard output and on the display, to the byte.
TEST(ProgramExitFaultReports, PreparedAsTheWayOutWouldWriteThemNow) {
  // `screen` draws a state of the display; the exit must have prepared the reports anew for it,
  // through the listener that the console calls when it draws.
  struct Case {
    const char* name;
    bool outputIsConsole;
    std::vector<std::string> environment;
    std::function<void(Console&)> screen;
  };
  // Builds the screen as the run has it: a title in the first row, and a coloured text window
  // below it with the cursor inside.
  auto run = [](Console& console) {
    console.clearWindow();
    console.setColors(9, 0);
    console.moveCursor(1, 1);
    console.printLine("Varnoke v1.20g");
    console.setTextWindow(4, 20);
    console.setColors(12, 0);
    console.printLine("Now Paging SysOp With Number: 42");
  };
  const Case cases[] = {
      {"nothing drawn yet", true, {}, [](Console&) {}},
      {"in the run's window", true, {}, run},
      {"in true colour", true, {"COLORTERM=truecolor"}, run},
      {"after text without a line end", true, {},
       [&](Console& console) {
         run(console);
         console.printText("Using port ");
       }},
      {"on the window's bottom row", true, {},
       [&](Console& console) {
         run(console);
         // The window of rows 4 to 20 has 17 rows, so 20 lines fill it, scroll it and leave the
         // cursor at its bottom.
         for (int line = 0; line < 20; ++line) console.printLine("line");
       }},
      {"on the last rows, where the report scrolls the screen", true, {},
       [](Console& console) {
         console.clearWindow();
         console.printLine("title");
         console.moveCursor(24, 1);
       }},
      {"while a command runs", true, {},
       [&](Console& console) {
         run(console);
         // From here the display belongs to a command's output, and the prepared bytes must fit
         // that state as well.
         console.handOverForCommand();
         console.writeCommandOutput("OK");
       }},
      {"the standard output redirected", false, {}, run},
  };
  // The two faults that a handler can meet; both have to be prepared at once, as nobody knows
  // which will come.
  for (LowLevelFault fault : {kDivisionFault, kMemoryFault}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (fault == kDivisionFault ? ", division" : ", memory"));
      Program program(c.outputIsConsole, true, c.environment);
      c.screen(program.console);
      // Checked before the optional is read in the next line, even for the case that has drawn
      // nothing: the constructor prepares the reports too.
      ASSERT_TRUE(program.system.preparedFaultReports().has_value());
      // A copy taken before the fault is reported. Writing the report draws on the console, which
      // prepares the reports again for the later state.
      const FakeSystem::PreparedFaultReports prepared = *program.system.preparedFaultReports();
      const FakeSystem::PreparedFaultReport& report =
          fault == kDivisionFault ? prepared.division : prepared.memory;
      // Empties the record of the display so that what follows is the fault's bytes alone. For the
      // standard output the length so far serves the same purpose.
      program.system.clearDisplayBytes();
      const std::size_t outputBefore = program.system.standardOutputBytes().size();

      ProcessEnded ended = endOf([&] { program.exit.reportLowLevelFault(fault); });

      EXPECT_EQ(ended.exitCode, kExitCodeLowLevelFault);
      EXPECT_EQ(program.system.standardOutputBytes().substr(outputBefore), report.standardOutput);
      // Covers the report and the sequences that put the display back, as a handler has to do
      // both. With the output redirected it is the latter alone.
      EXPECT_EQ(program.system.displayBytes(), report.display);
      // The report starts with a line end of 2 characters and "run-time error " of 15, so the five
      // characters of the number begin at position 17.
      const std::string number = lowLevelFaultReport(fault).substr(17, 5);  // R6003, R6000
      // The two streams are joined because the text goes to one or the other, depending on
      // redirection. This also rules out that both sides agreed above by being empty.
      EXPECT_NE((report.standardOutput + report.display).find(number), std::string::npos)
          << "the fault's text is in it";
    }
  }
}

}  // namespace
}  // namespace varnoke
