// The modem command lines. Varnoke never opens the modem's port: each AT
// command is a line "Echo " + command + " >> " + port that the command
// interpreter carries out, appending the command and CR LF to the port.
// Pacing comes only from fixed pauses; no answer of the modem is read.
#pragma once

#include "services/console/console.h"
#include "services/failure/failure.h"
#include "services/system/system.h"
#include "services/text/text.h"

namespace varnoke {

// Each value joins a command line without the characters that the
// interpreter would take as anything but plain text: the redirection and
// pipe characters "<", ">" and "|", and CR and LF, which would end the
// modem's command line and start another one. Nothing else of a value is
// changed.

// "Echo ATH >> " + port
Text hangUpLine(const Text& port, CallSite site = CallSite::current());
// "Echo ATH1 >> " + port
Text offHookLine(const Text& port, CallSite site = CallSite::current());
// "Echo ATDT " + pagerNumber + ",,," + pageNumber + "*116*588 >> " + port
Text dialLine(const Text& port, const Text& pagerNumber, const Text& pageNumber,
              CallSite site = CallSite::current());

// What the modem operations need: the console for the pauses and the
// command launch, and the system that launches.
struct ModemLine {
  Console& console;
  System& system;
};

// The hang-up line, one second, the off-hook line, one second.
void resetModem(ModemLine& line, const Text& port);
// The dial line, then pauses of 30 and 1 seconds.
void dialPager(ModemLine& line, const Text& port, const Text& pagerNumber,
               const Text& pageNumber);
// The hang-up line, with no pause after it.
void hangUp(ModemLine& line, const Text& port);

}  // namespace varnoke
