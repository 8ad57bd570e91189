/*
 * Sends one AT line to the port through the interpreter and turns what comes back into the
 * report's modem line. For a terminal the port is held first and its input watched, then the line
 * is carried out, failures of launch and delivery are ruled out, and the answer is listened for
 * until an OK or the deadline. Other ports are neither held nor listened to: the check ends once
 * the line has gone out. A termination request is looked for after each long step, so that the
 * port is let go before the process ends.
 */
#include "check/modem_check.h"

#include <algorithm>

#include "check/at_answer.h"
#include "paging/modem.h"
#include "services/port/modem_port.h"
#include "services/text/printable.h"

namespace varnoke::check {

namespace {

using namespace std::chrono_literals;

// "Echo AT >> " + the port as the modem lines carry it.
Text atLine(const Settings& settings) {
  // Cuts the tail off the run's own hang-up line, so that both name the port in the same way. For
  // COM2 the tail after the eight characters "Echo ATH" is " >> COM2", which gives "Echo AT >>
  // COM2". A hang-up line with another beginning would be cut in the wrong place, so the two must
  // change together.
  Text hangUp = hangUpLine(settings.port);
  Text line("Echo AT");
  line.append(hangUp.view().substr(std::string_view("Echo ATH").size()));
  return line;
}

// Listens to the watched port until an OK has come or the deadline has
// passed. A key typed meanwhile is left in the queue.
AtAnswer listen(System& system, std::chrono::nanoseconds deadline) {
  AtAnswer answer;
  // Taken in once before the loop: an OK that came while the interpreter was still running needs
  // no wait.
  answer.hear(system.takeWatchedInput());
  while (!answer.ready() && system.monotonicNanos() < deadline) {
    WaitOutcome outcome = system.waitForKey(system.queuedKeyBytes(), deadline);
    // Heard before the outcome is looked at, so that bytes which came in together with a
    // termination request still count.
    answer.hear(system.takeWatchedInput());
    // The signal stays pending; speakToModem asks for it as soon as this returns.
    if (outcome == WaitOutcome::kTerminationRequest) break;
    // Without this rest the loop could spin until the deadline. The rest is cut at the deadline:
    // with 40 ms left it lasts 40 ms, not 100.
    if (outcome == WaitOutcome::kKeyboardGone) {
      // No keyboard to wait on: rest a little, still taking the port in.
      system.sleepUntil(std::min(system.monotonicNanos() + 100ms, deadline));
      answer.hear(system.takeWatchedInput());
    }
  }
  return answer;
}

// What the modem's silence or answer calls for.
std::string fixFor(const AtAnswer& answer) {
  // Asked from the least evidence to the most: no bytes at all, then readable words without an OK,
  // and what is left is bytes that make no words. Called only when the answer is not ready.
  if (!answer.anything()) return "is the modem on, its cable in this port, and the port the right one?";
  if (answer.answeredInWords()) {
    return "the modem is there but not ready: reset it (AT&F, or switch it off and on), and "
           "look whether another program speaks to it";
  }
  return "the line's speed or framing is not the modem's: set them with stty -F DEVICE 9600 "
         "cs8 -parenb -cstopb, or the modem sends on its own (is another program using it?)";
}

}  // namespace

ModemFinding speakToModem(System& system, const Settings& settings, const PortFinding& port,
                          const InterpreterFinding& interpreter, const std::string& lockDirectory) {
  ModemFinding finding;
  port::ModemPort held(lockDirectory, port::LockEntries::kLeaveAsFound);
  // Undoes the watch and the hold by hand, in that order, because a process that ends by a signal
  // does not run the destructors of its locals.
  auto endIfAsked = [&] {
    if (int signal = system.pendingTerminationSignal(); signal != 0) {
      system.watchInput(-1);
      held.release();
      system.endBySignal(signal);
    }
  };
  if (port.kind == PortFinding::Kind::kTerminal) {
    held.acquire(system, settings.port.view(), port.target.node);
    // Noted before the early return below, so that the caller can tell of the lock file in either
    // case.
    finding.lockFileTaken = held.lockFileHeld();
    if (!held.held()) {
      finding.line = fail("modem", "no \"AT\" line sent: the port could not be held as a run holds it",
                          "see the port holders line; check again");
      return finding;
    }
  }
  // Watched from before the line goes out; the watch ends before the port
  // is let go.
  struct Watch {
    System& system;
    // Locals are destroyed in reverse order, so this runs before held goes, on every return.
    // Declaring watch above held would turn that round.
    ~Watch() { system.watchInput(-1); }
  } watch{system};
  if (held.held()) system.watchInput(held.handle());

  const Text line = atLine(settings);
  finding.launch = carryOutBounded(system, interpreter, line.view(), HandOver{port.target.node, {}});
  // Counted from the interpreter's end, so a slow launch does not use up the modem's three
  // seconds.
  const std::chrono::nanoseconds deadline = system.monotonicNanos() + kModemAnswerWait;
  // Must come before the launch is judged: a launch cut short by the request would otherwise be
  // told as the interpreter's fault.
  endIfAsked();
  // An interpreter that started but was stopped by its bound counts as not having sent the line.
  // finding.launch is already filled, and the caller words the interpreter's line from it.
  if (finding.launch.outcome != LaunchOutcome::kRan || finding.launch.end.stoppedByBound) {
    finding.line = fail("modem", "\"AT\" not sent: the interpreter did not carry it out",
                        "see the interpreter line");
    return finding;
  }
  CommandOutcome outcome{finding.launch.outcome, finding.launch.end, interpreter.own,
                         interpreter.path};
  if (std::optional<Failure> failure =
          modemLineFailure(system, outcome, settings.port, CallSite::current(), &port.target)) {
    finding.line = fail("modem", "\"AT\" did not reach the port: " + printableAscii(failure->hostDetail),
                        "see the port line; is the device there and free?");
    return finding;
  }
  switch (port.kind) {
    case PortFinding::Kind::kNull:
      finding.line = ok("modem", "\"AT\" went to NUL: a try without a modem");
      return finding;
    case PortFinding::Kind::kConsole:
      finding.line = ok("modem", "\"AT\" went to the console: a try without a modem");
      return finding;
    case PortFinding::Kind::kWrittenOnly:
      finding.line = ok("modem", "\"AT\" was written to " + printableAscii(port.target.written) +
                                     ", which is no terminal: no answer can be heard");
      return finding;
    case PortFinding::Kind::kTerminal:
    // Listed to keep the switch complete: the set-up check holds an unusable port back before it
    // calls speakToModem.
    case PortFinding::Kind::kUnusable:
      break;
  }
  AtAnswer answer = listen(system, deadline);
  endIfAsked();
  if (answer.ready()) {
    finding.line = ok("modem", "\"AT\" sent; " + answer.cameBack());
    return finding;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kModemAnswerWait).count();
  finding.line = fail("modem",
                      "\"AT\" sent; " + answer.cameBack() + ", and no OK within " +
                          std::to_string(seconds) + " s",
                      fixFor(answer));
  return finding;
}

}  // namespace varnoke::check
