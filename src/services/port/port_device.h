// Which device a modem port leads to: the port as the settings give it,
// resolved as the interpreter resolves the name in "Echo ATH >> " + port
// (services/names/redirection.h, then name_target.h: a DOS device name
// first, COM1-COM4 and AUX as /dev/ttyS0-3, then a host path as written,
// then the DOS name resolution), with symbolic links followed to the device
// itself, so /dev/serial/by-id/... and the /dev/ttyUSB0 it links to are one
// device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/system/file_system.h"

namespace varnoke::port {

// The real path of the character device that the port leads to; nullopt
// for NUL, CON, a file, a FIFO, a directory, a missing device or a name the
// interpreter would not write to. (Whether it is a terminal, and not the
// console, is learnt from the open device.)
std::optional<std::string> portDevicePath(FileSystem& files, std::string_view port);

}  // namespace varnoke::port
