/*
 * Follows the port setting to what stands at its far end and sorts it into a PortKind that
 * modemCanBeThere turns into yes or no. resolvePort first takes the name as the append redirection
 * yields it, lets findTarget resolve that name, and then looks closer at device paths, since these
 * may hold a FIFO or nothing.
 */
#include "services/port/port_target.h"

#include "services/names/host_path.h"
#include "services/names/name_target.h"
#include "services/names/redirection.h"

namespace varnoke::port {

namespace {

std::optional<NodeIdentity> nodeAt(FileSystem& files, const std::string& path) {
  std::optional<FileIdentity> identity = files.identityAt(path);
  if (!identity) return std::nullopt;
  return nodeOf(*identity);
}

}  // namespace

PortTarget resolvePort(FileSystem& files, std::string_view port) {
  // The name the modem lines are appended to, so that a port holding
  // blanks or signs is judged where the modem lines go.
  std::optional<std::string> name = appendedOutputName(port);
  // Starts out as kNoName, which the early return for an absent or empty name relies on.
  PortTarget result;
  if (!name || name->empty()) return result;  // kNoName
  result.written = *name;
  Target target = findTarget(files, result.written);
  result.hostPath = target.hostPath;
  result.shownPath = shownHostPath(files, target.hostPath);
  switch (target.kind) {
    case TargetKind::kNull:
      result.kind = PortKind::kNull;
      break;
    case TargetKind::kConsole:
      result.kind = PortKind::kConsole;
      break;
    case TargetKind::kDevice:
      // kDevice from findTarget says the path is a device's, not what is there now, so the entry
      // itself decides between device, FIFO and gone.
      switch (files.entryKind(target.hostPath)) {
        case EntryKind::kCharDevice:
          result.kind = PortKind::kDevice;
          result.node = nodeAt(files, target.hostPath);
          break;
        case EntryKind::kFifo:
          result.kind = PortKind::kFifo;
          result.node = nodeAt(files, target.hostPath);
          break;
        default:
          result.kind = PortKind::kDeviceGone;
          // Stays empty when no link target is reported for the path.
          result.linkTarget = files.symbolicLinkTarget(target.hostPath).value_or("");
          break;
      }
      break;
    case TargetKind::kFile:
      result.kind = PortKind::kRegularFile;
      break;
    case TargetKind::kDirectory:
      result.kind = PortKind::kDirectory;
      break;
    case TargetKind::kOther:
      result.kind = PortKind::kOther;
      break;
    case TargetKind::kNewFile:
      result.kind = PortKind::kNewFile;
      break;
    case TargetKind::kBadName:
    case TargetKind::kPathNotFound:
    case TargetKind::kBadDrive:
      result.kind = PortKind::kUnresolvable;
      break;
  }
  return result;
}

// Kinds not listed are refused, so a new PortKind counts as unfit for a modem until it is added
// here.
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
