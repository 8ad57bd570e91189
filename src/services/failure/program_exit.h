// ProgramExit: the program's FailureHandler, and the one way out of the
// process. Every way out goes through its common exit, which closes all
// files, waits for a key when a watched failure asks for it, puts the
// display and the terminal's settings back as they were at start-up and
// ends the process:
//
//   endRun()               nothing written, no key wait         exit code 0
//   reportFailure(error)   the report; the key wait when due    exit code 1
//   reportLowLevelFault()  "run-time error ..."                 exit code 255
//   a termination request  the termination action first        by the signal
//
// A failure reported as success would tell a calling script that a page
// went out when it did not, so every failure report ends with exit code 1.
//
// The common exit runs once. A failure or a termination request that
// arrives while it runs (in the termination action, while closing files,
// during the key wait) does not start it again: the exit goes straight on
// to putting the display and the terminal back and ends the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "services/console/console.h"
#include "services/failure/failure.h"
#include "services/failure/messages.h"
#include "services/system/system.h"

namespace varnoke {

inline constexpr int kExitCodeNormal = 0;
inline constexpr int kExitCodeFailure = 1;
inline constexpr int kExitCodeLowLevelFault = 255;

// The fixed delay between the key wait's prompt and the discarding of the
// keys typed so far, so that a key pressed just before the prompt is not
// taken as the answer to it.
inline constexpr std::int64_t kKeyWaitDelayNanos = 100'000'000;

class ProgramExit : public FailureHandler {
 public:
  // Notes whether the standard output and then the standard input are the
  // console, and receives the failures of the process from now on, for as
  // long as it lives.
  ProgramExit(System& system, Console& console);
  ~ProgramExit() override;
  ProgramExit(const ProgramExit&) = delete;
  ProgramExit& operator=(const ProgramExit&) = delete;

  // What closes every open file; called by every way out. Closing when
  // nothing is open must be harmless.
  void setFileCloser(std::function<void()> closeAllFiles);

  // An action that a termination request carries out before the process
  // ends (the run sets one while the call to the pager is up, to send the
  // hang-up line). It runs at most once; a failure or another request
  // inside it ends the process at once.
  void setTerminationAction(std::function<void()> action);
  void clearTerminationAction();

  // The error being reported; 0 while there is none and after endRun.
  Error currentError() const { return currentError_; }
  bool inputRedirected() const { return inputRedirected_; }
  bool outputRedirected() const { return outputRedirected_; }

  // Writes the report of the error at the site (messages.h, report.h): on
  // the display at the console's cursor while the standard output is the
  // console, into the standard output otherwise. Then the common exit; the
  // key wait when the report has the full form and neither the standard
  // input nor the standard output is redirected. Exit code 1.
  [[noreturn]] void handle(const Failure& failure) override;

  // The termination action (if set), then the display and the terminal put
  // back; the process ends by the signal.
  [[noreturn]] void terminate(int signal) override;

  // The normal end: writes nothing, no key wait, exit code 0.
  [[noreturn]] void endRun();

  // Writes "\r\nrun-time error " and the fault's text where a report goes,
  // then the common exit without key wait; exit code 255.
  [[noreturn]] void reportLowLevelFault(LowLevelFault fault);

 private:
  enum class Stage { kRunning, kExiting, kFinishing };

  // Takes the stage from running to exiting; false when the exit had
  // already begun (the caller then finishes at once).
  bool beginExit();
  // Where the report goes: the display or the standard output.
  void writeReport(std::string_view bytes);
  void closeFiles();
  // Closes the files, waits for a key when allowed and due, then finishes.
  [[noreturn]] void commonExit(bool keyWaitAllowed);
  void keyWait();
  // Puts the display and the terminal back and ends the process by the
  // noted signal or with the exit code.
  [[noreturn]] void finish();

  System& system_;
  Console& console_;
  FailureHandler* previous_;
  std::function<void()> closeAllFiles_;
  std::function<void()> terminationAction_;
  Error currentError_ = 0;
  bool outputRedirected_;
  bool inputRedirected_;
  Stage stage_ = Stage::kRunning;
  int exitCode_ = kExitCodeNormal;
  int endingSignal_ = 0;
};

}  // namespace varnoke
