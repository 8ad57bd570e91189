#include "paging/diagnostics.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "paging/text_file.h"
#include "services/names/dos_name.h"
#include "services/names/setting_name.h"
#include "services/text/printable.h"

namespace varnoke {
namespace {

std::string labelled(const FileRole& role, std::string_view what) {
  if (role.label.empty()) return std::string(what);
  return std::string(role.label) + " " + std::string(what);
}

std::string withHint(std::string words, std::string_view hint) {
  if (!hint.empty()) words += "; " + std::string(hint);
  return words;
}

// The 8.3 name that a name part too long for an extension could become:
// its first eight characters, a dot and the first three of the extension.
std::string eightThreeFor(std::string_view component) {
  std::size_t firstDot = component.find('.');
  std::size_t lastDot = component.rfind('.');
  std::string name = upperCased(component.substr(0, std::min<std::size_t>(firstDot, 8)));
  std::string extension = upperCased(component.substr(lastDot + 1, 3));
  return extension.empty() ? name : name + "." + extension;
}

// The first character that a name may not hold, in words.
std::string forbiddenCharacterIn(std::string_view component) {
  for (char c : component) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32) return "a control character (code " + std::to_string(byte) + ")";
    if (std::string_view("\"+,:;<=>[]|").find(c) != std::string_view::npos) {
      return std::string("the character '") + c + "'";
    }
  }
  return "a character that names may not hold";
}

std::string ruleWords(const ResolvedName& resolved) {
  const std::string& part = resolved.refusedComponent;
  switch (resolved.refusal) {
    case NameRefusal::kNoSuchDrive:
      return std::string("there is no drive ") + resolved.drive +
             ": (the one drive is C:, the host's root directory)";
    case NameRefusal::kAboveRoot:
      return "\"..\" would go above the root directory";
    case NameRefusal::kLeadingDot:
      return "a name may not begin with a dot";
    case NameRefusal::kForbiddenCharacter:
      return forbiddenCharacterIn(part) + " is not allowed in a name (nor any of \"+,:;<=>[]|)";
    case NameRefusal::kSecondDot:
      return "a name holds one dot at most (8.3: up to 8 characters, a dot, up to 3)";
    case NameRefusal::kLongNameAndExtension:
      return "a name part of more than 8 characters followed by an extension is refused: rename "
             "the file to an 8.3 name such as " +
             eightThreeFor(part) + " and write that name in VARNOKE.CFG";
    case NameRefusal::kTooLong:
      return "the full name is longer than " + std::to_string(kMaxFullNameLength) + " characters";
    case NameRefusal::kWildcard:
      return "wildcards (* and ?) are not opened: name one file";
    case NameRefusal::kNone:
      break;
  }
  return "the name is refused";
}

}  // namespace

