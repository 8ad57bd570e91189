// The modem spoken to as a run speaks to it: the port held as a run holds
// it (lock file and flock; nothing in the lock directory removed, nobody
// waited for), one "AT" line through the interpreter, held to the port's
// node as every modem line is, and up to kModemAnswerWait of listening for
// an OK. Never the off-hook or the dial line.
#pragma once

#include <chrono>
#include <string>

#include "check/check_report.h"
#include "check/interpreter_check.h"
#include "check/port_check.h"
#include "paging/settings.h"
#include "services/system/system.h"

namespace varnoke::check {

// How long the modem's answer to the AT line is waited for.
inline constexpr std::chrono::nanoseconds kModemAnswerWait = std::chrono::seconds(3);

struct ModemFinding {
  CheckLine line;           // the "modem" line
  LaunchResult launch;      // how the interpreter carried the AT line out
  bool lockFileTaken = false;
};

// Sends the AT line and judges what came back. A termination request ends
// the process by its signal, the port let go first.
ModemFinding speakToModem(System& system, const Settings& settings, const PortFinding& port,
                          const InterpreterFinding& interpreter, const std::string& lockDirectory);

}  // namespace varnoke::check
