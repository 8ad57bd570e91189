// The program's lifetime: signal handling, termination requests, fault
// reports and the ways the process ends.
#pragma once

#include <string_view>

#include "services/system/host_types.h"

namespace varnoke {

// What a fault report writes, prepared ahead (Lifetime::prepareFaultReports).
struct FaultReportBytes {
  std::string_view standardOutput;
  std::string_view display;
};

class Lifetime {
 public:
  virtual ~Lifetime() = default;

  // Installs the handling of SIGTERM, SIGHUP, SIGINT and SIGQUIT (a
  // termination request that waits report; those the caller set to be
  // ignored stay ignored, in launched programs too), of SIGWINCH (a redraw)
  // and of job control: SIGTSTP puts the terminal back (modes, colours,
  // cursor) and stops; SIGCONT, unless in the terminal's background, brings
  // the raw mode back and the next waitForKey (or readOneKey's onRedraw)
  // gives the redraw. Ignores SIGPIPE.
  virtual void installSignalHandling() = 0;

  // The signal of the first termination request that arrived, or 0; once
  // noted it stays noted, and every later wait reports it.
  virtual int pendingTerminationSignal() = 0;

  // Installs the last-resort fault reports: SIGFPE writes divideByZeroText,
  // SIGSEGV and SIGBUS (on a stack of their own, so that a stack overflow is
  // caught) write stackOverflowText, to the standard output; either puts the
  // terminal modes back, resets the colours, shows the cursor and ends with
  // exit code 255. The texts are copied.
  virtual void installFaultReports(std::string_view divideByZeroText,
                                   std::string_view stackOverflowText) = 0;

  // From now on the division fault (SIGFPE) and the memory fault (SIGSEGV,
  // SIGBUS) write these bytes instead, each to the standard output and then
  // to the display, and then put the terminal modes back. A handler can
  // compose nothing, so the caller prepares them again whenever what they
  // would be changes. Copied; a report larger than the room kept for it
  // falls back to its installed text.
  virtual void prepareFaultReports(const FaultReportBytes& division,
                                   const FaultReportBytes& memory) = 0;

  // Ends the process by the signal's default action, after putting the
  // terminal modes back.
  [[noreturn]] virtual void endBySignal(int signal) = 0;

  // Ends the process with the exit code.
  [[noreturn]] virtual void exitProcess(int code) = 0;
};

}  // namespace varnoke
