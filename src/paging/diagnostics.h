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

// A port setting that is more than one word (services/names/
// setting_name.h), as it stands and with the likely slip: the line speed
// written beside the port ("'/dev/ttyS1 115200' is not one name; the line
// speed is the port's own setting: stty -F /dev/ttyS1 115200"), or other
// words that every modem line would carry to the modem. device is the host
// path of the port's first word, for the stty line.
std::string portNotOneNameWords(std::string_view port, std::string_view device);

// A page request file's name that is more than one word: DEL would take
// another file, or refuse.
std::string pageFileNotOneNameWords(std::string_view name);

// A device this user may not use, with the group it belongs to and the fix
// ("/dev/ttyS1: permission denied; the port belongs to group dialout:
// adduser bbs dialout, then log in again").
std::string permissionDeniedWords(std::string_view device,
                                  const std::optional<std::string>& group,
                                  std::string_view user);

}  // namespace varnoke
