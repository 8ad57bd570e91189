/*
 * Finds out where the settings' port leads and whether a run could use it, and fills one
 * PortFinding for the checks that follow. The name is settled first, then the kind of target,
 * which is enough for NUL, the console and a FIFO; only a device goes on to be opened twice and
 * asked whether it is a terminal. Refusals go through one helper, so that kind and line agree. The
 * lock check later builds on the device path, the modem check on the kind and the node.
 */
#include "check/port_check.h"

#include <optional>
#include <string>
#include <utility>

#include "paging/diagnostics.h"
#include "paging/run_checks.h"
#include "services/text/printable.h"

namespace varnoke::check {

namespace {

constexpr std::string_view kWhatAPortIs =
    "name the modem's port: COM1-COM4, NUL or a device path such as /dev/ttyS1 or "
    "/dev/serial/by-id/...";

// The words are made before the finding is given up: they may read it.
PortFinding unusable(PortFinding& finding, std::string found, std::string fix) {
  // Only kind and line are overwritten, so a target or device path found earlier travels on with
  // the refusal. The caller's finding is moved from, which is why callers return at once.
  finding.kind = PortFinding::Kind::kUnusable;
  finding.line = fail("port", printableAscii(found), std::move(fix));
  return std::move(finding);
}

// A device opened as a run opens it: the node noted, for reading (the
// run's hold) and for appending (its interpreter's lines).
HostError openAsARun(PortCheckRoles& system, const std::string& device, NodeIdentity node,
                     bool* terminal, bool* console) {
  // Reading comes first because both flags are asked of that handle; the second pass only shows
  // whether appending is allowed. If the first open fails neither flag is written, so the caller
  // must set them beforehand.
  for (NodeAccess access : {NodeAccess::kRead, NodeAccess::kAppend}) {
    OpenOutcome opened = system.files.openNode(device, node, access);
    if (opened.error != HostError::kNone) return opened.error;
    if (access == NodeAccess::kRead) {
      *terminal = system.devices.isTerminal(opened.handle);
      *console = *terminal && system.devices.isConsoleTerminal(opened.handle);
    }
    system.files.close(opened.handle);
  }
  return HostError::kNone;
}

}  // namespace

PortFinding examinePort(PortCheckRoles system, const Settings& settings) {
  PortFinding finding;
  // Comes before the target is looked up, as the lookup takes the port to be a single name.
  if (std::optional<std::string> words = portNotOneName(system.files, settings)) {
    return unusable(finding, std::move(*words),
                    "write the port alone on the first line of the group in VARNOKE.CFG");
  }
  try {
    // A port too long for its own command line fails there, as in a run.
    ThrowingFailureHandler failures;
    // portTargetOf reports a failure instead of returning one; while failures lives, that report
    // arrives as the exception caught below.
    finding.target = portTargetOf(system.files, settings);
  } catch (const ReportedFailure& failure) {
    return unusable(finding, failureWords(failure), "shorten the port");
  }
  // A reference into finding, so it must not be read once unusable has moved the finding away.
  // Words and fixes built from it as arguments are complete before that call's body begins.
  const port::PortTarget& target = finding.target;
  const std::string written = printableAscii(target.written);
  switch (target.kind) {
    case port::PortKind::kNull:
      finding.kind = PortFinding::Kind::kNull;
      finding.line = ok("port", "NUL: the null device: the whole run without a modem");
      return finding;
    case port::PortKind::kConsole:
      finding.kind = PortFinding::Kind::kConsole;
      finding.line = ok("port", written +
                                    ": the console: the modem lines would be written on the "
                                    "screen, not to a modem (a try without a modem)");
      return finding;
    case port::PortKind::kFifo: {
      OpenOutcome opened = system.files.openNode(target.hostPath, *target.node, NodeAccess::kAppend);
      if (opened.error != HostError::kNone) {
        return unusable(finding, fifoWithoutReaderWords(written),
                        "start the program that reads it first, or name the modem's device");
      }
      system.files.close(opened.handle);
      // This kind keeps the modem check from holding the port or listening on it: the AT line is
      // written and that is all.
      finding.kind = PortFinding::Kind::kWrittenOnly;
      finding.line = ok("port", written +
                                    ": a FIFO that a program reads: the modem lines are written "
                                    "to it, and no answer is heard");
      return finding;
    }
    case port::PortKind::kDevice:
      break;
    default: {
      // The run's own words: what the name led to, and what a port may be.
      std::string words = unusablePortWords(target);
      // The list of allowed ports is cut off, as the fix already gives one: "X: a directory; a
      // port is ..." becomes "X: a directory". The last match is taken, so the same words within a
      // name do no harm. Without a match rfind gives npos and substr keeps the whole text.
      return unusable(finding, words.substr(0, words.rfind("; a port is ")),
                      target.kind == port::PortKind::kDeviceGone
                          ? "plug the modem in, or " + std::string(kWhatAPortIs)
                          : std::string(kWhatAPortIs));
    }
  }
  // Links are followed so that the lock file name, the permissions and the opening all concern the
  // real device. If the path cannot be resolved, the unresolved one serves.
  finding.devicePath = system.files.resolvedPath(target.hostPath).value_or(target.hostPath);
  const std::string device = printableAscii(finding.devicePath);
  // COM2 leading to /dev/ttyS1 shows as "COM2 (/dev/ttyS1)"; a port written as /dev/ttyS1 shows
  // once.
  const std::string where = written == device ? written : written + " (" + device + ")";
  bool terminal = false, console = false;
  // The node noted when the target was found goes along, so a device exchanged under the same path
  // since then comes back as kReplaced and is not taken for the first one.
  switch (openAsARun(system, finding.devicePath, *target.node, &terminal, &console)) {
    case HostError::kNone:
      break;
    case HostError::kAccessDenied:
      return unusable(finding,
                      where + ": permission denied: this user may not open it for reading and "
                              "writing",
                      devicePermissionFix(finding.devicePath,
                                          system.files.permissionsOf(finding.devicePath),
                                          system.processes.userName()));
    case HostError::kReplaced:
    case HostError::kNotFound:
      return unusable(finding, where + ": it went away while it was looked at",
                      "plug the modem in, and check again");
    default:
      return unusable(finding,
                      where + ": the device cannot be opened (no hardware behind it?)",
                      "name the port the modem is on: dmesg | grep tty lists the serial ports "
                      "found");
  }
  // Must stand before the terminal test: openAsARun sets console only for a terminal, so this
  // device would otherwise pass as a usable port. The console reached by its own name is settled
  // as ok further up.
  if (console) {
    return unusable(finding, where + ": the terminal varnoke runs on, not a modem",
                    std::string(kWhatAPortIs));
  }
  if (!terminal) {
    finding.kind = PortFinding::Kind::kWrittenOnly;
    finding.line = ok("port", where +
                                  ": a character device that is no terminal: the modem lines "
                                  "are written to it, and no answer is heard");
    return finding;
  }
  // The one kind for which the set-up check looks at holders and the lock entry, and for which the
  // modem check takes the hold and listens.
  finding.kind = PortFinding::Kind::kTerminal;
  finding.line = ok("port", where + ": a terminal this user may open for reading and writing");
  return finding;
}

}  // namespace varnoke::check
