#include "services/names/host_path.h"

#include <optional>
#include <vector>

namespace varnoke {
namespace {

std::string inDirectory(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The host name of the entry in directory that stands for component.
std::optional<std::string> findEntry(FileSystem& files, const std::string& directory,
                                     const NameComponent& component) {
  if (files.entryKind(inDirectory(directory, component.written)) != EntryKind::kMissing) {
    return component.written;
  }
  std::optional<std::vector<std::string>> entries = files.listDirectory(directory);
  if (!entries) return std::nullopt;
  std::optional<std::string> first;
  for (std::string& entry : *entries) {
    if (first && *first <= entry) continue;
    if (dosFormOf(entry) == component.dos) first = std::move(entry);
  }
  return first;
}

// False when the directory exists but may not be searched (no execute
// permission): nothing in it can be looked at, so what is missing there is a
// refusal, not a missing name. Asked only once a lookup has failed.
bool searchable(FileSystem& files, const std::string& directory) {
  return files.entryKind(inDirectory(directory, ".")) == EntryKind::kDirectory ||
         files.entryKind(directory) != EntryKind::kDirectory;
}

}  // namespace

HostLocation locateOnHost(FileSystem& files, const ResolvedName& name) {
  if (name.drive != 'C') return HostLocation{HostError::kNoDevice, {}};
  if (name.device) return HostLocation{HostError::kNone, std::string(hostDevicePath(*name.device))};

  std::string path = "/";
  for (std::size_t i = 0; i < name.components.size(); ++i) {
    const NameComponent& component = name.components[i];
    bool last = i + 1 == name.components.size();
    std::optional<std::string> entry = findEntry(files, path, component);
    if (!entry) {
      if (!searchable(files, path)) return HostLocation{HostError::kAccessDenied, {}};
      if (!last) return HostLocation{HostError::kPathNotFound, inDirectory(path, component.written)};
      return HostLocation{HostError::kNotFound, inDirectory(path, component.written)};
    }
    std::string directory = path;
    path = inDirectory(path, *entry);
    if (!last && files.entryKind(path) != EntryKind::kDirectory) {
      if (!searchable(files, directory)) return HostLocation{HostError::kAccessDenied, {}};
      return HostLocation{HostError::kPathNotFound, path};
    }
  }
  return HostLocation{HostError::kNone, path};
}

FileLocation locateFile(FileSystem& files, std::string_view name) {
  FileLocation location{resolveFileName(name, files.currentDirectory()), {}};
  if (location.name.error == 0) location.host = locateOnHost(files, location.name);
  return location;
}

}  // namespace varnoke
