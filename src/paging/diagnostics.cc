#include "paging/diagnostics.h"

#include <string>

#include "services/names/setting_name.h"
#include "services/text/printable.h"

namespace varnoke {

std::string unusablePortWords(const port::PortTarget& target) {
  using port::PortKind;
  const std::string& name = target.written;
  const std::string& path = target.shownPath;
  std::string words;
  switch (target.kind) {
    case PortKind::kNoName:
      words = "no port: VARNOKE.CFG is empty, or the first line of its group is blank";
      break;
    case PortKind::kDeviceGone:
      words = fileInWords({}, name, target.linkTarget.empty() ? path : target.linkTarget) +
              ": no such device (is the modem plugged in, is the port right?)";
      break;
    case PortKind::kNewFile:
      words = name + ": not a device (a regular file would be made in " +
              std::string(directoryOf(path)) + ")";
      break;
    case PortKind::kRegularFile:
      words = name + ": not a device (" + path + " is a regular file)";
      break;
    case PortKind::kDirectory:
      words = name + ": not a device (" + path + " is a directory)";
      break;
    case PortKind::kOther:
      words = path.empty() ? name + ": not a device (a directory on its way may not be searched)"
                           : name + ": not a device (" + path + " is neither a device nor a FIFO)";
      break;
    case PortKind::kUnresolvable:
      words = name + ": not a device (the name leads to no place on this system)";
      break;
    case PortKind::kNull:
    case PortKind::kConsole:
    case PortKind::kDevice:
    case PortKind::kFifo:
      return name + ": a port";
  }
  return words + "; a port is COM1-COM4, NUL or a device path such as /dev/ttyS1";
}

std::string portNotOneNameWords(std::string_view port, std::string_view device) {
  const std::string_view name = settingName(port);
  const std::size_t cut = name.find_first_of(" \t,;=");
  std::string_view rest = name.substr(cut);
  while (!rest.empty() && std::string_view(" \t,;=").find(rest.front()) != std::string_view::npos) {
    rest.remove_prefix(1);
  }
  std::string words = "'" + printableAscii(name) + "' is not one name";
  if (!rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos) {
    return words + "; the line speed is the port's own setting: stty -F " +
           printableAscii(device) + " " + std::string(rest);
  }
  return words + ": every modem line would carry '" + printableAscii(rest) +
         "' to the modem; the port is one device name, such as COM2 or /dev/ttyS1";
}

std::string pageFileNotOneNameWords(std::string_view name) {
  return "page request file '" + printableAscii(settingName(name)) +
         "': not one name (DEL would read a blank, a tab, \",\", \";\" or \"=\" as the end "
         "of it); rename the file without them and write the new name in VARNOKE.CFG";
}

std::string permissionDeniedWords(std::string_view device,
                                  const std::optional<std::string>& group,
                                  std::string_view user) {
  std::string words = std::string(device) + ": permission denied";
  if (!group) return words + " (this user may not write to the port)";
  return words + "; the port belongs to group " + *group + ": adduser " +
         (user.empty() ? std::string("USER") : std::string(user)) + " " + *group +
         ", then log in again";
}

}  // namespace varnoke
