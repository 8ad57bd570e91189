#include "services/port_lock/port_in_use.h"

#include "services/port_lock/lock_entry.h"

namespace varnoke::port {

bool heldByAnotherProcess(PortInUseRoles system, const std::string& hostPath, FileHandle handle,
                          std::string_view lockDirectory) {
  if (!system.devices.isTerminal(handle)) return false;
  int parent = system.processes.parentProcessId();
  if (std::optional<std::string> device = system.files.resolvedPath(hostPath)) {
    LockEntry entry = judgeLockEntry({system.files, system.processes},
                                     lockFilePath(lockDirectory, *device));
    if (entry.kind == LockEntry::Kind::kLiveHolder && entry.pid != parent) return true;
  }
  // The holder of the flock takes its record lock with it, so a parent that
  // holds the port shows up as the record lock's holder.
  DeviceLocks locks = system.devices.probeDeviceLocks(handle);
  return locks.exclusive && locks.recordHolder != parent;
}

}  // namespace varnoke::port
