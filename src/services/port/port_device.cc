/*
 * Narrows resolvePort()'s answer to a character device, then follows links and checks the kind
 * again, since the final path is looked up separately.
 */
#include "services/port/port_device.h"

#include "services/port/port_target.h"

namespace varnoke::port {

std::optional<std::string> portDevicePath(FileSystem& files, std::string_view port) {
  PortTarget target = resolvePort(files, port);
  if (target.kind != PortKind::kDevice) return std::nullopt;
  std::optional<std::string> device = files.resolvedPath(target.hostPath);
  if (!device || files.entryKind(*device) != EntryKind::kCharDevice) return std::nullopt;
  return device;
}

}  // namespace varnoke::port
