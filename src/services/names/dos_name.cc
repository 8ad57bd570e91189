/*
 * Turns a written file name into a full DOS name by string work alone. resolveFileName starts from
 * the current directory's components unless the name is rooted, then walks the written parts,
 * taking one component off for ".." and adding each part that dosFormInto accepts. The length,
 * wildcard and device checks come after the walk because they judge the finished list. They use
 * each component's fromWorkingDirectory flag to leave the working directory's own names alone.
 */
#include "services/names/dos_name.h"

#include <array>
#include <utility>

namespace varnoke {
namespace {

constexpr std::size_t kNamePartLength = 8;
constexpr std::size_t kExtensionLength = 3;

// Does not depend on the locale, as toupper would; a byte such as 0xE9 passes through unchanged.
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isForbidden(char c) {
  // Where char is signed, 0xE9 is negative and would count as below 32 without the cast.
  if (static_cast<unsigned char>(c) < 32) return true;
  return std::string_view("\"+,:;<=>[]|").find(c) != std::string_view::npos;
}

struct DeviceName {
  std::string_view name;
  DosDevice device;
};

constexpr std::array<DeviceName, 11> kDeviceNames{{
    {"NUL", DosDevice::kNull},
    {"CON", DosDevice::kConsole},
    {"AUX", DosDevice::kCom1},
    {"COM1", DosDevice::kCom1},
    {"COM2", DosDevice::kCom2},
    {"COM3", DosDevice::kCom3},
    {"COM4", DosDevice::kCom4},
    {"PRN", DosDevice::kLpt1},
    {"LPT1", DosDevice::kLpt1},
    {"LPT2", DosDevice::kLpt2},
    {"LPT3", DosDevice::kLpt3},
}};

std::optional<DosDevice> deviceNamed(std::string_view dos) {
  // Without a dot, find gives npos and the whole text is taken; "NUL.TXT" is cut to "NUL". The
  // comparison is exact, so the argument must already be upper-cased.
  std::string_view namePart = dos.substr(0, dos.find('.'));
  for (const DeviceName& entry : kDeviceNames) {
    if (entry.name == namePart) return entry.device;
  }
  return std::nullopt;
}

// The length the full name would have if the working directory were the
// root: only what the caller wrote is held to the limit, so a long or deep
// working directory never makes an ordinary name fail, while a name too long
// from the root fails wherever it is used.
std::size_t callerLength(const std::vector<NameComponent>& components) {
  std::size_t length = 2;  // drive and colon
  bool any = false;
  for (const NameComponent& component : components) {
    if (component.fromWorkingDirectory) continue;
    length += 1 + component.dos.size();
    any = true;
  }
  // When the caller wrote no component, the root's separator still counts, giving 3 for "C:\".
  // PAGE.TXT written in \BOARD counts 2 + 1 + 8 = 11.
  return any ? length : length + 1;
}

std::string fullNameOf(char drive, char rootSeparator,
                       const std::vector<NameComponent>& components) {
  std::string full{drive, ':'};
  // Each component brings the separator before it, so the root's is added only when there are
  // none; otherwise it would be doubled.
  if (components.empty()) full += rootSeparator;
  for (const NameComponent& component : components) {
    full += component.separator;
    full += component.dos;
  }
  return full;
}

// Empties what a refused name must not offer, while the drive stays as parsed. relative and
// levelsUp still have their defaults, since they are set only after the last check.
ResolvedName failed(ResolvedName resolved, Error error, NameRefusal refusal,
                    std::string_view component = {}) {
  resolved.error = error;
  resolved.refusal = refusal;
  resolved.refusedComponent = std::string(component);
  resolved.components.clear();
  resolved.fullName.clear();
  resolved.device.reset();
  return resolved;
}

}  // namespace

std::string upperCased(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = upperAscii(c);
  return upper;
}

std::string_view hostDevicePath(DosDevice device) {
  switch (device) {
    case DosDevice::kNull: return "/dev/null";
    case DosDevice::kConsole: return "/dev/tty";
    case DosDevice::kCom1: return "/dev/ttyS0";
    case DosDevice::kCom2: return "/dev/ttyS1";
    case DosDevice::kCom3: return "/dev/ttyS2";
    case DosDevice::kCom4: return "/dev/ttyS3";
    case DosDevice::kLpt1: return "/dev/lp0";
    case DosDevice::kLpt2: return "/dev/lp1";
    case DosDevice::kLpt3: return "/dev/lp2";
  }
  return "/dev/null";
}

CurrentDirectory currentDirectoryOf(std::string_view hostWorkingDirectory) {
  CurrentDirectory current;
  std::size_t start = 0;
  // "/home/sysop" yields an empty part, "home" and "sysop"; start then stands one past the size
  // and ends the loop.
  while (start <= hostWorkingDirectory.size()) {
    std::size_t slash = hostWorkingDirectory.find('/', start);
    if (slash == std::string_view::npos) slash = hostWorkingDirectory.size();
    std::string_view part = hostWorkingDirectory.substr(start, slash - start);
    if (!part.empty()) {
      current.components.push_back(
          NameComponent{std::string(part), upperCased(part), '\\', true});
    }
    start = slash + 1;
  }
  return current;
}

namespace {

// The DOS form of a component, or the rule it breaks.
NameRefusal dosFormInto(std::string_view component, std::string& dos) {
  // Refusing these first also means that at least one character reaches dos, which the call of
  // back() at the end needs.
  if (component.empty() || component.front() == '.') return NameRefusal::kLeadingDot;
  // Set by a written dot and by an inserted one alike. nameLength tells them apart: it passes
  // eight only when the dot was inserted.
  bool dotSeen = false;
  std::size_t nameLength = 0;
  std::size_t extensionLength = 0;
  for (char c : component) {
    if (isForbidden(c)) return NameRefusal::kForbiddenCharacter;
    if (c == '.') {
      // A dot after a long name part's inserted one: the name part was too
      // long to have an extension of its own.
      if (dotSeen) {
        return nameLength > kNamePartLength ? NameRefusal::kLongNameAndExtension
                                            : NameRefusal::kSecondDot;
      }
      dotSeen = true;
      dos += '.';
      continue;
    }
    // In "PAGEREQUEST" the ninth character, E, brings the dot and then goes on below as the first
    // of the extension: "PAGEREQU.EST".
    if (!dotSeen && nameLength == kNamePartLength) {
      // The ninth character of the name part begins the extension.
      dotSeen = true;
      dos += '.';
      ++nameLength;  // past eight: the dot was inserted
    }
    // Characters after the extension's third are dropped, but only after the checks above:
    // "PAGE.TEXT" becomes "PAGE.TEX", while "PAGE.TEXT+" is refused.
    if (!dotSeen) {
      dos += upperAscii(c);
      ++nameLength;
    } else if (extensionLength < kExtensionLength) {
      dos += upperAscii(c);
      ++extensionLength;
    }
  }
  // "PAGE." and "PAGE" are one name.
  if (dos.back() == '.') dos.pop_back();
  return NameRefusal::kNone;
}

}  // namespace

std::optional<std::string> dosFormOf(std::string_view component) {
  std::string dos;
  if (dosFormInto(component, dos) != NameRefusal::kNone) return std::nullopt;
  return dos;
}

NameRefusal refusalOf(std::string_view component) {
  std::string dos;
  return dosFormInto(component, dos);
}

ResolvedName resolveFileName(std::string_view name, const CurrentDirectory& current) {
  ResolvedName resolved;
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':') {
    resolved.drive = upperAscii(rest[0]);
    rest.remove_prefix(2);
  }
  bool rooted = !rest.empty() && isSeparator(rest.front());
  char separator = '\\';
  if (rooted) {
    separator = rest.front();
    rest.remove_prefix(1);
  } else {
    // Only C: has a current directory. This is decided before any component is read, so "D:A?.TXT"
    // fails for its drive and not for its wildcard.
    if (resolved.drive != 'C') {
      return failed(std::move(resolved), errors::kDeviceUnavailable, NameRefusal::kNoSuchDrive);
    }
    resolved.components = current.components;
  }
  // separator changes during the walk; the root's is kept for a name that ends up without
  // components, so "/" gives "C:/".
  char rootSeparator = separator;

