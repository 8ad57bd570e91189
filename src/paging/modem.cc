#include "paging/modem.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "services/failure/report.h"
#include "paging/diagnostics.h"
#include "services/hand_over/hand_over.h"
#include "services/names/setting_name.h"
#include "services/port/port_target.h"

namespace varnoke {

namespace {

// A CR would end the modem's command line and start another one.
bool isControl(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

// Plain text to the interpreter: no redirection, no pipe, no control byte.
bool isPlainText(char c) { return c != '<' && c != '>' && c != '|' && !isControl(c); }

// The page number comes from what a caller typed: only what a numeric pager
// shows reaches the dial line (a backspace would edit the dial string, ";"
// or "!" would change what is dialled).
bool isPagerSymbol(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; }

// Appends the value's characters that pass the filter to the line, a run at
// a time, so that no copy of the value is held beside the line.
template <typename Keep>
void appendKept(Text& line, std::string_view value, Keep keep, CallSite site) {
  std::string_view rest = value;
  while (!rest.empty()) {
    std::size_t run = 0;
    while (run < rest.size() && keep(rest[run])) ++run;
    line.append(rest.substr(0, run), site);
    rest.remove_prefix(std::min(rest.size(), run + 1));
  }
}

void appendPlain(Text& line, std::string_view value, CallSite site) {
  appendKept(line, value, isPlainText, site);
}

// The port as the interpreter takes it: one name, the blanks around it
// dropped.
void appendPort(Text& line, const Text& port, CallSite site) {
  appendPlain(line, settingName(port.view()), site);
}

// The port as the operator will know it: the host path it leads to, and
// the device behind it when that is another name ("MODEM (/dev/pts/5)").
std::string portInHostTerms(FileSystem& files, const Text& port) {
  port::PortTarget target = port::resolvePort(files, port.view());
  if (target.kind == port::PortKind::kNull) return "NUL";
  if (target.hostPath.empty()) return std::string(port.view());
  std::optional<std::string> device = files.resolvedPath(target.hostPath);
  if (!device || *device == target.shownPath) return target.shownPath;
  return target.shownPath + " (" + *device + ")";
}

// The host path the port leads to (NUL and CON lead to none).
std::string portHostPath(FileSystem& files, const Text& port) {
  return port::resolvePort(files, port.view()).hostPath;
}

// What the interpreter of each line is handed: the port's node.
HandOver portHandOver(const ModemCall& line) { return HandOver{line.target.node, {}}; }

// A COMSPEC interpreter writes wherever the name leads: the run holds its
// line to the port's node itself.
bool comspecLineToMovedPort(ModemCall& line, std::string* words) {
  if (!hasComspec(line.system.processes.environment())) return false;
  std::optional<std::string> moved = portMovedWords(line.system.files, line.target);
  if (moved) *words = std::move(*moved);
  return moved.has_value();
}

// Carries one modem line out; the failure when it did not go out.
std::optional<Failure> carryModemLine(ModemCall& line, const Text& text, const Text& port,
                                      CallSite site) {
  if (std::string moved; comspecLineToMovedPort(line, &moved)) {
    return Failure{errors::kDeviceUnavailable, site, {}, std::move(moved)};
  }
  CommandOutcome outcome =
      runCommandForOutcome(line.console, {line.system.processes, line.system.lifetime},
                           text.view(), portHandOver(line), site);
  ++line.linesSent;
  return modemLineFailure(line.system, outcome, port, site, &line.target);
}

// Sends one modem line and ends the run when it did not go out.
void sendModemLine(ModemCall& line, const Text& text, const Text& port, CallSite site) {
  if (std::optional<Failure> failure = carryModemLine(line, text, port, site)) {
    reportFailure(*failure);
  }
}

// After a hang-up line that failed: the call ended as the port allows, and
// what that did, in words.
std::string endCallWithoutHangUp(ModemCall& line) {
  std::string done = line.endCall ? line.endCall() : std::string();
  if (done.empty()) return "the line may be off hook";
  return "the run " + done + "; a modem set to ignore DTR may still be off hook";
}

// The exit action from the off-hook line on: the hang-up line, sent on the
// way out. What it says goes to the system log, and when the line may be
// off hook to the standard error too.
std::string hangUpOnTheWayOut(ModemCall& line) {
  line.hungUp = true;
  std::string failed;
  if (std::string moved; comspecLineToMovedPort(line, &moved)) {
    failed = "the hang-up line was not sent: " + moved;
  } else {
    CommandOutcome outcome =
        runCommandOnTheWayOut(line.console, {line.system.processes, line.system.lifetime},
                              hangUpLine(line.port).view(), portHandOver(line));
    if (outcome.launch != LaunchOutcome::kRan) {
      failed = "the hang-up line could not be sent: the interpreter did not start";
    } else if (outcome.end.stoppedByBound) {
      failed = "the hang-up line could not be sent: the interpreter did not end in time and was "
               "stopped";
    } else if (outcome.end.signal != 0 || outcome.end.exitCode != 0) {
      failed = "the hang-up line was sent, but did not reach the modem";
    } else {
      return "the hang-up line was sent";
    }
  }
  failed += "; " + endCallWithoutHangUp(line);
  // Said where the operator sees it, whichever way the run ends.
  if (line.exit != nullptr) {
    line.exit->setSignalEndWords(failed);
    line.exit->addEndNote(failed);
  }
  return failed;
}

}  // namespace

Text hangUpLine(const Text& port, CallSite site) {
  Text line("Echo ATH >> ", site);
  appendPort(line, port, site);
  return line;
}

Text offHookLine(const Text& port, CallSite site) {
  Text line("Echo ATH1 >> ", site);
  appendPort(line, port, site);
  return line;
}

Text dialLine(const Text& port, const Text& pagerNumber, const Text& pageNumber,
              CallSite site) {
  Text line("Echo ATDT ", site);
  appendPlain(line, pagerNumber.view(), site);
  line.append(",,,", site);
  appendKept(line, pageNumber.view(), isPagerSymbol, site);
  line.append("*116*588 >> ", site);
  appendPort(line, port, site);
  return line;
}

std::optional<std::string> portMovedWords(FileSystem& files, const port::PortTarget& target) {
  if (!target.node) return std::nullopt;
  std::optional<FileIdentity> now = files.identityAt(target.hostPath);
  if (now && nodeOf(*now) == *target.node) return std::nullopt;
  if (!now) return target.shownPath + ": no such device (is the modem plugged in, is the port right?)";
  return target.shownPath +
         ": the port's name now leads to another file or device than when the run began; "
         "nothing was written to it";
}

std::optional<Failure> modemLineFailure(ModemRoles system, const CommandOutcome& outcome,
                                        const Text& port, CallSite site,
                                        const port::PortTarget* noted) {
  if (outcome.launch != LaunchOutcome::kRan) return std::nullopt;  // runCommand's own
  const ProgramEnd& end = outcome.end;
  if (end.signal == 0 && end.exitCode == 0) return std::nullopt;

  if (port.view().empty()) {
    return Failure{errors::kDeviceIoError, site, {},
                   "no port: VARNOKE.CFG is empty, or the first line of its group is blank"};
  }
  const std::string device = portInHostTerms(system.files, port);
  if (!outcome.ownInterpreter) {
    std::string how = end.signal != 0 ? "was ended by " + signalDescription(end.signal)
                                      : "ended with status " + std::to_string(end.exitCode);
    return Failure{errors::kDeviceIoError, site, {},
                   outcome.interpreter + " (COMSPEC) " + how + " on a modem line for " + device};
  }
  switch (end.signal == 0 ? end.exitCode : 0) {
    case errors::kDeviceUnavailable:
      if (std::optional<std::string> moved =
              noted != nullptr ? portMovedWords(system.files, *noted) : std::nullopt) {
        return Failure{errors::kDeviceUnavailable, site, {}, std::move(*moved)};
      }
      if (noted != nullptr && noted->kind == port::PortKind::kFifo) {
        // A FIFO is there; its open for writing found no reader.
        return Failure{errors::kDeviceUnavailable, site, {}, fifoWithoutReaderWords(device)};
      }
      return Failure{errors::kDeviceUnavailable, site, {},
                     device + ": no such device (is the modem plugged in, is the port right?)"};
    case errors::kPathFileAccessError:
      // The device refused this user: the error stays the device's, the
      // words say why and what to do.
      return Failure{errors::kDeviceIoError, site, {},
                     permissionDeniedWords(
                         device, system.files.permissionsOf(portHostPath(system.files, port)),
                         system.processes.userName())};
    case errors::kDeviceTimeout:
      return Failure{errors::kDeviceTimeout, site, {},
                     device + ": the port took nothing for seconds (is the modem switched on?)"};
    default:
      break;
  }
  std::string how = end.signal != 0
                        ? "varnoke-command was ended by " + signalDescription(end.signal)
                        : "the device refused the bytes";
  return Failure{errors::kDeviceIoError, site, {}, device + ": " + how};
}

void resetModem(ModemCall& line, const Text& port) {
  sendModemLine(line, hangUpLine(port), port, CallSite::current());
  line.console.pauseSeconds(1);
  // From here on the line may be off hook: every way out hangs up.
  line.port = port;
  if (line.exit != nullptr) {
    line.exit->setExitAction([&line] { return hangUpOnTheWayOut(line); });
  }
  sendModemLine(line, offHookLine(port), port, CallSite::current());
  line.console.pauseSeconds(1);
}

void dialPager(ModemCall& line, const Text& port, const Text& pagerNumber,
               const Text& pageNumber) {
  Text dial = dialLine(port, pagerNumber, pageNumber);
  const CallSite site = CallSite::current();
  if (dial.size() > kMaxCommandLength) {
    // The interpreter refuses it; say which values must be shorter.
    const std::size_t room = kMaxCommandLength - dialLine(Text(), Text(), Text()).size();
    reportFailure(Failure{errors::kIllegalFunctionCall, site, {},
                          "the dial line is " + std::to_string(dial.size()) +
                              " characters; the port, the pager number and the page number "
                              "may hold " +
                              std::to_string(room) + " together"});
  }
  line.answers.dialLineSent();
  sendModemLine(line, dial, port, site);
  const PauseEnd call = line.console.pauseSeconds(30);
  const PauseEnd last = line.console.pauseSeconds(1);
  if (call.byKey || last.byKey) line.callCutAfterNanos = call.elapsedNanos + last.elapsedNanos;
}

void hangUp(ModemCall& line, const Text& port) {
  Text text = hangUpLine(port);
  // Handed over now: a way out from here on does not send it again.
  line.hungUp = true;
  if (line.exit != nullptr) line.exit->clearExitAction();
  if (std::optional<Failure> failure = carryModemLine(line, text, port, CallSite::current())) {
    failure->hostDetail += "; " + endCallWithoutHangUp(line);
    reportFailure(*failure);
  }
}

void hearModem(ModemCall& line, std::string_view bytes) {
  line.answers.hear(bytes);
  if (line.hungUp || !line.answers.refusal()) return;
  const ModemRefusal& refusal = *line.answers.refusal();
  reportFailure(Failure{errors::kModemAnswered, CallSite::current(),
                        "Modem answered " + refusal.answer,
                        portInHostTerms(line.system.files, line.port) + ": the modem answered " +
                            refusal.answer + ": " + refusal.meaning});
}

}  // namespace varnoke
