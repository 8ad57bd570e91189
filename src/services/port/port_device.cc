#include "services/port/port_device.h"

#include "interpreter/command_line.h"
#include "interpreter/command_target.h"

namespace varnoke::port {

std::optional<std::string> portDevicePath(System& system, std::string_view port) {
  // The very line the interpreter gets, so that a port holding blanks or
  // signs leads where the modem lines go.
  std::string line = "Echo ATH >> " + std::string(port);
  std::vector<interpreter::Command> commands = interpreter::parseLine(line);
  if (commands.empty() || !commands.back().output) return std::nullopt;
  interpreter::Target target = interpreter::findTarget(system, commands.back().output->name);
  if (target.kind != interpreter::TargetKind::kDevice) return std::nullopt;
  std::optional<std::string> device = system.resolvedPath(target.hostPath);
  if (!device || system.entryKind(*device) != EntryKind::kCharDevice) return std::nullopt;
  return device;
}

}  // namespace varnoke::port
