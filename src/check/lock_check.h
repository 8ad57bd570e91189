// The lock directory as a run would find it: whether a run can make the
// port's lock file there (else the flock alone keeps the port), and what
// already stands in the lock file's place. Said as it is; nothing is
// removed. A lock of a program that runs is the port holders' line's.
#pragma once

#include <string>

#include "check/check_report.h"
#include "check/port_check.h"
#include "services/port_lock/lock_entry.h"
#include "services/system/file_system.h"
#include "services/system/processes.h"

namespace varnoke::check {

struct LockCheckRoles {
  template <HostOf<FileSystem, Processes> Host>
  LockCheckRoles(Host& host) : files(host), processes(host) {}
  FileSystem& files;
  Processes& processes;
};

// What the lock directory line needs besides the directory.
struct LockFinding {
  CheckLine line;
  // Something that no dial-out program makes, or a file that cannot be
  // read, stands in the lock file's place: every run fails on it.
  bool blocksTheRun = false;
};

// What stands in a terminal port's lock file's place, judged once for the
// lines that tell of it (the port holders', the lock directory's).
struct PortLockEntry {
  std::string lockPath;
  std::string name;  // the lock file's name, LCK..ttyS1
  port::LockEntry entry;
};
PortLockEntry judgePortLockEntry(LockCheckRoles system, const std::string& lockDirectory,
                                 const PortFinding& port);

// The "lock directory" line, and what stands in the lock file's place when
// the port is a terminal (entry is null when there is none to look for).
LockFinding checkLockDirectory(LockCheckRoles system, const std::string& lockDirectory,
                               const PortLockEntry* entry);

}  // namespace varnoke::check
