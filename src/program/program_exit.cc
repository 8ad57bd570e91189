#include "program/program_exit.h"

#include <cstdlib>
#include <utility>

#include "services/failure/location.h"
#include "services/failure/report.h"
#include "services/text/printable.h"

namespace varnoke {

ProgramExit::ProgramExit(ExitRoles system, Console& console)
    : system_(system),
      console_(console),
      previous_(nullptr),
      divisionFaultReport_(lowLevelFaultReport(kDivisionFault)),
      memoryFaultReport_(lowLevelFaultReport(kMemoryFault)),
      outputRedirected_(console.state().outputRedirected),
      inputRedirected_(!system.terminal.standardInputIsConsole()) {
  previous_ = installFailureHandler(this);
  console_.setDisplayListener([this] { prepareFaultReports(); });
  prepareFaultReports();
}

ProgramExit::~ProgramExit() {
  console_.setDisplayListener(nullptr);
  installFailureHandler(previous_);
}

void ProgramExit::setFileCloser(std::function<void()> closeAllFiles) {
  closeAllFiles_ = std::move(closeAllFiles);
}

namespace {

// Thrown by a failure or a termination request inside the exit action, to
// end the action; the way out that took it goes on.
struct ExitActionEnded {};

}  // namespace

void ProgramExit::setExitAction(std::function<std::string()> action) {
  exitAction_ = std::move(action);
}

void ProgramExit::clearExitAction() { exitAction_ = nullptr; }

void ProgramExit::setSignalEndWords(std::string words) { signalEndWords_ = std::move(words); }

void ProgramExit::addFinalStep(std::function<void()> step) {
  finalSteps_.push_back(std::move(step));
}

void ProgramExit::runExitAction() {
  std::function<std::string()> action = std::exchange(exitAction_, nullptr);
  if (!action) return;
  Stage stage = std::exchange(stage_, Stage::kExitAction);
  try {
    exitActionNote_ = action();
  } catch (const ExitActionEnded&) {
    exitActionNote_ = "the exit action was cut short";
  }
  stage_ = stage;
}

void ProgramExit::handle(const Failure& failure) {
  if (stage_ == Stage::kExitAction) throw ExitActionEnded{};
  if (!beginExit()) {
    // A failure on the way out: the exit already under way ends the
    // process, never with the code of success.
    if (exitCode_ == kExitCodeNormal) exitCode_ = kExitCodeFailure;
    finish();
  }
  currentFailure_ = failure;
  // Never the code of success: a calling script would take it that a page
  // went out when it did not.
  exitCode_ = kExitCodeFailure;
  runExitAction();
  writeReport(formatReport(failure));
  commonExit(reportFormFor(failure.error) == ReportForm::kFull);
}

void ProgramExit::terminate(int signal) {
  if (endingSignal_ == 0) endingSignal_ = signal;
  if (stage_ == Stage::kExitAction) throw ExitActionEnded{};
  if (!beginExit()) finish();
  runExitAction();
  closeFiles();
  finish();
}

void ProgramExit::endRun() {
  if (!beginExit()) finish();
  currentFailure_ = Failure{};
  exitCode_ = kExitCodeNormal;
  runExitAction();  // an action still set is never skipped
  commonExit(false);
}

void ProgramExit::reportLowLevelFault(LowLevelFault fault) {
  if (!beginExit()) {
    exitCode_ = kExitCodeLowLevelFault;
    finish();
  }
  exitCode_ = kExitCodeLowLevelFault;
  runExitAction();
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
    system_.terminal.writeStandardOutput(bytes);
  } else {
    console_.writeReport(bytes);
  }
}

void ProgramExit::prepareFaultReports() {
  if (outputRedirected_) {
    const std::string display = console_.previewExit();
    system_.lifetime.prepareFaultReports({divisionFaultReport_, display},
                                         {memoryFaultReport_, display});
    return;
  }
  const std::string division = console_.previewReportAndExit(divisionFaultReport_);
  const std::string memory = console_.previewReportAndExit(memoryFaultReport_);
  system_.lifetime.prepareFaultReports({{}, division}, {{}, memory});
}

void ProgramExit::closeFiles() {
  if (closeAllFiles_) closeAllFiles_();
}

