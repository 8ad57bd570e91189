/*
 * Runs the parts of the set-up check in a fixed order, gathers their lines into one report, prints
 * it and turns it into an exit status. Each part takes what the earlier ones found: the settings
 * give the port, the port its lock entry and holders, and together they decide whether the modem
 * is spoken to at all. Without settings only the interpreter, the lock directory and the system
 * log are looked at. The interpreter's line and the lock directory's line may be changed after
 * they are added, so their places are remembered.
 */
#include "check/set_up_check.h"

#include <optional>
#include <utility>
#include <vector>

#include "check/holders_check.h"
#include "check/interpreter_check.h"
#include "check/lock_check.h"
#include "check/modem_check.h"
#include "check/port_check.h"
#include "check/request_check.h"
#include "paging/modem.h"
#include "paging/page_request.h"
#include "paging/settings.h"
#include "services/command/run_command.h"
#include "services/port_lock/lock_file.h"
#include "services/text/printable.h"

namespace varnoke::check {

namespace {

// A line an interpreter of either kind carries out without a trace.
constexpr std::string_view kProbeLine = "ECHO OFF";

// Good for a single run(), which moves the report out at its end. It keeps a reference to the
// System, which must outlive it.
class Checker {
 public:
  Checker(System& system, std::string lockDirectory)
      : system_(system), lockDirectory_(std::move(lockDirectory)), files_(system) {}

  CheckReport run() {
    InterpreterFinding interpreter = findInterpreter(system_, system_);
    std::optional<Settings> settings = checkSettings();
    if (!settings) {
      // What needs no settings is still looked at.
      add(interpreterLine(interpreter));
      add(checkLockDirectory(system_, lockDirectory_, nullptr).line);
      add(systemLogLine());
      return std::move(report_);
    }
    RequestFinding request = checkPageRequest(system_, files_, *settings);
    add(request.line);
    // Without a page number the dial line is left out of the measuring, as its length depends on
    // that number.
    add(lineLengths(*settings, request.pageNumber));
    // An index stays good while further lines are added; a reference into a growing container may
    // not.
    const std::size_t interpreterAt = report_.lines.size();
    // An empty line keeps the place, so both branches below must fill it.
    add(CheckLine{});  // the interpreter's line, once it has run
    PortFinding port = examinePort(system_, *settings);
    add(port.line);
    bool holdersFail = false;
    std::optional<PortLockEntry> lockEntry;
    if (port.kind == PortFinding::Kind::kTerminal) {
      lockEntry = judgePortLockEntry(system_, lockDirectory_, port);
      CheckLine holders = checkPortHolders(system_, port, *lockEntry);
      // Read before holders is moved into the report.
      holdersFail = holders.verdict == Verdict::kFail;
      add(std::move(holders));
    }
    // For a port that is no terminal lockEntry is empty and a null pointer goes in, so the
    // directory alone is judged.
    LockFinding lock =
        checkLockDirectory(system_, lockDirectory_, lockEntry ? &*lockEntry : nullptr);
    const std::size_t lockAt = report_.lines.size();
    add(lock.line);

    // Names one cause only, the first in this order: with no interpreter and an unusable port the
    // advice is to mend the interpreter first. A lock directory that merely warns, as for a stale
    // lock, does not block.
    std::string blocked;
    if (!interpreter.found) blocked = "the interpreter";
    else if (port.kind == PortFinding::Kind::kUnusable) blocked = "the port";
    else if (holdersFail) blocked = "the port holders";
    else if (lock.blocksTheRun) blocked = "the lock directory";
    if (!blocked.empty()) {
      // No AT line will run, so the interpreter is tried with the harmless probe line. In the
      // other branch the AT line itself is that trial, and one launch serves both lines of the
      // report.
      report_.lines[interpreterAt] = interpreterLine(interpreter);
      add(fail("modem", "no \"AT\" line sent", "mend " + blocked + " first"));
    } else {
      ModemFinding modem = speakToModem(system_, *settings, port, interpreter, lockDirectory_);
      report_.lines[interpreterAt] = judgeRun(interpreter, modem.launch);
      // The lock directory was judged before this check made its own lock file there, so the line
      // is completed afterwards.
      if (modem.lockFileTaken) {
        report_.lines[lockAt].found += "; " + port::lockFileName(port.devicePath) +
                                       " was taken while the modem was spoken to, and removed";
      }
      add(std::move(modem.line));
    }
    add(systemLogLine());
    // report_ is a member, which a plain return would copy.
    return std::move(report_);
  }

 private:
  void add(CheckLine line) { report_.lines.push_back(std::move(line)); }

