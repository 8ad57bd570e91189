/*
 * Calls chdir(2) and turns a failure's errno into a HostError.
 */
#include "services/system/working_directory.h"

#include <cerrno>

#include <unistd.h>

#include "services/system/posix_support.h"

namespace varnoke {

HostError changeWorkingDirectory(const std::string& path) {
  if (::chdir(path.c_str()) == 0) return HostError::kNone;
  // ENOTDIR is answered here, ahead of the general mapping.
  if (errno == ENOTDIR) return HostError::kPathNotFound;
  return posix::fromErrno(errno);
}

}  // namespace varnoke
