#include "services/names/name_target.h"

#include <filesystem>
#include <optional>

#include "services/names/dos_name.h"
#include "services/names/host_path.h"

namespace varnoke {
namespace {

// A DOS device name may carry a colon ("COM2:"), which a file name may not.
std::string_view withoutDeviceColon(std::string_view name) {
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  return name;
}

// DOS named a device by its own name ("COM2", "AUX"), whatever directory or
// extension the caller put around it.
std::string dosDeviceName(std::string_view written) {
  std::string_view last = withoutDeviceColon(written);
  last = last.substr(last.find_last_of("\\/:") + 1);
  return upperCased(last.substr(0, last.find('.')));
}

// True when a component of the name is "." or "..". The name resolution
// takes them out of the name as written; the host would take them after
// following the links before them, and might reach another directory than
// the program's own reading of the name did.
bool hasDotComponent(std::string_view name) {
  while (!name.empty()) {
    std::size_t end = name.find_first_of("\\/");
    std::string_view component = name.substr(0, end);
    if (component == "." || component == "..") return true;
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }
  return false;
}

bool underDeviceDirectory(std::string_view hostPath) {
  return hostPath.substr(0, 5) == "/dev/";
}

// A missing name under /dev/, or a link that leads there, is a device that
// has gone (an unplugged adapter): writing to it must never create a
// regular file in its place.
bool deviceGone(FileSystem& files, const std::string& hostPath) {
  // A relative path ("../dev/x") is judged by where it leads.
  if (underDeviceDirectory(shownHostPath(files, hostPath))) return true;
  std::optional<std::string> target = files.symbolicLinkTarget(hostPath);
  if (!target || target->empty()) return false;
  if (target->front() != '/') {
    // Only to tell where the link points: its directory as the operator
    // would read it.
    std::filesystem::path link(shownHostPath(files, hostPath));
    target = (link.parent_path() / *target).lexically_normal().string();
  }
  return underDeviceDirectory(*target);
}

Target existing(FileSystem& files, EntryKind kind, std::string hostPath,
                std::string_view written) {
  switch (kind) {
    case EntryKind::kRegular:
      return {TargetKind::kFile, std::move(hostPath), {}};
    case EntryKind::kDirectory:
      return {TargetKind::kDirectory, std::move(hostPath), {}};
    case EntryKind::kCharDevice:
    case EntryKind::kFifo:
      return {TargetKind::kDevice, std::move(hostPath), std::string(written)};
    case EntryKind::kOther:
      return {TargetKind::kOther, std::move(hostPath), {}};
    case EntryKind::kMissing:
      break;
  }
  if (deviceGone(files, hostPath)) {
    return {TargetKind::kDevice, std::move(hostPath), std::string(written)};
  }
  return {TargetKind::kNewFile, std::move(hostPath), {}};
}

}  // namespace

Target findTarget(FileSystem& files, std::string_view name) {
  if (name.empty()) return {TargetKind::kBadName, {}, {}};

  ResolvedName asDevice =
      resolveFileName(withoutDeviceColon(name), files.currentDirectory());
  if (asDevice.error == 0 && asDevice.device) {
    switch (*asDevice.device) {
      case DosDevice::kNull:
        return {TargetKind::kNull, {}, "NUL"};
      case DosDevice::kConsole:
        return {TargetKind::kConsole, {}, "CON"};
      default:
        return {TargetKind::kDevice, std::string(hostDevicePath(*asDevice.device)),
                dosDeviceName(name)};
    }
  }

  std::string written(name);
  if (!hasDotComponent(name)) {
    if (EntryKind kind = files.entryKind(written);
        kind != EntryKind::kMissing || deviceGone(files, written)) {
      return existing(files, kind, std::move(written), name);
    }
  }

  FileLocation location = locateFile(files, name);
  if (location.name.error == errors::kDeviceUnavailable) return {TargetKind::kBadDrive, {}, {}};
  if (location.name.error != 0) return {TargetKind::kBadName, {}, {}};
  switch (location.host.error) {
    case HostError::kNone: {
      EntryKind kind = files.entryKind(location.host.path);
      return existing(files, kind, std::move(location.host.path), name);
    }
    case HostError::kNotFound:
      return existing(files, EntryKind::kMissing, std::move(location.host.path), name);
    case HostError::kNoDevice:
      return {TargetKind::kBadDrive, {}, {}};
    case HostError::kAccessDenied:  // a directory on the way may not be searched
      return {TargetKind::kOther, {}, {}};
    default:
      return {TargetKind::kPathNotFound, {}, {}};
  }
}

}  // namespace varnoke