  std::vector<NameComponent>& components = resolved.components;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    std::string_view part = rest.substr(start, end - start);
    if (part == "..") {
      if (components.empty()) {
        return failed(std::move(resolved), errors::kBadFileName, NameRefusal::kAboveRoot, part);
      }
      // This may remove a component of the working directory. New ones go on the end, so those
      // still flagged remain one unbroken run at the front, which the count for levelsUp relies
      // on.
      components.pop_back();
    } else if (!part.empty() && part != ".") {
      std::string dos;
      if (NameRefusal refusal = dosFormInto(part, dos); refusal != NameRefusal::kNone) {
        return failed(std::move(resolved), errors::kBadFileName, refusal, part);
      }
      components.push_back(NameComponent{std::string(part), std::move(dos), separator, false});
    }
    // Belongs to the next component. Of several separators in a row the last one stands: "A\/B"
    // gives "C:\A/B" at the root.
    if (end < rest.size()) separator = rest[end];
    start = end + 1;
  }

  if (callerLength(components) > kMaxFullNameLength) {
    return failed(std::move(resolved), errors::kBadFileName, NameRefusal::kTooLong);
  }
  if (!components.empty() && !components.back().fromWorkingDirectory) {
    const NameComponent& last = components.back();
    if (last.dos.find_first_of("*?") != std::string::npos) {
      // last refers into the list that is about to be moved into failed(), so the name is copied
      // first.
      std::string written = last.written;
      return failed(std::move(resolved), errors::kBadFileName, NameRefusal::kWildcard, written);
    }
    if (resolved.drive == 'C') resolved.device = deviceNamed(last.dos);
  }
  resolved.fullName = fullNameOf(resolved.drive, rootSeparator, components);
  if (!rooted) {
    // For "..\PAGE.TXT" in /board/sub, BOARD is kept out of two components, so levelsUp is 2 - 1 =
    // 1.
    std::size_t kept = 0;
    while (kept < components.size() && components[kept].fromWorkingDirectory) ++kept;
    resolved.relative = true;
    resolved.levelsUp = current.components.size() - kept;
  }
  return resolved;
}

ResolvedName resolveFileName(std::string_view name, std::string_view hostWorkingDirectory) {
  return resolveFileName(name, currentDirectoryOf(hostWorkingDirectory));
}

}  // namespace varnoke
