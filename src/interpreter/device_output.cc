#include "interpreter/device_output.h"

namespace varnoke::interpreter {

HostError writeToDevice(System& system, const std::string& hostPath, std::string_view bytes) {
  // Opening creates a missing file, and a device that has gone must not
  // come back as one.
  if (system.entryKind(hostPath) == EntryKind::kMissing) return HostError::kNotFound;
  OpenOutcome opened = system.openForWriting(hostPath, WriteMode::kAppend);
  if (opened.error != HostError::kNone) return opened.error;
  system.prepareSerialLine(opened.handle);
  HostError written = system.write(opened.handle, bytes, kDeviceWriteMillis);
  // Also after a failed write: what is still queued must not hold up the
  // close.
  system.drainOutput(opened.handle, kDeviceDrainMillis);
  system.close(opened.handle);
  return written;
}

}  // namespace varnoke::interpreter
