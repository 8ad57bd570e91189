// ProgramExit: the program's FailureHandler and the one way out of the
// process. Every way out takes the exit action first (when set; at most
// once), closes all files, puts the display and the terminal's settings back
// as they were at start-up and ends the process:
//
//   endRun()               nothing written, no key wait         exit code 0
//   reportFailure(error)   the report; the key wait when due;   exit code 1
//                          a diagnostic line on standard error
//   reportLowLevelFault()  "run-time error ..."                 exit code 255
//   a termination request  nothing written                      by the signal
//
// A failure or a termination request inside the exit action ends the action,
// not the way out; one that arrives once the exit has begun goes straight on
// to putting the display and terminal back. The system log gets one line for
// a failure report and one for a termination request; the normal end's line
// is the run's own.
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

// The low-level faults that the system's fault reports stand for: the
// division fault (SIGFPE) and the memory fault (SIGSEGV, SIGBUS, a stack
// overflow among them).
inline constexpr LowLevelFault kDivisionFault = LowLevelFault::kIntegerDivideByZero;
inline constexpr LowLevelFault kMemoryFault = LowLevelFault::kStackOverflow;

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
  // long as it lives. From now on too, whenever the console draws, it
  // prepares the system's fault reports (installed at start-up) to write
  // what reportLowLevelFault would write for them, where it would.
  ProgramExit(ExitRoles system, Console& console);
  ~ProgramExit() override;
  ProgramExit(const ProgramExit&) = delete;
  ProgramExit& operator=(const ProgramExit&) = delete;

  // What closes every open file; called by every way out. Closing when
  // nothing is open must be harmless.
  void setFileCloser(std::function<void()> closeAllFiles);

  // The action that every way out takes first: a failure before its report
  // is drawn, a termination request before the process ends. What it returns
  // says what it did, for the system log ("hang-up line sent").
  void setExitAction(std::function<std::string()> action);
  void clearExitAction();
  // Words that a run ended by a signal gives on the standard error once the
  // terminal is put back ("varnoke: ended by SIGTERM; <words>"), such as a
  // hang-up line that could not be sent. A failure's end has its own line.
  void setSignalEndWords(std::string words);

  // Steps that every way out takes last, before the display and the
  // terminal are put back, in the order they were added (releasing the
  // modem's port, a last word to the system log). They must not fail.
  void addFinalStep(std::function<void()> step);

  // A line on the standard error at the end of the run, unless it ends by a
  // signal ("varnoke: " and the words, bytes outside printable ASCII as
  // \xNN), before a failure's diagnostic: what the exit code cannot say.
  void addEndNote(std::string words);

  // Writes the line to the system log. When the log does not take it (no
  // syslog daemon, no /dev/log), the end of the run, whichever way it ends,
  // says so on the standard error with the line itself: no record goes
  // nowhere unsaid. The ways out record their own lines so too.
  void record(LogPriority priority, std::string line);

  // The error being reported; 0 while there is none and after endRun.
  Error currentError() const { return currentFailure_.error; }
  bool inputRedirected() const { return inputRedirected_; }
  bool outputRedirected() const { return outputRedirected_; }

  // The exit action, then the report (at the console's cursor, or into the
  // redirected standard output), the common exit with the key wait when the
  // report has the full form and neither standard stream is redirected, and
  // "varnoke: " with the host detail (or the message) on the standard error.
  // Exit code 1.
  [[noreturn]] void handle(const Failure& failure) override;

  // The exit action (if set), the files closed, the display and the
  // terminal put back; the process ends by the signal.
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
  // Hands the system what a fault's handler writes, as writeReport and the
  // common exit would write it now (without the exit action, the files, the
  // log and the lines on the standard error, which a handler cannot give).
  void prepareFaultReports();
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
  // The lines that the system log did not take, on the standard error.
  void writeUnrecorded();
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
  std::vector<std::string> unrecorded_;  // lines the system log did not take
  const std::string divisionFaultReport_;
  const std::string memoryFaultReport_;
  Failure currentFailure_;
  bool outputRedirected_;
  bool inputRedirected_;
  Stage stage_ = Stage::kRunning;
  int exitCode_ = kExitCodeNormal;
  int endingSignal_ = 0;
};

}  // namespace varnoke
