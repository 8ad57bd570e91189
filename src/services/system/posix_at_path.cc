/*
 * The constructor does the whole walk and records a failed step in error_ instead of throwing; the
 * destructor closes the descriptor still held, also when the walk stopped halfway.
 */
#include "services/system/posix_at_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace varnoke::posix {

AtPath::AtPath(const std::string& path) : directory_(AT_FDCWD) {
  if (path.size() < PATH_MAX) {
    name_ = path;
    return;
  }
  const std::size_t lastSlash = path.find_last_of('/');
  // After a trailing slash no name is left, so "." stands for the directory itself.
  name_ = lastSlash + 1 < path.size() ? path.substr(lastSlash + 1) : std::string(1, '.');
  if (path.front() == '/') {
    directory_ = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory_ < 0) {
      error_ = errno;
      return;
    }
    owned_ = true;
  }
  std::size_t begin = 0;
  while (begin < lastSlash) {
    while (begin < lastSlash && path[begin] == '/') ++begin;
    if (begin >= lastSlash) break;
    // The longest piece that ends at a component's end and the kernel takes.
    std::size_t end = lastSlash;
    if (end - begin >= PATH_MAX) {
      // With PATH_MAX at 4096 the search starts at begin + 4095, so a piece has at most 4095 bytes
      // and its terminator still fits.
      end = path.find_last_of('/', begin + PATH_MAX - 1);
      if (end == std::string::npos || end <= begin) {
        error_ = ENAMETOOLONG;
        return;
      }
    }
    const std::string piece = path.substr(begin, end - begin);
    begin = end;
    int next = ::openat(directory_, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      error_ = errno;
      return;
    }
    // The old directory can go only now: openat needed it as its base.
    if (owned_) ::close(directory_);
    directory_ = next;
    owned_ = true;
  }
}

AtPath::~AtPath() {
  if (owned_) ::close(directory_);
}

}  // namespace varnoke::posix
