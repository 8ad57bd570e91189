// The modem command lines. Varnoke never writes to the modem's port itself:
// each AT command is a line "Echo " + command + " >> " + port that the
// command interpreter carries out. Pacing comes from fixed pauses. A page that
// did not go out is never reported as sent: a line that did not reach the
// port, or an answer that means the page cannot have gone out, ends the run.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "paging/modem_answers.h"
#include "program/program_exit.h"
#include "services/command/run_command.h"
#include "services/console/console.h"
#include "services/failure/failure.h"
#include "services/port/port_target.h"
#include "services/system/file_system.h"
#include "services/system/lifetime.h"
#include "services/system/processes.h"
#include "services/text/text.h"

namespace varnoke {

// Each value joins a line without "<", ">", "|" and control bytes (below 32,
// and 127); of the page number only the digits, "*" and "#" are kept, and
// the port joins as one name, without the blanks and tabs around it
// (services/names/setting_name.h).

// "Echo ATH >> " + port
Text hangUpLine(const Text& port, CallSite site = CallSite::current());
// "Echo ATH1 >> " + port
Text offHookLine(const Text& port, CallSite site = CallSite::current());
// "Echo ATDT " + pagerNumber + ",,," + pageNumber + "*116*588 >> " + port
Text dialLine(const Text& port, const Text& pagerNumber, const Text& pageNumber,
              CallSite site = CallSite::current());

// The roles that the modem lines use: the port's name on the host, and the
// command interpreter that carries each line out.
struct ModemRoles {
  template <HostOf<FileSystem, Processes, Lifetime> Host>
  ModemRoles(Host& host) : files(host), processes(host), lifetime(host) {}
  FileSystem& files;
  Processes& processes;
  Lifetime& lifetime;
};

// What the modem operations need and what they learn on the way.
struct ModemCall {
  ModemCall(Console& console, ModemRoles system, ProgramExit* exit = nullptr)
      : console(console), system(system), exit(exit) {}

  Console& console;
  ModemRoles system;
  // When set, the operations arm the hang-up on the way out at the off-hook
  // line and take it back when the hang-up line is handed over.
  ProgramExit* exit;
  // What the modem has said so far.
  ModemAnswers answers;
  // The port of the lines sent, for the hang-up on the way out.
  Text port;
  // Where the port led when the run began. Every line is held to its node:
  // the program's own interpreter is handed it and writes nowhere else;
  // before a COMSPEC interpreter's line the run compares it itself.
  port::PortTarget target;
  // Ends the call as the port allows when the hang-up line failed after the
  // off-hook line (port::ModemPort::endCallByClosing) and says what it did;
  // empty words, or unset, when nothing could be done.
  std::function<std::string()> endCall;
  // Set once the hang-up line of the call has been handed over: answers
  // after it no longer end the run.
  bool hungUp = false;
  // The modem lines that the interpreter carried out.
  int linesSent = 0;
  // Set when a key cut a pause of the call short: how long the call lasted
  // from the dial line's hand-over to the end of its pauses.
  std::optional<std::int64_t> callCutAfterNanos;
};

// How a modem line's outcome is judged: nothing when the line went out,
// otherwise the failure that ends the run. The program's own interpreter
// says what happened by its exit status (68 no such device, 57 the device
// refused the bytes, 24 it took them too slowly; any other failure 57); a
// COMSPEC interpreter's non-zero status or death by a signal is 57.
// A port named by the noted target that no longer leads to its node gets
// words that say so.
std::optional<Failure> modemLineFailure(ModemRoles system, const CommandOutcome& outcome,
                                        const Text& port, CallSite site,
                                        const port::PortTarget* noted = nullptr);

// When the port's name no longer leads to the node noted in target (a link
// re-pointed, a device unplugged and its name gone or taken by a file), the
// words that say so; nullopt while it still does, and for a port without a
// node (NUL, CON).
std::optional<std::string> portMovedWords(FileSystem& files, const port::PortTarget& target);

// The hang-up line, one second, the off-hook line, one second. From the
// off-hook line on, every way out of the program sends the hang-up line first,
// exactly once, until hangUp has handed it over.
void resetModem(ModemCall& line, const Text& port);
// The dial line, then pauses of 30 and 1 seconds.
void dialPager(ModemCall& line, const Text& port, const Text& pagerNumber,
               const Text& pageNumber);
// The hang-up line, with no pause after it. When it fails, the call is
// ended as the port allows (ModemCall::endCall) before the failure is
// reported, and the failure's words say what was done.
void hangUp(ModemCall& line, const Text& port);

// Takes in what the watched port has said (System::takeWatchedInput); a
// refusal heard before the hang-up ends the run with "Modem answered " and
// the answer (full form, its own location), the hang-up line sent first.
void hearModem(ModemCall& line, std::string_view bytes);

}  // namespace varnoke
