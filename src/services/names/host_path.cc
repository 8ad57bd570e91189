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

  // A relative name is walked from the working directory, each ".." that
  // left it a "../" step: the working directory is known by its physical
  // path (getcwd), so a ".." taken off its components lexically is the
  // same directory as the host's "../" from ".". Its ancestors are never
  // searched, and a renamed or deeper-than-PATH_MAX one still works.
  std::string path = "/";
  std::size_t first = 0;
  if (name.relative) {
    path = ".";
    for (std::size_t up = 0; up < name.levelsUp; ++up) path = up == 0 ? ".." : path + "/..";
    while (first < name.components.size() && name.components[first].fromWorkingDirectory) {
      ++first;
    }
  }
  for (std::size_t i = first; i < name.components.size(); ++i) {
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

std::string shownHostPath(FileSystem& files, std::string_view hostPath) {
  if (hostPath.empty() || hostPath.front() == '/') return std::string(hostPath);
  std::string shown = files.currentDirectory();
  std::string_view rest = hostPath;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Physical working directory: a lexical ".." is the host's "..".
      std::size_t cut = shown.find_last_of('/');
      shown.resize(cut == 0 || cut == std::string::npos ? 1 : cut);
      continue;
    }
    if (shown.back() != '/') shown += '/';
    shown += part;
  }
  return shown;
}

FileLocation locateFile(FileSystem& files, std::string_view name) {
  FileLocation location{resolveFileName(name, files.currentDirectory()), {}};
  if (location.name.error == 0) location.host = locateOnHost(files, location.name);
  return location;
}

}  // namespace varnoke
