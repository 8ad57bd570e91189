#include "interpreter/device_output.h"

namespace varnoke::interpreter {

namespace {

OpenOutcome openDevice(DeviceOutputRoles& system, const std::string& hostPath,
                       std::optional<NodeIdentity> node) {
  if (node) return system.files.openNode(hostPath, *node, NodeAccess::kAppend);
  // Opening creates a missing file, and a device that has gone must not
  // come back as one.
  if (system.files.entryKind(hostPath) == EntryKind::kMissing) {
    return OpenOutcome{-1, HostError::kNotFound};
  }
  return system.files.openForWriting(hostPath, WriteMode::kAppend);
}

}  // namespace

HostError writeToDevice(DeviceOutputRoles system, const std::string& hostPath,
                        std::string_view bytes, std::optional<NodeIdentity> node) {
  OpenOutcome opened = openDevice(system, hostPath, node);
  if (opened.error != HostError::kNone) return opened.error;
  // A port that another run (or another program) holds must not get a line
  // cut into its call; the device's settings are not touched either.
  if (port::heldByAnotherProcess(system, hostPath, opened.handle)) {
    system.files.close(opened.handle);
    return HostError::kLocked;
  }
  system.devices.prepareSerialLine(opened.handle);
  HostError written = system.files.write(opened.handle, bytes, kDeviceWriteTimeout);
  // Also after a failed write: what is still queued must not hold up the
  // close. Bytes that never left the device are no more sent than bytes
  // that it never took.
  HostError drained = system.devices.drainOutput(opened.handle, kDeviceDrainTimeout);
  system.files.close(opened.handle);
  return written != HostError::kNone ? written : drained;
}

}  // namespace varnoke::interpreter
