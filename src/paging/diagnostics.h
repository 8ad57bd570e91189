// The diagnostics of the port for the operator: what a port setting led to
// and what a port may be, and a device this user may not use. The words of
// a file (text_file/file_words.h) come with them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/port/port_target.h"
#include "services/text_file/file_words.h"

namespace varnoke {

// A port that leads nowhere a modem can be: what the name led to, and what
// a port may be ("ttyS1: not a device (a regular file would be made in
// /srv/board); a port is COM1-COM4, NUL or a device path such as
// /dev/ttyS1").
std::string unusablePortWords(const port::PortTarget& target);

// A device this user may not use, with the group it belongs to and the fix
// ("/dev/ttyS1: permission denied; the port belongs to group dialout:
// adduser bbs dialout, then log in again").
std::string permissionDeniedWords(std::string_view device,
                                  const std::optional<std::string>& group,
                                  std::string_view user);

}  // namespace varnoke
