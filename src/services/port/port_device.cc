#include "services/port/port_device.h"

#include "services/port/port_target.h"

namespace varnoke::port {

std::optional<std::string> portDevicePath(System& system, std::string_view port) {
  PortTarget target = resolvePort(system, port);
  if (target.kind != PortKind::kDevice) return std::nullopt;
  std::optional<std::string> device = system.resolvedPath(target.hostPath);
  if (!device || system.entryKind(*device) != EntryKind::kCharDevice) return std::nullopt;
  return device;
}

}  // namespace varnoke::port
