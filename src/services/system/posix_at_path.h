// A host path made usable whatever its length, as a directory descriptor
// and a name relative to it, for the *at() calls. A path that the kernel
// takes whole (shorter than PATH_MAX) stays as it is, relative to AT_FDCWD;
// a longer one (a working directory deeper than PATH_MAX) is walked with
// openat from directory to directory, a piece shorter than PATH_MAX at a
// time, so that symbolic links and ".." mean what they mean in the whole
// path. Internal to the system layer.
#pragma once

#include <string>

namespace varnoke::posix {

class AtPath {
 public:
  explicit AtPath(const std::string& path);
  ~AtPath();
  AtPath(const AtPath&) = delete;
  AtPath& operator=(const AtPath&) = delete;

  // False when a directory on the way could not be opened; errno() says why.
  bool usable() const { return error_ == 0; }
  int error() const { return error_; }
  // The directory (AT_FDCWD or one opened here) and the name in it.
  int directory() const { return directory_; }
  const char* name() const { return name_.c_str(); }

 private:
  int directory_;
  bool owned_ = false;
  std::string name_;
  int error_ = 0;
};

}  // namespace varnoke::posix
