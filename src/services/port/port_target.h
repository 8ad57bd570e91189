// What a modem port leads to. The port as the settings give it is the name
// in "Echo ATH >> " + port, resolved as the interpreter resolves it (a DOS
// device name first, COM1-COM4 and AUX as /dev/ttyS0-3, then a host path as
// written, then the DOS name resolution). A modem can only be behind NUL,
// the console, a character device or a FIFO: a port that leads anywhere
// else would have the modem lines appended to a file and the page lost, so
// the run refuses it before the first modem line. This is the one place
// that decides what a port is; the port lock and the run's words ask here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/system/file_system.h"

namespace varnoke::port {

enum class PortKind {
  kNull,          // NUL
  kConsole,       // CON
  kDevice,        // an existing character device at hostPath
  kFifo,          // an existing FIFO at hostPath
  kDeviceGone,    // a device path (/dev/..., or a link there, or COM1-COM4) with nothing there
  kNewFile,       // nothing there: a regular file would be made at hostPath
  kRegularFile,   // an existing regular file at hostPath
  kDirectory,     // an existing directory at hostPath
  kOther,         // something else exists there (a socket), or the way may not be searched
  kUnresolvable,  // the name breaks the naming rules, names no drive or a missing directory
  kNoName,        // the port is empty
};

struct PortTarget {
  PortKind kind = PortKind::kNoName;
  // The host path it leads to, where there is one (empty for NUL, CON and
  // names that cannot be resolved).
  std::string hostPath;
  // The name as the interpreter takes it from the modem line.
  std::string written;
  // For a gone device named by a symbolic link: where the link points.
  std::string linkTarget;
  // hostPath as the operator reads it (a relative one joined to the
  // working directory), for words only.
  std::string shownPath;
  // For a device or a FIFO: the node it is now, which every modem line of
  // the run is held to (a link re-pointed or a device unplugged and its
  // name taken by something else is not the port any more).
  std::optional<NodeIdentity> node;
};

// Where the port leads, as the modem lines would take it.
PortTarget resolvePort(FileSystem& files, std::string_view port);

// True when a modem can be there: NUL, the console, a character device or
// a FIFO.
bool modemCanBeThere(const PortTarget& target);

}  // namespace varnoke::port