void ProgramExit::commonExit(bool keyWaitAllowed) {
  closeFiles();
  if (keyWaitAllowed && currentFailure_.error != 0 && !inputRedirected_ && !outputRedirected_) {
    keyWait();
  }
  finish();
}

void ProgramExit::writeSystemLog() {
  if (endingSignal_ != 0) {
    std::string line = "ended by " + signalDescription(endingSignal_);
    line += "; " + (exitActionNote_.empty() ? std::string("the line was not off hook")
                                            : exitActionNote_);
    record(LogPriority::kWarning, std::move(line));
    return;
  }
  if (exitCode_ == kExitCodeNormal) return;  // the run says what it sent
  std::string line = "page not sent: ";
  if (exitCode_ == kExitCodeLowLevelFault) {
    line += "a low-level fault";
  } else {
    line += reportMessage(currentFailure_);
    line += " at " + locationText(locationOf(currentFailure_.site));
    if (!currentFailure_.hostDetail.empty()) {
      line += " (" + printableAscii(currentFailure_.hostDetail) + ")";
    }
  }
  if (!exitActionNote_.empty()) line += "; " + exitActionNote_;
  line += "; the page request file was kept";
  record(LogPriority::kError, std::move(line));
}

void ProgramExit::record(LogPriority priority, std::string line) {
  if (!system_.log.writeSystemLog(priority, line)) unrecorded_.push_back(std::move(line));
}

void ProgramExit::writeUnrecorded() {
  for (const std::string& line : unrecorded_) {
    system_.terminal.writeStandardError(
        "varnoke: the system log took no line (is a syslog daemon running?); the record: " +
        printableAscii(line) + "\n");
  }
}

void ProgramExit::writeDiagnostic() {
  const std::string words = currentFailure_.hostDetail.empty() ? reportMessage(currentFailure_)
                                                               : currentFailure_.hostDetail;
  // The words may hold names and text from the run's files: nothing but
  // printable ASCII reaches a terminal or a log as it is.
  system_.terminal.writeStandardError("varnoke: " + printableAscii(words) + "\n");
}

void ProgramExit::addEndNote(std::string words) { endNotes_.push_back(std::move(words)); }

void ProgramExit::writeEndNotes() {
  for (const std::string& words : endNotes_) {
    system_.terminal.writeStandardError("varnoke: " + printableAscii(words) + "\n");
  }
}

void ProgramExit::keyWait() {
  writeReport(kKeyWaitPrompt);
  system_.clock.sleepUntil(system_.clock.monotonicNanos() + kKeyWaitDelay);
  system_.terminal.discardTypedKeys();
  // The console has normally put the terminal into the run's raw mode
  // already; a failure before its first operation must not echo the key
  // or wait for a whole line either.
  system_.terminal.enterRawMode();
  // A continue after a stop, or a resize, leaves the terminal written over
  // (and a stop showed its cursor): the grid is drawn again, as in a pause.
  system_.terminal.readOneKey([this] { console_.redrawAll(); });
  writeReport("\r\n");
  // A termination request ends the wait, and then the process by its signal.
  if (endingSignal_ == 0) endingSignal_ = system_.lifetime.pendingTerminationSignal();
}

void ProgramExit::finish() {
  if (stage_ != Stage::kFinishing) {
    stage_ = Stage::kFinishing;
    writeSystemLog();
    for (const std::function<void()>& step : finalSteps_) step();
    console_.restoreDisplayForExit();
  }
  system_.terminal.restoreTerminalModes();
  // The record first; the lines about what went wrong come last, so that on
  // a terminal they stand where the shell's prompt follows.
  writeUnrecorded();
  if (endingSignal_ == 0) writeEndNotes();
  if (currentFailure_.error != 0 && endingSignal_ == 0) writeDiagnostic();
  if (endingSignal_ != 0 && !signalEndWords_.empty()) {
    system_.terminal.writeStandardError("varnoke: ended by " + signalDescription(endingSignal_) +
                                        "; " + signalEndWords_ + "\n");
  }
  if (endingSignal_ != 0) system_.lifetime.endBySignal(endingSignal_);
  system_.lifetime.exitProcess(exitCode_);
  std::abort();  // exitProcess does not return; the compiler cannot see it
}

}  // namespace varnoke
