#include "services/port/port_target.h"

#include <vector>

#include "interpreter/command_line.h"
#include "interpreter/command_target.h"

namespace varnoke::port {

PortTarget resolvePort(System& system, std::string_view port) {
  // The very line the interpreter gets, so that a port holding blanks or
  // signs is judged where the modem lines go.
  std::string line = "Echo ATH >> " + std::string(port);
  std::vector<interpreter::Command> commands = interpreter::parseLine(line);
  PortTarget result;
  if (commands.empty() || !commands.back().output || commands.back().output->name.empty()) {
    return result;  // kNoName
  }
  result.written = commands.back().output->name;
  interpreter::Target target = interpreter::findTarget(system, result.written);
  result.hostPath = target.hostPath;
  switch (target.kind) {
    case interpreter::TargetKind::kNull:
      result.kind = PortKind::kNull;
      break;
    case interpreter::TargetKind::kConsole:
      result.kind = PortKind::kConsole;
      break;
    case interpreter::TargetKind::kDevice:
      switch (system.entryKind(target.hostPath)) {
        case EntryKind::kCharDevice:
          result.kind = PortKind::kDevice;
          break;
        case EntryKind::kFifo:
          result.kind = PortKind::kFifo;
          break;
        default:
          result.kind = PortKind::kDeviceGone;
          result.linkTarget = system.symbolicLinkTarget(target.hostPath).value_or("");
          break;
      }
      break;
    case interpreter::TargetKind::kFile:
      result.kind = PortKind::kRegularFile;
      break;
    case interpreter::TargetKind::kDirectory:
      result.kind = PortKind::kDirectory;
      break;
    case interpreter::TargetKind::kOther:
      result.kind = PortKind::kOther;
      break;
    case interpreter::TargetKind::kNewFile:
      result.kind = PortKind::kNewFile;
      break;
    case interpreter::TargetKind::kBadName:
    case interpreter::TargetKind::kPathNotFound:
    case interpreter::TargetKind::kBadDrive:
      result.kind = PortKind::kUnresolvable;
      break;
  }
  return result;
}

bool modemCanBeThere(const PortTarget& target) {
  switch (target.kind) {
    case PortKind::kNull:
    case PortKind::kConsole:
    case PortKind::kDevice:
    case PortKind::kFifo:
      return true;
    default:
      return false;
  }
}

}  // namespace varnoke::port
