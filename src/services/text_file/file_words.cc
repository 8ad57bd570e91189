/*
 * Turns the facts of a file failure into a phrase for its report: values come in, a string goes
 * out, and no state is kept between calls. Some functions build a whole message around the file's
 * name, for an empty, refused or missing name. Others give only a cause, which text_file.cc joins
 * to the result of fileInWords with ": ". The role's label and hints are added by two small
 * helpers that leave no stray space or semicolon when a role has none.
 */
#include "services/text_file/file_words.h"

#include <chrono>
#include <string>

#include "services/text_file/text_file.h"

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
  // Needs a component with a dot: without one, lastDot + 1 wraps to 0 and the extension would be
  // taken from the front of the name. "longfilename.tar.gz" ends its name at the first dot and
  // starts its extension after the last, giving LONGFILE.GZ.
  std::size_t firstDot = component.find('.');
  std::size_t lastDot = component.rfind('.');
  std::string name = upperCased(component.substr(0, std::min<std::size_t>(firstDot, 8)));
  std::string extension = upperCased(component.substr(lastDot + 1, 3));
  return extension.empty() ? name : name + "." + extension;
}

// The first character that a name may not hold, in words.
std::string forbiddenCharacterIn(std::string_view component) {
  for (char c : component) {
    // Where char is signed, a byte such as 0xE9 would be negative and pass for a control
    // character; as unsigned it is 233.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32) return "a control character (code " + std::to_string(byte) + ")";
    // The same characters are spelled out in the kForbiddenCharacter words of ruleWords, so a
    // change to one set belongs in both.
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
      // Also reached for a name that resolved without a refusal: openForInput sets this one itself
      // when locateOnHost answers kNoDevice.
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

// The result may be a view into hostPath, so the caller's string has to outlive it.
std::string_view directoryOf(std::string_view hostPath) {
  std::size_t slash = hostPath.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The general case would cut "/page.txt" down to an empty string.
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

std::string fileInWords(const FileRole& role, std::string_view written,
                        std::string_view hostPath) {
  std::string what(written);
  // openForInput passes an empty host path for failures met before a host file is known, and then
  // the written name stands alone.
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
  // For SUB\A+B.TXT with A+B.TXT refused, this adds "in A+B.TXT, "; a name that is itself the
  // refused component isn't said twice.
  if (!part.empty() && part != written) words += "in " + part + ", ";
  return words + ruleWords(resolved);
}

std::string missingFileWords(const FileRole& role, std::string_view written,
                             std::string_view dosForm, std::string_view hostPath) {
  std::string words = "no " + labelled(role, written);
  // A name cut to 8.3 was looked for by its cut form as well.
  std::string_view last = written.substr(written.find_last_of("\\/:") + 1);
  // Only the written side is put in upper case, so dosForm must arrive that way: page.txt matches
  // PAGE.TXT and adds nothing, while longfilename against LONGFILE adds "(read as LONGFILE)".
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
      // These words suit a device only. For an ordinary file that vanishes before the open,
      // openOnHost puts its own cause in their place.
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
      // Taken from the timeout constant, so the words follow a change to it; the cast drops any
      // fraction of a second. A timeout while looking ahead for a line feed doesn't come here,
      // since refillAndTake returns kNoByteYet for it.
      return "nothing came for " +
             std::to_string(
                 std::chrono::duration_cast<std::chrono::seconds>(kDeviceReadTimeout).count()) +
             " seconds (a device or a pipe that no one writes to)";
    case HostError::kNoDevice:
      return "the device has gone away";
    case HostError::kIoError:
      return "input/output error while " + doing + ": the disk or the device failed";
    case HostError::kLocked:
      // A device falls through to the general words, in step with transferError, which reports a
      // device I/O error there rather than a denied permission.
      if (!device) return "another process holds it under a lock";
      break;
    case HostError::kAccessDenied:
      return "permission denied while " + doing;
    default:
      break;
  }
  return closing ? "the host refused the close" : "the host refused the read";
}

std::string readDeniedCause(const std::optional<std::string>& owner,
                            const std::optional<std::string>& group, std::string_view user) {
  // The empty path is harmless because openRefusalCause reads it for kPathNotFound alone.
  if (!owner && !group) return openRefusalCause(HostError::kAccessDenied, {}, false);
  std::string words = "permission denied; the file belongs to ";
  if (owner) words += "user " + *owner;
  if (owner && group) words += ", ";
  if (group) words += "group " + *group;
  return words + ": chmod or chown it so that " +
         (user.empty() ? std::string("USER") : std::string(user)) + " may read it";
}

}  // namespace varnoke
