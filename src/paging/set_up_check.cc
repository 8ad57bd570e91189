/*
 * Builds the set-up report by running a chain of checks over one System and appending a line to
 * the CheckReport for each finding. Checker::run goes from the settings to the page request, the
 * line lengths, the interpreter, the port and last the modem, and passes on what later steps need:
 * the settings, the page number, the interpreter's path and the PortFinding. Without settings, or
 * without a usable port and an interpreter, the steps that depend on them are reported as failed
 * and not tried. examinePort only looks at the port; checkModem takes it, sends the AT line
 * through the interpreter and lets Heard and listen gather the answer. Operations that report
 * failures run under a ThrowingFailureHandler, so a failure becomes a FAIL line and the chain goes
 * on.
 */
#include "paging/set_up_check.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "paging/modem.h"
#include "paging/page_request.h"
#include "paging/diagnostics.h"
#include "paging/settings.h"
#include "services/text_file/text_file.h"
#include "services/command/run_command.h"
#include "services/failure/failure.h"
#include "services/failure/messages.h"
#include "services/port/modem_port.h"
#include "services/port/port_device.h"
#include "services/port/port_target.h"
#include "services/text/printable.h"

namespace varnoke {
namespace {

using namespace std::chrono_literals;

// A failure that a run's operation reported, in the operator's terms: its
// host detail when it has one, otherwise the error's message.
std::string failureWords(const ReportedFailure& failure) {
  if (!failure.hostDetail.empty()) return failure.hostDetail;
  if (!failure.message.empty()) return failure.message;
  // Reached when the failure carries no words of its own: the general text for its error code
  // stands in, so a FAIL line still says something.
  return std::string(messageFor(failure.error));
}

// The fix stays empty, as reportText prints one for a failure only.
CheckLine ok(std::string check, std::string found) {
  return CheckLine{std::move(check), Verdict::kOk, std::move(found), {}};
}
CheckLine fail(std::string check, std::string found, std::string fix) {
  return CheckLine{std::move(check), Verdict::kFail, std::move(found), std::move(fix)};
}

// A process whose name cannot be told is given by number alone: "process 999" where a named one
// reads "process 999 (name)".
std::string holderWords(System& system, int pid) {
  std::string name = printableAscii(system.processName(pid));
  return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

// Given as the fix by examinePort, which cuts the same words off the end of what was found so that
// the line does not say them twice.
constexpr std::string_view kWhatAPortIs =
    "a port is COM1-COM4, NUL or a device path such as /dev/ttyS1";

// What the modem said within the time: its lines, the echo of the AT line
// left out.
class Heard {
 public:
  // Bytes may come in pieces of any size: line_ keeps an unfinished line between calls, so "O"
  // followed by "K\r\n" still makes the one line "OK".
  void hear(std::string_view bytes) {
    // Set by an echo or a bare line end too, which lets checkModem tell a port that is wholly
    // silent from one that gives back bytes but no answer.
    if (!bytes.empty()) anything_ = true;
    for (char byte : bytes) {
      if (byte != '\r' && byte != '\n') {
        // Bytes beyond the limit are dropped, so noise without a line end cannot make line_ grow
        // for as long as it lasts.
        if (line_.size() < kMaxAnswerLength) line_ += byte;
        continue;
      }
      endLine();
    }
  }
  void endLine() {
    // Both '\r' and '\n' end a line, so "\r\nOK\r\n" comes here four times; three of them find
    // line_ empty and add nothing, and one adds "OK". The echo is left out only when it is the
    // whole line.
    if (!line_.empty() && line_ != "AT" && line_ != "at") lines_.push_back(printableAscii(line_));
    line_.clear();
  }
  const std::vector<std::string>& lines() const { return lines_; }
  bool anything() const { return anything_; }

 private:
  std::string line_;
  std::vector<std::string> lines_;
  bool anything_ = false;
};

// Listens to the watched port until a result line has come or the deadline
// has passed. A key typed meanwhile is left in the queue.
Heard listen(System& system, std::chrono::nanoseconds deadline) {
  Heard heard;
  // An answer may have come while the interpreter was still finishing; taking it first means no
  // wait is begun for it.
  heard.hear(system.takeWatchedInput());
  while (heard.lines().empty() && system.monotonicNanos() < deadline) {
    WaitOutcome outcome = system.waitForKey(system.queuedKeyBytes(), deadline);
    // Taken in before the outcome is looked at, so bytes that came just ahead of a termination
    // request are still heard.
    heard.hear(system.takeWatchedInput());
    // Only the listening stops here; the caller must ask for the pending signal itself, which
    // checkModem does right after with endIfAsked.
    if (outcome == WaitOutcome::kTerminationRequest) break;
    // The rest is cut to the deadline: with 40 ms left it sleeps 40 ms, not 100.
    if (outcome == WaitOutcome::kKeyboardGone) {
      // No keyboard to wait on: rest a little, still taking the port in.
      system.sleepUntil(std::min(system.monotonicNanos() + 100ms, deadline));
      heard.hear(system.takeWatchedInput());
    }
  }
  // An answer whose line end did not come in time still counts: "OK" without '\r' is made a line
  // here. A lone "AT" is dropped as the echo also in this place.
  if (heard.lines().empty()) heard.endLine();
  return heard;
}

// The checks that need the settings, and what they share.
class Checker {
 public:
  // The System is kept by reference and must outlive the Checker; the lock directory is copied
  // into a string.
  Checker(System& system, std::string_view lockDirectory)
      : system_(system), lockDirectory_(lockDirectory), files_(system) {}

  CheckReport run() {
    CheckReport report;
    std::optional<Settings> settings = checkSettings(report);
    // Six FAIL lines stand in for the checks that cannot be made. With the settings line that
    // makes seven, the same number as a report that went its whole way, so a reader finds the same
    // checks in each report.
    if (!settings) {
      for (const char* check : {"page request file", "command lines", "interpreter", "port",
                                "lock directory", "modem"}) {
        report.lines.push_back(
            fail(check, "not checked without the settings", "mend VARNOKE.CFG first"));
      }
      return report;
    }
    std::optional<Text> pageNumber = checkPageRequest(report, *settings);
    checkLineLengths(report, *settings, pageNumber);
    const bool interpreterFound = checkInterpreter(report);
    // Examined even when the interpreter was not found, so that one report tells the operator of
    // both troubles.
    PortFinding finding = examinePort(system_, settings->port.view(), lockDirectory_);
    report.lines.push_back(finding.kind == PortFinding::Kind::kUnusable
                               ? fail("port", finding.found, finding.fix)
                               : ok("port", finding.found));
    if (finding.kind == PortFinding::Kind::kUnusable || !interpreterFound) {
      // When both are missing the port is named first; the interpreter has its own FAIL line above
      // in any case.
      const char* first = finding.kind == PortFinding::Kind::kUnusable
                              ? "mend the port first"
                              : "mend the interpreter first";
      report.lines.push_back(fail("lock directory", "not checked", first));
      report.lines.push_back(fail("modem", "no AT line sent", first));
      return report;
    }
    checkModem(report, *settings, finding);
    return report;
  }

 private:
  std::optional<Settings> checkSettings(CheckReport& report) {
    std::string where = " in " + printableAscii(system_.currentDirectory());
    try {
      // The handler stands for the length of the try block, so a failure reported while the
      // settings are read arrives in the catch below.
      ThrowingFailureHandler failures;
      Settings settings = loadSettings(files_);
      report.lines.push_back(ok("settings file",
                                std::string(kSettingsFileName) + where + ": port " +
                                    printableAscii(settings.port.view()) + ", page request file " +
                                    printableAscii(settings.pageFile.view()) + ", pager number " +
                                    printableAscii(settings.pagerNumber.view())));
      return settings;
    } catch (const ReportedFailure& failure) {
      // The reading may have stopped halfway with a channel still open.
      files_.closeAllFiles();
      // A missing file is a matter of where varnoke was started; any other failure is taken as one
      // of the file's contents, and the fix then tells its layout.
      std::string fix = failure.error == errors::kFileNotFound
                            ? "write it in the board's directory, or start varnoke with -C DIR"
                            : "three lines a group: the port, the page request file and the "
                              "pager number";
      report.lines.push_back(
          fail("settings file", std::string(kSettingsFileName) + where + ": " +
                                    failureWords(failure), fix));
      return std::nullopt;
    }
  }

  // Gives the number only when it could be read. No value does not mean a failed check: a request
  // not there yet gives none either, and the dial line then goes unmeasured.
  std::optional<Text> checkPageRequest(CheckReport& report, const Settings& settings) {
    const std::string name = printableAscii(settings.pageFile.view());
    try {
      ThrowingFailureHandler failures;
      Text number = readPageNumber(files_, settings);
      report.lines.push_back(ok("page request file",
                                name + " is there; the number to show is \"" +
                                    printableAscii(number.view()) + "\""));
      return number;
    } catch (const ReportedFailure& failure) {
      files_.closeAllFiles();
      // The board writes the file for a page, so between pages its absence is the normal state and
      // must not fail the check.
      if (failure.error == errors::kFileNotFound) {
        report.lines.push_back(ok("page request file",
                                  name + " is not there yet: the board writes it for a page"));
      } else {
        report.lines.push_back(fail("page request file", name + ": " + failureWords(failure),
                                    "name an 8.3 file (such as PAGE.TXT) that this user may "
                                    "read and delete"));
      }
      return std::nullopt;
    }
  }

  void checkLineLengths(CheckReport& report, const Settings& settings,
                        const std::optional<Text>& pageNumber) {
    try {
      ThrowingFailureHandler failures;
      // The lines are made by the same functions whose results are measured, and making one may
      // itself report a failure, which is why this stands inside the try. For PAGE.TXT the third
      // entry is "DEL PAGE.TXT", 4 + 8 = 12 characters, shown as "DEL 12".
      std::vector<std::pair<std::string, std::size_t>> lengths = {
          {"reset", hangUpLine(settings.port).size()},
          {"off-hook", offHookLine(settings.port).size()},
          {"DEL", join("DEL ", settings.pageFile).size()},
      };
      // Without a number there is no dial line to measure, and the report's line simply leaves
      // "dial" out.
      if (pageNumber) {
        lengths.emplace_back("dial",
                             dialLine(settings.port, settings.pagerNumber, *pageNumber).size());
      }
      std::string found;
      std::string tooLong;
      for (const auto& [line, length] : lengths) {
        found += (found.empty() ? "" : ", ") + line + " " + std::to_string(length);
        // A line of exactly kMaxCommandLength characters still passes. Each line over it is named,
        // so the operator sees which setting to shorten.
        if (length > kMaxCommandLength) tooLong += (tooLong.empty() ? "" : ", ") + line;
      }
      found += " characters (at most " + std::to_string(kMaxCommandLength) + ")";
      if (tooLong.empty()) {
        report.lines.push_back(ok("command lines", found));
      } else {
        report.lines.push_back(fail("command lines", found + "; too long: " + tooLong,
                                    "shorten the port, the page request file's name or the "
                                    "pager number"));
      }
    } catch (const ReportedFailure& failure) {
      report.lines.push_back(fail("command lines", failureWords(failure), "shorten the settings"));
    }
  }

  // Leaves the path in interpreter_ for checkModem, which run calls only when this returned true.
  bool checkInterpreter(CheckReport& report) {
    std::vector<std::string> environment = system_.environment();
    interpreter_ = interpreterPath(environment, system_.programDirectory());
    // Whether COMSPEC is set changes only the words and the fix here; the path itself comes from
    // interpreterPath.
    const bool comspec = hasComspec(environment);
    const std::string from = comspec ? " (named by COMSPEC)" : " (beside varnoke)";
    if (interpreter_.empty()) {
      report.lines.push_back(fail("interpreter",
                                  comspec ? "COMSPEC is set but empty"
                                          : "the directory of varnoke's own program is unknown",
                                  comspec ? "unset COMSPEC or name the interpreter"
                                          : "set COMSPEC"));
      return false;
    }
    EntryKind kind = system_.entryKind(interpreter_);
    // This looks at the kind of entry alone. Whether the program can be started shows in
    // checkModem, when the AT line is launched.
    if (kind != EntryKind::kRegular) {
      report.lines.push_back(
          fail("interpreter", printableAscii(interpreter_) + from + ": no such program",
               comspec ? "unset COMSPEC or name the interpreter" : "reinstall varnoke"));
      return false;
    }
    report.lines.push_back(ok("interpreter", printableAscii(interpreter_) + from));
    return true;
  }

  void checkModem(CheckReport& report, const Settings& settings, const PortFinding& finding) {
    // Declared before the watch further down, so it is destroyed after it: on each return the
    // watch ends first and the port is let go second.
    port::ModemPort port(lockDirectory_);
    try {
      ThrowingFailureHandler failures;
      port.acquire(system_, settings.port.view());
    } catch (const ReportedFailure& failure) {
      report.lines.push_back(fail("lock directory", failureWords(failure),
                                  "end the program that holds the port, or wait for it"));
      report.lines.push_back(fail("modem", "no AT line sent", "mend the port first"));
      return;
    }
    // An acquire that succeeded without holding anything means a port that is no terminal. A held
    // port may still lack its lock file, and then the flock alone keeps it.
    if (port.held()) {
      report.lines.push_back(
          port.lockFileHeld()
              ? ok("lock directory", lockDirectory_ + ": writable, " +
                                         port::lockFileName(port.devicePath()) +
                                         " taken while the modem is spoken to")
              : ok("lock directory", lockDirectory_ +
                                         ": may not be written by this user; the flock alone "
                                         "keeps the port (flock only)"));
    } else {
      report.lines.push_back(ok("lock directory", "not used: the port is not a terminal"));
    }

    // The AT line goes out as the reset line would, through the
    // interpreter, with the port written exactly as there.
    std::string line;
    try {
      ThrowingFailureHandler failures;
      Text hangUp = hangUpLine(settings.port);
      // Puts "Echo AT" in place of the first eight characters, "Echo ATH", and keeps the rest of
      // the reset line as it is. This relies on hangUpLine beginning with exactly those eight: if
      // its wording changes, this line must change with it.
      line = "Echo AT" + std::string(hangUp.view().substr(std::string_view("Echo ATH").size()));
    } catch (const ReportedFailure& failure) {
      report.lines.push_back(fail("modem", "no AT line sent: " + failureWords(failure),
                                  "shorten the port"));
      return;
    }
    LaunchRequest request;
    request.environment = system_.environment();
    request.program = interpreter_;
    request.arguments = commandArguments(line);
    CommandOutcome outcome;
    outcome.interpreter = request.program;
    outcome.ownInterpreter = !hasComspec(request.environment);
    // The port is watched from before the line goes out until the end
    // (the watch ends before the port is closed).
    struct Watch {
      System& system;
      ~Watch() { system.watchInput(-1); }
    } watch{system_};
    // Must come before the launch, or an answer given while the interpreter runs could be missed.
    // Only a terminal is watched; a FIFO or NUL is not held.
    if (port.held()) system_.watchInput(port.handle());
    LaunchResult result = system_.launch(request, [](std::string_view) {});
    outcome.launch = result.outcome;
    outcome.end = result.end;
    // Counted from the launch's return, so a slow interpreter takes nothing from the modem's three
    // seconds.
    const std::chrono::nanoseconds deadline = system_.monotonicNanos() + kModemAnswerWait;
    // Asked before the outcome is judged, so a request that came during the launch ends the check
    // and is not reported as a modem failure.
    endIfAsked(port);
    if (outcome.launch != LaunchOutcome::kRan) {
      report.lines.push_back(fail("modem", printableAscii(interpreter_) + " could not be started",
                                  "reinstall varnoke, or unset COMSPEC"));
      return;
    }
    if (std::optional<Failure> failure =
            modemLineFailure(system_, outcome, settings.port, CallSite::current())) {
      std::string words = failure->hostDetail.empty() ? std::string(messageFor(failure->error))
                                                      : failure->hostDetail;
      report.lines.push_back(fail("modem", "\"AT\" did not reach the port: " + words,
                                  "see the port line; is the device there and free?"));
      return;
    }
    // Stands before the test for a held port, since NUL is not held either and would otherwise get
    // the words for a device that gives no answer.
    if (finding.kind == PortFinding::Kind::kNull) {
      report.lines.push_back(ok("modem", "\"AT\" went to NUL: a try without a modem"));
      return;
    }
    if (!port.held()) {
      report.lines.push_back(ok("modem", "\"AT\" was written; " + finding.devicePath +
                                             " is not a terminal, so no answer is heard"));
      return;
    }
    Heard heard = listen(system_, deadline);
    // listen also returns early on a termination request; without this step that would be reported
    // as a modem that gave no answer.
    endIfAsked(port);
    if (heard.lines().empty()) {
      report.lines.push_back(fail(
          "modem",
          std::string(heard.anything() ? "\"AT\" sent; only noise or its echo came back"
                                     : "\"AT\" sent; no answer within 3 s"),
          "is the modem on, its cable in this port, and the port the right one?"));
      return;
    }
    // The first line alone decides, as listen stops once it has one. "0" is the OK of a modem set
    // to answer in digits.
    std::string said = heard.lines().front();
    if (said == "OK" || said == "ok" || said == "0") {
      report.lines.push_back(ok("modem", "\"AT\" answered " + said));
    } else {
      // Any other line, such as "ERROR", still passes: it proves that a modem is on the port,
      // which is what this check asks.
      report.lines.push_back(ok("modem", "\"AT\" answered \"" + said +
                                             "\" (not OK: the modem is there; look at its "
                                             "settings)"));
    }
  }

  // A termination request ends the check at once, the port let go first.
  void endIfAsked(port::ModemPort& port) {
    // Zero means that no request is pending. The watch and the port are let go by hand because a
    // process ended by its signal runs no destructors.
    if (int signal = system_.pendingTerminationSignal(); signal != 0) {
      system_.watchInput(-1);
      port.release();
      system_.endBySignal(signal);
    }
  }

  System& system_;
  std::string lockDirectory_;
  FileChannels files_;
  // Empty until checkInterpreter has run; run does not go on to checkModem unless a regular file
  // was found under this path.
  std::string interpreter_;
};

}  // namespace

// A report without lines counts as passed, so this has meaning only once the checks have run.
bool CheckReport::pageCouldGoOut() const {
  for (const CheckLine& line : lines) {
    if (line.verdict == Verdict::kFail) return false;
  }
  return true;
}

// The finding starts as kUnusable, and only the branches for NUL, a FIFO, another character device
// and a free terminal change that. A new early return therefore refuses the port unless it sets
// the kind itself.
PortFinding examinePort(System& system, std::string_view port, std::string_view lockDirectory) {
  PortFinding finding;
  const std::string written = printableAscii(port);
  port::PortTarget target = port::resolvePort(system, port);
  switch (target.kind) {
    case port::PortKind::kNull:
      finding.kind = PortFinding::Kind::kNull;
      finding.found = written + ": the null device, a try without a modem";
      return finding;
    case port::PortKind::kFifo:
      finding.kind = PortFinding::Kind::kOtherDevice;
      finding.devicePath = printableAscii(target.shownPath);
      finding.found = written + ": a FIFO; the modem lines are written to it";
      return finding;
    case port::PortKind::kDevice:
      break;
    default: {
      // The run's own words: what the name led to, and what a port may be.
      std::string words = printableAscii(unusablePortWords(target));
      // Cuts at the last "; a port is ", because the fix carries that part. When the words do not
      // hold it, rfind gives npos and substr keeps them whole.
      finding.found = words.substr(0, words.rfind("; a port is "));
      finding.fix = target.kind == port::PortKind::kDeviceGone
                        ? "plug the modem in, or name the port it is on"
                        : std::string(kWhatAPortIs);
      return finding;
    }
  }
  std::optional<std::string> device = port::portDevicePath(system, port);
  if (!device) {
    finding.found = written + ": " + printableAscii(target.shownPath) + ": no such device";
    finding.fix = "plug the modem in, or name the port it is on; " + std::string(kWhatAPortIs);
    return finding;
  }
  finding.devicePath = *device;
  // A port written as COM2 is shown as "COM2 (/dev/ttyS1)"; one written as the path itself is
  // shown once.
  const std::string where = written == printableAscii(*device) ? written : written + " (" + printableAscii(*device) + ")";
  OpenOutcome opened = system.openForReading(*device);
  if (opened.error == HostError::kAccessDenied) {
    // The run's words: the device's group and the fix, after "; ".
    std::string words = printableAscii(permissionDeniedWords(*device, system.groupOf(*device),
                                                    system.userName()));
    // Split at the first "; " only, so "a; b; c" gives the fix "b; c". Words without that mark get
    // the general advice.
    std::size_t cut = words.find("; ");
    finding.found = where + ": permission denied";
    finding.fix = cut == std::string::npos
                      ? "add this user to the port's group, then log in again"
                      : words.substr(cut + 2);
    return finding;
  }
  if (opened.error != HostError::kNone) {
    finding.found = where + ": the device cannot be opened (gone, or no hardware behind it)";
    finding.fix = "plug the modem in, or name the port it is on";
    return finding;
  }
  // Everything that needs the open handle is asked here, before the close, so the returns below
  // have nothing to clean up. Locks are probed on a terminal only; for other devices they stay at
  // their defaults.
  const bool terminal = system.isTerminal(opened.handle);
  const bool console = terminal && system.isConsoleTerminal(opened.handle);
  DeviceLocks locks = terminal ? system.probeDeviceLocks(opened.handle) : DeviceLocks{};
  system.close(opened.handle);
  if (console) {
    finding.found = where + ": this is the terminal varnoke runs on, not a modem";
    finding.fix = std::string(kWhatAPortIs);
    return finding;
  }
  if (!terminal) {
    finding.kind = PortFinding::Kind::kOtherDevice;
    finding.found = where + ": a character device that is not a terminal; the modem lines are "
                            "written to it";
    return finding;
  }
  port::LockFileReading reading =
      port::readLockFile(system, port::lockFilePath(lockDirectory, *device));
  // A lock file counts only while it names another process that is running. One that names process
  // 999, which is gone, is passed over as stale, and varnoke's own number does not block it
  // either.
  if (reading.kind == port::LockFileReading::Kind::kHolder &&
      reading.pid != system.processId() &&
      system.processState(reading.pid) == ProcessState::kRunning) {
    finding.found = where + ": in use by " + holderWords(system, reading.pid) + " (lock file " +
                    port::lockFilePath(lockDirectory, *device) + ")";
    finding.fix = "end that program (or wait for it) before a page";
    return finding;
  }
  // A program may lock the device without leaving a lock file, so this is asked as well. Its
  // process is named only when the probe gave a number above zero.
  if (locks.exclusive) {
    finding.found = where + ": locked by another program" +
                    (locks.recordHolder > 0 ? " (" + holderWords(system, locks.recordHolder) + ")"
                                            : std::string());
    finding.fix = "end that program (or wait for it) before a page";
    return finding;
  }
  // True for this moment only, as nothing is held yet: another program may take the port before
  // checkModem does, and acquire then reports it under "lock directory".
  finding.kind = PortFinding::Kind::kTerminal;
  finding.found = where + ": a terminal device this user may open, not held by another program";
  return finding;
}

CheckReport checkSetUp(System& system, std::string_view lockDirectory) {
  Checker checker(system, lockDirectory);
  return checker.run();
}

std::string reportText(const CheckReport& report) {
  std::string text;
  for (const CheckLine& line : report.lines) {
    text += line.check + (line.verdict == Verdict::kOk ? ": ok: " : ": FAIL: ") + line.found;
    // A failure without a fix ends after what was found, with no empty "; fix: " behind it.
    if (line.verdict == Verdict::kFail && !line.fix.empty()) text += "; fix: " + line.fix;
    text += "\n";
  }
  text += report.pageCouldGoOut() ? "A page could go out.\n"
                                  : "No page could go out: see the FAIL lines.\n";
  return text;
}

int runSetUpCheck(System& system) {
  // Must come before the checks: endIfAsked can only see a request that was caught and kept
  // pending, and a signal left to its default action would end the process without the port being
  // released.
  system.installSignalHandling();
  CheckReport report = checkSetUp(system);
  system.writeStandardOutput(reportText(report));
  // The exit status and the report's last line come from the same test, so they cannot disagree.
  return report.pageCouldGoOut() ? 0 : 1;
}

}  // namespace varnoke
