// varnoke --check: the set-up examined without paging anyone, by the
// rules a run applies (the port's target and node, the one-name rule, the
// lock entries, the request as read). One line per thing a run needs
// (check_report.h): the settings file, the page request file, the command
// lines, the interpreter, the port, who holds it, the lock directory, the
// modem (one "AT" line, an OK heard within 3 s) and the system log. It
// never sends the off-hook or dial line, never deletes, removes nothing in
// the lock directory (its own lock, taken while it speaks to the modem, is
// let go), and ends within seconds whatever the port, the modem, the
// interpreter or the lock directory do.
#pragma once

#include <string>

#include "check/check_report.h"
#include "services/port_lock/lock_file.h"
#include "services/system/system.h"

namespace varnoke::check {

// Runs every check in the current directory. A termination request ends
// the process by its signal, the port let go first.
CheckReport checkSetUp(System& system,
                       const std::string& lockDirectory = std::string(port::kLockDirectory));

// varnoke --check: runs the check and writes the report to the standard
// output. 0 when a page could go out; 1 when not, or when the report could
// not be written whole.
int runSetUpCheck(System& system);

}  // namespace varnoke::check
