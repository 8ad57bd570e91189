// Where a DOS name leads, for the interpreter's redirections and commands,
// the run's port and page file alike. The order is fixed:
// 1. a DOS device name (NUL, CON, AUX, COM1-COM4, PRN, LPT1-LPT3, in any
//    case, with or without a colon, in any directory and with any
//    extension);
// 2. a host path exactly as written, when something exists there (so
//    /dev/serial/by-id/... and /dev/pts/5 work as a port) and the name has
//    no "." or ".." component;
// 3. the DOS name resolution, which finds an existing entry by its DOS form
//    (page.txt, PAGE.TXT and Page.Txt all find page.txt) or says where a new
//    file of that name goes.
#pragma once

#include <string>
#include <string_view>

#include "services/system/file_system.h"

namespace varnoke {

enum class TargetKind {
  kNull,          // the null device
  kConsole,       // the standard output (and, for "<", the standard input)
  kDevice,        // a character device or FIFO at hostPath, which may be gone
  kFile,          // an existing regular file at hostPath
  kDirectory,     // an existing directory at hostPath
  kOther,         // something else that exists (a socket, ...)
  kNewFile,       // nothing there yet; a file made now goes to hostPath
  kBadName,       // the name breaks the naming rules (or is empty)
  kPathNotFound,  // a directory on the way does not exist
  kBadDrive,      // a drive other than C:
};

struct Target {
  TargetKind kind = TargetKind::kBadName;
  std::string hostPath;
  // The device's name for messages: a DOS device's own name (COM2), or the
  // name as written (a host path is never upper-cased: /dev/ttyUSB0 is not
  // /DEV/TTYUSB0).
  std::string deviceName;
};

// Looks the name up as described above. A name under /dev that does not
// exist is a device that has gone (an unplugged adapter, a closed
// pseudo-terminal), never a place for a new file.
Target findTarget(FileSystem& files, std::string_view name);

}  // namespace varnoke
