// The process's working directory, changed once before a run starts
// (varnoke -C DIR): everything the run names afterwards is relative to it.
#pragma once

#include <string>

#include "services/system/system.h"

namespace varnoke {

// Makes path the working directory of this process. kNone when done;
// kNotFound or kPathNotFound when it is missing (or not a directory on the
// way), kAccessDenied when it may not be entered, kIsDirectory never.
// A path that exists but is no directory gives kPathNotFound.
HostError changeWorkingDirectory(const std::string& path);

}  // namespace varnoke
