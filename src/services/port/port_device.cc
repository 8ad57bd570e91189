#include "services/port/port_device.h"

#include "services/names/name_target.h"
#include "services/names/redirection.h"

namespace varnoke::port {

std::optional<std::string> portDevicePath(FileSystem& files, std::string_view port) {
  // The name the modem lines are written to, so that a port holding blanks
  // or signs leads where they go.
  std::optional<std::string> name = appendedOutputName(port);
  if (!name) return std::nullopt;
  Target target = findTarget(files, *name);
  if (target.kind != TargetKind::kDevice) return std::nullopt;
  std::optional<std::string> device = files.resolvedPath(target.hostPath);
  if (!device || files.entryKind(*device) != EntryKind::kCharDevice) return std::nullopt;
  return device;
}

}  // namespace varnoke::port
