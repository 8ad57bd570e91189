/*
 * Gathers the processes that hold a port from its lock file, from the flocks on the device and
 * from the processes that have it open, and turns them into one report line. add fills two lists
 * in step, one with words for the report and one with process numbers for the kill advice. Without
 * a holder the line is ok, otherwise it is a FAIL.
 */
#include "check/holders_check.h"

#include <algorithm>
#include <vector>

#include "services/port_lock/lock_entry.h"
#include "services/text/printable.h"

namespace varnoke::check {

CheckLine checkPortHolders(HoldersCheckRoles system, const PortFinding& port,
                           const PortLockEntry& lock) {
  // The port's target must carry a node: an empty one may not be dereferenced.
  const NodeIdentity node = *port.target.node;
  std::vector<std::string> holders;
  std::vector<int> named;
  auto add = [&](int pid, const std::string& how) {
    // A process is named once, with the first reason found: if 412 stands in the lock file and
    // also has the device open, only the lock file is mentioned.
    if (std::find(named.begin(), named.end(), pid) != named.end()) return;
    named.push_back(pid);
    holders.push_back(printableAscii(port::holderWords(system.processes, pid)) + " " + how);
  };
  if (lock.entry.kind == port::LockEntry::Kind::kLiveHolder) {
    add(lock.entry.pid, "(its lock file " + printableAscii(lock.lockPath) + ")");
  }
  for (int pid : system.devices.lockHoldersOf(node)) add(pid, "(an flock on the device)");
  NodeUsers users = system.processes.processesWithOpen(node);
  for (int pid : users.pids) add(pid, "(open without a lock)");

  const std::string device = printableAscii(port.devicePath);
  std::string notExamined;
  // Unexamined processes change the wording, not the verdict.
  if (users.notExamined > 0) {
    notExamined = "; " + std::to_string(users.notExamined) +
                  " processes of other users were not examined (root's check sees them)";
  }
  if (holders.empty()) {
    return ok("port holders", device + ": no lock file, no flock, and no process " +
                                  (users.notExamined > 0 ? std::string("this user may look into ")
                                                         : std::string()) +
                                  "has it open" + notExamined);
  }
  std::string found = device + ": in use by ";
  for (std::size_t i = 0; i < holders.size(); ++i) found += (i > 0 ? ", " : "") + holders[i];
  std::string pids;
  // Holders 412 and 977 make the advice read "kill 412 977".
  for (int pid : named) {
    pids += ' ';
    pids += std::to_string(pid);
  }
  return fail("port holders", found + notExamined,
              "end that program (kill" + pids +
                  "), or stop what starts it (a getty on the port, a modem manager); a run "
                  "waits 90 s for a lock's holder, and a reader without a lock takes the "
                  "modem's answers");
}

}  // namespace varnoke::check
