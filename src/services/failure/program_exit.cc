#include "services/failure/program_exit.h"

#include <cstdlib>
#include <utility>

#include "services/failure/report.h"

namespace varnoke {

ProgramExit::ProgramExit(System& system, Console& console)
    : system_(system),
      console_(console),
      previous_(nullptr),
      outputRedirected_(console.state().outputRedirected),
      inputRedirected_(!system.standardInputIsConsole()) {
  previous_ = installFailureHandler(this);
}

ProgramExit::~ProgramExit() { installFailureHandler(previous_); }

void ProgramExit::setFileCloser(std::function<void()> closeAllFiles) {
  closeAllFiles_ = std::move(closeAllFiles);
}

void ProgramExit::setTerminationAction(std::function<void()> action) {
  terminationAction_ = std::move(action);
}

void ProgramExit::clearTerminationAction() { terminationAction_ = nullptr; }

void ProgramExit::handle(const Failure& failure) {
  if (!beginExit()) {
    // A failure on the way out: the exit already under way ends the
    // process, never with the code of success.
    if (exitCode_ == kExitCodeNormal) exitCode_ = kExitCodeFailure;
    finish();
  }
  currentError_ = failure.error;
  exitCode_ = kExitCodeFailure;
  writeReport(formatReport(failure));
  commonExit(reportFormFor(failure.error) == ReportForm::kFull);
}

void ProgramExit::terminate(int signal) {
  if (endingSignal_ == 0) endingSignal_ = signal;
  if (!beginExit()) finish();
  if (std::function<void()> action = std::exchange(terminationAction_, nullptr)) action();
  closeFiles();
  finish();
}

void ProgramExit::endRun() {
  if (!beginExit()) finish();
  currentError_ = 0;
  exitCode_ = kExitCodeNormal;
  commonExit(false);
}

void ProgramExit::reportLowLevelFault(LowLevelFault fault) {
  if (!beginExit()) {
    exitCode_ = kExitCodeLowLevelFault;
    finish();
  }
  exitCode_ = kExitCodeLowLevelFault;
  writeReport(lowLevelFaultReport(fault));
  commonExit(false);
}

bool ProgramExit::beginExit() {
  if (stage_ != Stage::kRunning) return false;
  stage_ = Stage::kExiting;
  return true;
}

void ProgramExit::writeReport(std::string_view bytes) {
  if (outputRedirected_) {
    system_.writeStandardOutput(bytes);
  } else {
    console_.writeReport(bytes);
  }
}

void ProgramExit::closeFiles() {
  if (closeAllFiles_) closeAllFiles_();
}

void ProgramExit::commonExit(bool keyWaitAllowed) {
  closeFiles();
  if (keyWaitAllowed && currentError_ != 0 && !inputRedirected_ && !outputRedirected_) {
    keyWait();
  }
  finish();
}

void ProgramExit::keyWait() {
  writeReport(kKeyWaitPrompt);
  system_.sleepUntil(system_.monotonicNanos() + kKeyWaitDelayNanos);
  system_.discardTypedKeys();
  // The console has normally put the terminal into the run's raw mode
  // already; a failure before its first operation must not echo the key
  // or wait for a whole line either.
  system_.enterRawMode();
  system_.readOneKey();
  writeReport("\r\n");
  // A termination request ends the wait, and then the process by its signal.
  if (endingSignal_ == 0) endingSignal_ = system_.pendingTerminationSignal();
}

void ProgramExit::finish() {
  if (stage_ != Stage::kFinishing) {
    stage_ = Stage::kFinishing;
    console_.restoreDisplayForExit();
  }
  system_.restoreTerminalModes();
  if (endingSignal_ != 0) system_.endBySignal(endingSignal_);
  system_.exitProcess(exitCode_);
  std::abort();  // exitProcess does not return; the compiler cannot see it
}

}  // namespace varnoke
