// The diagnostics of the port for the operator: what a port setting led to
// and what a port may be, and a device this user may not use. The words of
// a file (text_file/file_words.h) come with them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/port/port_target.h"
#include "services/system/file_system.h"
#include "services/text_file/file_words.h"

namespace varnoke {

// A port that leads nowhere a modem can be: what the name led to, and what
// a port may be ("ttyS1: not a device (a regular file would be made in
// /srv/board); a port is COM1-COM4, NUL or a device path such as
// /dev/ttyS1").
std::string unusablePortWords(const port::PortTarget& target);

// A FIFO as the port that no program reads ("/srv/bbs/modem: a FIFO that
// no program reads: ...").
std::string fifoWithoutReaderWords(std::string_view fifo);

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

// A device this user may not open for reading and writing, and the fix
// that its permissions call for ("/dev/ttyS1: permission denied; " and
// devicePermissionFix).
std::string permissionDeniedWords(std::string_view device,
                                  const std::optional<EntryPermissions>& permissions,
                                  std::string_view user);

// What gives this user a device: joining the group that may read and write
// it ("the port belongs to group dialout: adduser bbs dialout, then log in
// again"); for a device only its owner may open (or whose group is root's),
// a group with access, now and for good ("chgrp dialout /dev/ttyS0 && chmod
// 660 /dev/ttyS0", and a udev rule), then joining it. Never "join group
// root".
std::string devicePermissionFix(std::string_view device,
                                const std::optional<EntryPermissions>& permissions,
                                std::string_view user);

}  // namespace varnoke
