// ProgramExit: the program's FailureHandler, and the one way out of the
// process. Every way out goes through its common exit, which closes all
// files, waits for a key when a watched failure asks for it, puts the
// display and the terminal's settings back as they were at start-up and
// ends the process:
//
//   endRun()               nothing written, no key wait         exit code 0
//   reportFailure(error)   the report; the key wait when due;   exit code 1
//                          a diagnostic line on standard error
//   reportLowLevelFault()  "run-time error ..."                 exit code 255
//   a termination request  nothing written                      by the signal
//
// Every way out first takes the exit action, when one is set (the run sets
// one from the off-hook line until the hang-up line has been handed over,
// so the telephone line is never left off hook): a failure before its
// report is drawn, a termination request before the process ends. The
// action runs at most once. A failure or a termination request inside it
// ends the action, not the way out, which goes on as it began.
//
// A failure reported as success would tell a calling script that a page
// went out when it did not, so every failure report ends with exit code 1.
//
// The system log gets one line for a failure report ("page not sent: ...,
// the page request file was kept") and one for a termination request
// ("ended by signal 15 (Terminated); the hang-up line was sent"); the
// normal end's line is the run's own.
//
// The common exit runs once. A failure or a termination request that
// arrives while it runs (while closing files, during the key wait) does not
// start it again: the exit goes straight on to putting the display and the
// terminal back and ends the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/console/console.h"
#include "services/failure/failure.h"
#include "services/failure/messages.h"
#include "services/system/clock.h"
#include "services/system/lifetime.h"
#include "services/system/system_log.h"
#include "services/system/terminal.h"

namespace varnoke {

inline constexpr int kExitCodeNormal = 0;
inline constexpr int kExitCodeFailure = 1;
inline constexpr int kExitCodeLowLevelFault = 255;

// The fixed delay between the key wait's prompt and the discarding of the
// keys typed so far, so that a key pressed just before the prompt is not
// taken as the answer to it.
inline constexpr std::chrono::nanoseconds kKeyWaitDelay = std::chrono::milliseconds(100);

// The roles that the ways out use: the terminal they put back and wait on,
// the clock of the key wait, the log line, and the end of the process.
struct ExitRoles {
  template <HostOf<Clock, Terminal, Lifetime, SystemLog> Host>
  ExitRoles(Host& host) : clock(host), terminal(host), lifetime(host), log(host) {}
  Clock& clock;
  Terminal& terminal;
  Lifetime& lifetime;
  SystemLog& log;
};

class ProgramExit : public FailureHandler {
 public:
  // Notes whether the standard output and then the standard input are the
  // console, and receives the failures of the process from now on, for as
  // long as it lives.
  ProgramExit(ExitRoles system, Console& console);
  ~ProgramExit() override;
  ProgramExit(const ProgramExit&) = delete;
  ProgramExit& operator=(const ProgramExit&) = delete;

  // What closes every open file; called by every way out. Closing when
  // nothing is open must be harmless.
  void setFileCloser(std::function<void()> closeAllFiles);

  // The action that every way out takes first (see above). What it returns
  // says what it did, for the system log ("hang-up line sent").
  void setExitAction(std::function<std::string()> action);
  void clearExitAction();
  // Words that a run ended by a signal gives on the standard error, after
  // the terminal is put back ("varnoke: ended by SIGTERM; <words>"): what
  // the operator must know although the run was ended from outside (the
  // hang-up line could not be sent). A failure's end has its own line.
  void setSignalEndWords(std::string words);

  // Steps that every way out takes last, before the display and the
  // terminal are put back, in the order they were added (releasing the
  // modem's port, a last word to the system log). They must not fail.
  void addFinalStep(std::function<void()> step);

  // A line for the operator on the standard error at the end of the run,
  // whichever way it ends but by a signal ("varnoke: " and the words, bytes
  // outside printable ASCII as \xNN), before a failure's diagnostic. For
  // what the exit code cannot say: a request kept after a page that went
  // out, a call cut short.
  void addEndNote(std::string words);

  // The error being reported; 0 while there is none and after endRun.
  Error currentError() const { return currentFailure_.error; }
  bool inputRedirected() const { return inputRedirected_; }
  bool outputRedirected() const { return outputRedirected_; }

  // The exit action, then the report of the failure (messages.h,
  // report.h): on the display at the console's cursor while the standard
  // output is the console, into the standard output otherwise. Then the
  // common exit; the key wait when the report has the full form and
  // neither the standard input nor the standard output is redirected; then
  // one line on the standard error: "varnoke: " and the failure's host
  // detail (or its message, when it has none). Exit code 1.
  [[noreturn]] void handle(const Failure& failure) override;

  // The exit action (if set), then the display and the terminal put back;
  // the process ends by the signal.
  [[noreturn]] void terminate(int signal) override;

  // The normal end: writes nothing, no key wait, exit code 0.
  [[noreturn]] void endRun();

  // Writes "\r\nrun-time error " and the fault's text where a report goes,
  // then the common exit without key wait; exit code 255.
  [[noreturn]] void reportLowLevelFault(LowLevelFault fault);

 private:
  enum class Stage { kRunning, kExitAction, kExiting, kFinishing };

  // Takes the stage from running to exiting; false when the exit had
  // already begun (the caller then finishes at once).
  bool beginExit();
  // Takes the exit action, if one is set, and keeps what it says.
  void runExitAction();
  // Where the report goes: the display or the standard output.
  void writeReport(std::string_view bytes);
  void closeFiles();
  // Closes the files, waits for a key when allowed and due, then finishes.
  [[noreturn]] void commonExit(bool keyWaitAllowed);
  void keyWait();
  // The line on the standard error after a failure report.
  void writeDiagnostic();
  void writeEndNotes();
  // The line in the system log of a failure, a fault or a termination
  // request.
  void writeSystemLog();
  // Puts the display and the terminal back and ends the process by the
  // noted signal or with the exit code.
  [[noreturn]] void finish();

  ExitRoles system_;
  Console& console_;
  FailureHandler* previous_;
  std::function<void()> closeAllFiles_;
  std::function<std::string()> exitAction_;
  std::string exitActionNote_;
  std::string signalEndWords_;
  std::vector<std::function<void()>> finalSteps_;
  std::vector<std::string> endNotes_;
  Failure currentFailure_;
  bool outputRedirected_;
  bool inputRedirected_;
  Stage stage_ = Stage::kRunning;
  int exitCode_ = kExitCodeNormal;
  int endingSignal_ = 0;
};

}  // namespace varnoke
