#include "services/port_lock/port_in_use.h"

namespace varnoke::port {

bool heldByAnotherProcess(PortInUseRoles system, const std::string& hostPath, FileHandle handle,
                          std::string_view lockDirectory) {
  if (!system.devices.isTerminal(handle)) return false;
  int self = system.processes.processId();
  int parent = system.processes.parentProcessId();
  if (std::optional<std::string> device = system.files.resolvedPath(hostPath)) {
    LockFileReading reading = readLockFile(system.files, lockFilePath(lockDirectory, *device));
    if (reading.kind == LockFileReading::Kind::kHolder && reading.pid != self &&
        reading.pid != parent && system.processes.processExists(reading.pid)) {
      return true;
    }
  }
  // The holder of the flock takes its record lock with it, so a parent that
  // holds the port shows up as the record lock's holder.
  DeviceLocks locks = system.devices.probeDeviceLocks(handle);
  return locks.exclusive && locks.recordHolder != parent;
}

}  // namespace varnoke::port
