// Who holds the port, as a run would meet them: a lock file naming a
// program that runs, an flock (the kernel's lock table names its holder to
// anyone), and any process that has the device open without a lock, as
// fuser shows them (a reader such as cat takes the modem's answers away
// from the run). Processes whose open files this user may not look into
// are said not to be examined, never not to hold it.
#pragma once

#include <string>

#include "check/check_report.h"
#include "check/lock_check.h"
#include "check/port_check.h"

namespace varnoke::check {

// The holders are looked for with the roles the port was examined with.
using HoldersCheckRoles = PortCheckRoles;

// The "port holders" line for a terminal port (kTerminal), with what stands
// in its lock file's place; a FAIL names every holder by program and
// process.
CheckLine checkPortHolders(HoldersCheckRoles system, const PortFinding& port,
                           const PortLockEntry& lock);

}  // namespace varnoke::check