  // Adds its own line whether or not the settings load; an empty result only tells run() to take
  // the short path.
  std::optional<Settings> checkSettings() {
    const std::string where = " in " + printableAscii(system_.currentDirectory());
    try {
      ThrowingFailureHandler failures;
      Settings settings = loadSettings(files_);
      add(ok("settings file", std::string(kSettingsFileName) + where + ": port " +
                                  printableAscii(settings.port.view()) + ", page request file " +
                                  printableAscii(settings.pageFile.view()) + ", pager number " +
                                  printableAscii(settings.pagerNumber.view())));
      return settings;
    } catch (const ReportedFailure& failure) {
      // The exception can leave the settings file open, and files_ lives as long as the Checker.
      files_.closeAllFiles();
      if (failure.error == errors::kFileNotFound) {
        add(fail("settings file", std::string(kSettingsFileName) + where + ": not there",
                 "write it in the board's directory, three lines (the port, the page request "
                 "file, the pager number): printf 'COM2\\nPAGE.TXT\\n5550100\\n' > " +
                     std::string(kSettingsFileName) +
                     "; or start varnoke with -C and the board's directory"));
      } else {
        add(fail("settings file",
                 std::string(kSettingsFileName) + where + ": " + printableAscii(failureWords(failure)),
                 "three lines a group: the port, the page request file and the pager number"));
      }
      return std::nullopt;
    }
  }

  // The interpreter's line where no AT line runs: found, and a line that
  // writes nothing carried out within its bound.
  CheckLine interpreterLine(const InterpreterFinding& interpreter) {
    if (!interpreter.found) return interpreter.line;
    LaunchResult probe = carryOutBounded(system_, interpreter, kProbeLine, HandOver{});
    // Asked before the probe is judged, so that a probe cut short by a termination request is not
    // reported as a faulty interpreter.
    endIfAsked();
    return judgeRun(interpreter, probe);
  }

  CheckLine lineLengths(const Settings& settings, const std::optional<Text>& pageNumber) {
    // Building a line can itself report a failure, so the whole measuring stands in the try; in
    // that case no lengths are shown, only the failure's words.
    try {
      ThrowingFailureHandler failures;
      std::vector<std::pair<std::string, std::size_t>> lengths = {
          {"reset", hangUpLine(settings.port).size()},
          {"off-hook", offHookLine(settings.port).size()},
          {"DEL", deleteLine(settings).size()},
      };
      if (pageNumber) {
        lengths.emplace_back("dial",
                             dialLine(settings.port, settings.pagerNumber, *pageNumber).size());
      }
      std::string found;
      std::string tooLong;
      // Every line is listed, and those over the limit are named again: lengths of 16 and 20 begin
      // the text as "reset 16, off-hook 20". A line of exactly kMaxCommandLength characters still
      // passes.
      for (const auto& [line, length] : lengths) {
        found += (found.empty() ? "" : ", ") + line + " " + std::to_string(length);
        if (length > kMaxCommandLength) tooLong += (tooLong.empty() ? "" : ", ") + line;
      }
      found += " characters (at most " + std::to_string(kMaxCommandLength) + ")";
      if (tooLong.empty()) return ok("command lines", found);
      return fail("command lines", found + "; too long: " + tooLong,
                  "shorten the port, the page request file's name or the pager number");
    } catch (const ReportedFailure& failure) {
      return fail("command lines", printableAscii(failureWords(failure)), "shorten the settings");
    }
  }

  CheckLine systemLogLine() {
    if (system_.systemLogListening()) {
      return ok("system log", "a log daemon takes the run's record (/dev/log)");
    }
    return warn("system log",
                "nothing takes the run's record (no syslog daemon, no /dev/log): a run writes "
                "it on its standard error instead; a page can still go out",
                "install a syslog daemon (apt install rsyslog), or run varnoke under systemd, "
                "whose journal takes it");
  }

  // Here the Checker holds no port, so there is nothing to let go first; speakToModem has its own
  // version that releases the port.
  void endIfAsked() {
    if (int signal = system_.pendingTerminationSignal(); signal != 0) system_.endBySignal(signal);
  }

  System& system_;
  std::string lockDirectory_;
  FileChannels files_;
  CheckReport report_;
};

}  // namespace

CheckReport checkSetUp(System& system, const std::string& lockDirectory) {
  return Checker(system, lockDirectory).run();
}

int runSetUpCheck(System& system) {
  // Comes before any check, since the checks learn of a termination request by asking for a
  // pending signal.
  system.installSignalHandling();
  CheckReport report = checkSetUp(system);
  const bool written = system.writeStandardOutput(reportText(report));
  // Status 0 needs both: a report that could not be written gives 1 even when a page could go out.
  return written && report.pageCouldGoOut() ? 0 : 1;
}

}  // namespace varnoke::check