std::string_view directoryOf(std::string_view hostPath) {
  std::size_t slash = hostPath.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

std::string fileInWords(const FileRole& role, std::string_view written,
                        std::string_view hostPath) {
  std::string what(written);
  if (!hostPath.empty() && hostPath != written) what += " (" + std::string(hostPath) + ")";
  return labelled(role, what);
}

std::string emptyNameWords(const FileRole& role) {
  std::string words = role.label.empty() ? std::string("no file name given")
                                         : std::string(role.label) + ": no file name given";
  return withHint(std::move(words), role.emptyNameHint);
}

std::string refusedNameWords(const FileRole& role, std::string_view written,
                             const ResolvedName& resolved) {
  std::string words = labelled(role, written) + ": ";
  const std::string& part = resolved.refusedComponent;
  if (!part.empty() && part != written) words += "in " + part + ", ";
  return words + ruleWords(resolved);
}

std::string missingFileWords(const FileRole& role, std::string_view written,
                             std::string_view dosForm, std::string_view hostPath) {
  std::string words = "no " + labelled(role, written);
  // A name cut to 8.3 was looked for by its cut form as well.
  std::string_view last = written.substr(written.find_last_of("\\/:") + 1);
  if (!dosForm.empty() && upperCased(last) != dosForm) {
    words += " (read as " + std::string(dosForm) + ")";
  }
  words += " in " + std::string(directoryOf(hostPath));
  return withHint(std::move(words), role.missingHint);
}

std::string openRefusalCause(HostError error, std::string_view hostPath, bool notADirectory) {
  switch (error) {
    case HostError::kNotFound:
    case HostError::kNoDevice:
      return "no such device (is it plugged in, is the name right?)";
    case HostError::kPathNotFound:
      if (notADirectory) return std::string(hostPath) + " is not a directory";
      return "there is no directory " + std::string(hostPath);
    case HostError::kLocked:
      return "another process holds it under a lock";
    case HostError::kAccessDenied:
      return "permission denied (this user may not read it, or may not search a directory on "
             "its path)";
    case HostError::kIsDirectory:
      return "it is a directory, not a file";
    case HostError::kIoError:
      return "input/output error: the disk or the device failed";
    case HostError::kTimedOut:
      return "the device did not answer in time";
    case HostError::kTooManyOpen:
      return "too many files are open";
    case HostError::kNoMemory:
      return "no memory left";
    case HostError::kReplaced:
      return "the name now leads to another file or device than the one it led to before";
    case HostError::kNone:
    case HostError::kInterrupted:
    case HostError::kOther:
      break;
  }
  return "the host refused to open it";
}

std::string transferFailureCause(HostError error, bool device, bool closing) {
  const std::string doing = closing ? "closing" : "reading";
  switch (error) {
    case HostError::kTimedOut:
      return "nothing came for " +
             std::to_string(
                 std::chrono::duration_cast<std::chrono::seconds>(kDeviceReadTimeout).count()) +
             " seconds (a device or a pipe that no one writes to)";
    case HostError::kNoDevice:
      return "the device has gone away";
    case HostError::kIoError:
      return "input/output error while " + doing + ": the disk or the device failed";
    case HostError::kLocked:
      if (!device) return "another process holds it under a lock";
      break;
    case HostError::kAccessDenied:
      return "permission denied while " + doing;
    default:
      break;
  }
  return closing ? "the host refused the close" : "the host refused the read";
}

}  // namespace varnoke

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

std::string fifoWithoutReaderWords(std::string_view fifo) {
  return std::string(fifo) +
         ": a FIFO that no program reads: start the program that reads it (the software "
         "modem) first, or name the modem's device";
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

std::string readDeniedCause(const std::optional<std::string>& owner,
                            const std::optional<std::string>& group, std::string_view user) {
  if (!owner && !group) return openRefusalCause(HostError::kAccessDenied, {}, false);
  std::string words = "permission denied; the file belongs to ";
  if (owner) words += "user " + *owner;
  if (owner && group) words += ", ";
  if (group) words += "group " + *group;
  return words + ": chmod or chown it so that " +
         (user.empty() ? std::string("USER") : std::string(user)) + " may read it";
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
  if (permissions && permissions->group && *permissions->group != "root" &&
      (permissions->mode & kGroupReadsAndWrites) == kGroupReadsAndWrites) {
    return "the port belongs to group " + *permissions->group + ": adduser " + who + " " +
           *permissions->group + ", then log in again";
  }
  // Only its owner may open it: no group to join, and root's is not one.
  const std::string path(device);
  std::string fix = "no group may use it";
  if (permissions) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", permissions->mode & 07777u);
    fix += " (mode " + std::string(mode) + ", owner " + permissions->owner.value_or("unknown") +
           ", group " + permissions->group.value_or("unknown") + ")";
  }
  fix += ": give it group dialout, as root: chgrp dialout " + path + " && chmod 660 " + path;
  if (!path.starts_with("/dev/pts/")) {
    // The device is made again at every boot: the rule keeps it so.
    const std::string kernelName = path.substr(path.rfind('/') + 1);
    fix += ", and for good a udev rule: echo 'KERNEL==\"" + kernelName +
           "\", GROUP=\"dialout\", MODE=\"0660\"' > /etc/udev/rules.d/70-varnoke-port.rules";
  }
  return fix + "; then adduser " + who + " dialout and log in again";
}

}  // namespace varnoke
