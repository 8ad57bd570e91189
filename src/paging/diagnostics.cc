/*
 * Turns what is already known about the port or the page request file into one line of text for
 * the operator. The port's words branch on the kind stored in the resolved target, a device's
 * permission words on its mode and group. permissionDeniedWords puts the device and the refusal
 * before what devicePermissionFix returns. The functions share no state and report no failure
 * themselves; modemLineFailure, for one, places their text in a Failure.
 */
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
  // Unusable kinds break to the shared ending on what a port may be; usable ones return early and
  // go without it. With no default, a kind added to the enum needs its own case, or nothing stands
  // before that ending.
  switch (target.kind) {
    case PortKind::kNoName:
      words = "no port: VARNOKE.CFG is empty, or the first line of its group is blank";
      break;
    case PortKind::kDeviceGone:
      // When a link's target is gone, the target is named, not the link: modem linked to
      // /dev/ttyACM0 gives "modem (/dev/ttyACM0)".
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

std::string fifoWithoutReaderWords(std::string_view fifo) {
  return std::string(fifo) +
         ": a FIFO that no program reads: start the program that reads it (the software "
         "modem) first, or name the modem's device";
}

std::string portNotOneNameWords(std::string_view port, std::string_view device) {
  const std::string_view name = settingName(port);
  const std::string_view rest = splitAtWordBreak(port).rest;
  std::string words = "'";
  words += printableAscii(name);
  words += "' is not one name";
  // The emptiness test is needed because find_first_not_of gives npos for an empty rest too, which
  // would yield an stty line without a speed.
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
                                  const std::optional<EntryPermissions>& permissions,
                                  std::string_view user) {
  return std::string(device) + ": permission denied; " +
         devicePermissionFix(device, permissions, user);
}

std::string devicePermissionFix(std::string_view device,
                                const std::optional<EntryPermissions>& permissions,
                                std::string_view user) {
  const std::string who = user.empty() ? std::string("USER") : std::string(user);
  constexpr unsigned kGroupReadsAndWrites = 060;
  // Both group bits must be set: 0660 & 060 is 060 and passes, 0640 & 060 is 040 and falls through
  // to the chgrp advice, as missing permissions do.
  if (permissions && permissions->group && *permissions->group != "root" &&
      (permissions->mode & kGroupReadsAndWrites) == kGroupReadsAndWrites) {
    return "the port belongs to group " + *permissions->group + ": adduser " + who + " " +
           *permissions->group + ", then log in again";
  }
  // Only its owner may open it: no group to join, and root's is not one.
  const std::string path(device);
  std::string fix = "no group may use it";
  if (permissions) fix += " (" + permissionsWords(*permissions) + ")";
  fix += ": give it group dialout, as root: chgrp dialout " + path + " && chmod 660 " + path;
  // Entries under /dev/pts/ come and go with terminal sessions, so a lasting rule for one would
  // serve nothing.
  if (!path.starts_with("/dev/pts/")) {
    // The device is made again at every boot: the rule keeps it so.
    const std::string kernelName = path.substr(path.rfind('/') + 1);
    // The rule matches the last part of the path: /dev/ttyS0 gives ttyS0. Without a slash, npos +
    // 1 wraps to 0 and the whole path is taken.
    fix += ", and for good a udev rule: echo 'KERNEL==\"" + kernelName +
           "\", GROUP=\"dialout\", MODE=\"0660\"' > /etc/udev/rules.d/70-varnoke-port.rules";
  }
  return fix + "; then adduser " + who + " dialout and log in again";
}

}  // namespace varnoke
