/*
 * Reads process facts from /proc as text. The state and child lookups share one parser of the stat
 * file, and the memory figure comes from the status file. Each call reads afresh and keeps
 * nothing, so an answer may be out of date as soon as it is returned.
 */
#include "support/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace varnoke::testing {
namespace {

struct Stat {
  std::string name;  // the command name, without its parentheses
  char state = 0;
  pid_t parent = 0;
};

// /proc/<pid>/stat: "pid (name) state ppid ..."; the name may hold spaces
// and parentheses, so it ends at the last ')'.
std::optional<Stat> readStat(pid_t pid) {
  std::optional<std::string> text = readProcFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  std::size_t open = text->find('(');
  // For "7 (a) b) S 1 ..." the first '(' and the last ')' give the name "a) b", and the scan below
  // starts at " S 1".
  std::size_t close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  Stat stat;
  stat.name = text->substr(open + 1, close - open - 1);
  int parent = 0;
  if (std::sscanf(text->c_str() + close + 1, " %c %d", &stat.state, &parent) != 2) {
    return std::nullopt;
  }
  stat.parent = parent;
  return stat;
}

}  // namespace

// Reads until read returns 0, because /proc files report no useful size beforehand. When a later
// read fails, the part already taken is dropped, so a caller never gets half a file.
std::optional<std::string> readProcFile(const std::string& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count > 0) {
      text.append(buffer, static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      ::close(descriptor);
      if (count < 0) return std::nullopt;
      return text;
    }
  }
}

char processState(pid_t pid) {
  std::optional<Stat> stat = readStat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X') return 0;
  return stat->state;
}

pid_t childNamed(pid_t parent, std::string_view name) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (dirent* entry = ::readdir(proc)) {
    std::string_view number = entry->d_name;
    // Only the all-digit entries of /proc are processes; the others, such as "self" or "meminfo",
    // are passed over.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    pid_t pid = static_cast<pid_t>(std::stol(std::string(number)));
    std::optional<Stat> stat = readStat(pid);
    // The kernel cuts a command name to 15 bytes, so a longer `name` finds nothing. With several
    // matches, the first in directory order is taken.
    if (stat && stat->parent == parent && stat->name == name && stat->state != 'Z' &&
        stat->state != 'X') {
      found = pid;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

std::optional<long> peakResidentKiB(pid_t pid) {
  std::optional<std::string> text = readProcFile("/proc/" + std::to_string(pid) + "/status");
  if (!text) return std::nullopt;
  // The leading line break ties the match to the start of a line. The 7 skips the whole search
  // text, and strtol then passes the blanks and stops before the unit. A zombie has no such line
  // and gives nullopt.
  std::size_t at = text->find("\nVmHWM:");
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(text->c_str() + at + 7, nullptr, 10);
}

}  // namespace varnoke::testing
