// The name resolution over arbitrary names, in a few working directories
// of a FakeSystem tree. Each name is resolved by resolveFileName and, on
// its own, by the short statement of the naming rules below; the two must
// agree on the error and the full name, and a full name must obey the rules
// (drive and separator at its start, no forbidden character, 8.3
// components in upper case, no "." or "..", at most 129 characters of what
// the caller wrote). Then the name is found on the host and opened, and the
// host's answer must fit the name: the entry found, the place for a new
// file, the error of the open.
//
// Input: one header byte (bits 0-1 the working directory), then the name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "services/text_file/text_file.h"
#include "services/names/dos_name.h"
#include "services/names/host_path.h"
#include "services/system/fake_system.h"

namespace varnoke::fuzz {
namespace {

// Checks the production name code against a second, independently written model of it. The entry
// point builds one FakeSystem tree, and the same tree and name then pass through resolution,
// location and open in that order. checkResolution compares resolveFileName with referenceResolve,
// checkLocation replays the directory walk entry by entry, and checkOpen predicts the error
// through expectedOpenError before it opens channel 1. The later stages lean on the earlier ones:
// checkLocation expects a name that resolved, and expectedOpenError reads the host answer that
// locateFile gave. A change to a naming rule therefore has to be made in the reference functions
// here as well as in the services.
constexpr std::size_t kLongestFullName = 129;

// The working directory's own names are never held to the rules.
constexpr const char* kWorkingDirectories[] = {
    "/",
    "/board",
    "/home/sysop/a rather long Directory.name.with dots/and [brackets]/deeper/still",
    "/board/sub",
};

// The entries collide on purpose of the lookup rules: page.txt and Page.Txt share the DOS form
// PAGE.TXT, and PAGEREQU.EST and pagerequest share PAGEREQU.EST. That makes the choice between an
// exact match and the first match in byte order visible to checkLocation.
void buildTree(FakeSystem& system, const char* workingDirectory) {
  system.addFile("/board/page.txt", "5551234\r\n");
  system.addFile("/board/Page.Txt", "other\r\n");
  system.addFile("/board/PAGEREQU.EST", "1\r\n");
  system.addFile("/board/pagerequest", "2\r\n");
  system.addFile("/board/verylongfilename.text", "3\r\n");
  system.addFile("/board/sub/deep.txt", "4\r\n");
  // A directory with a file-like name lets an open reach an entry that exists but cannot be read,
  // the kPathFileAccessError case of expectedOpenError.
  system.addDirectory("/board/dir.txt");
  system.addFile("/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
  for (const char* device : {"/dev/null", "/dev/tty", "/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                             "/dev/ttyS3"}) {
    system.addDevice(device);
  }
  system.setCurrentDirectory(workingDirectory);
}

// Changes ASCII letters alone, whatever the locale; bytes from 0x80 up pass through as they are.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view text) {
  std::string result(text);
  // The lambda picks the char overload; the bare name upper would be ambiguous between the two
  // overloads here.
  std::transform(result.begin(), result.end(), result.begin(), [](char c) { return upper(c); });
  return result;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The cast matters where char is signed: without it bytes from 0x80 up would be negative and count
// as control bytes. Separators are absent from the list because names are split at them first, and
// "*" and "?" because wildcards are judged later, by position.
bool isForbidden(char c) {
  return static_cast<unsigned char>(c) < 32 ||
         std::string_view("\"+,:;<=>[]|").find(c) != std::string_view::npos;
}

// --- The rules, stated on their own ---------------------------------------------

// The DOS form of one written component: upper case, a name part of at most
// eight characters (a ninth before any dot starts the extension), an
// extension of at most three (the rest dropped), no trailing dot; nothing
// for a leading dot, a forbidden character or a second dot.
std::optional<std::string> referenceDosForm(std::string_view written) {
  if (written.empty() || written.front() == '.') return std::nullopt;
  if (std::count(written.begin(), written.end(), '.') > 1) return std::nullopt;
  if (std::any_of(written.begin(), written.end(), isForbidden)) return std::nullopt;
  std::string all = upper(written);
  std::size_t dot = all.find('.');
  std::string name, extension;
  if (dot == std::string::npos) {
    // Without a dot the ninth character starts the extension: "pagerequest" becomes PAGEREQU and
    // EST, and a twelfth character would be dropped.
    name = all.substr(0, 8);
    if (all.size() > 8) extension = all.substr(8, 3);
  } else if (dot > 8) {
    // A dot at index 8 still follows a full name part, so "verylong.text" gives VERYLONG.TEX,
    // while a dot at index 9 or later would be a second one.
    return std::nullopt;  // the ninth character made a dot already
  } else {
    name = all.substr(0, dot);
    // With a trailing dot, dot + 1 equals the size, which substr accepts and answers with an empty
    // string; "page." thus ends up as PAGE.
    extension = all.substr(dot + 1, 3);
  }
  return extension.empty() ? name : name + "." + extension;
}

// Expects a name already in upper case. The extension is ignored, so NUL.TXT names a device, but
// the name part must match whole, so COM1X does not.
bool namesDevice(std::string_view dos) {
  std::string_view part = dos.substr(0, dos.find('.'));
  for (std::string_view device : {"NUL", "CON", "AUX", "COM1", "COM2", "COM3", "COM4", "PRN",
                                  "LPT1", "LPT2", "LPT3"}) {
    if (part == device) return true;
  }
  return false;
}

struct ReferenceName {
  Error error = 0;
  std::string fullName;
  bool device = false;
};

// Leaves the full name empty and the device flag off, matching what checkResolution demands of a
// failed resolution.
ReferenceName refused(Error error) { return ReferenceName{error, {}, false}; }

// Builds a stack of parts, first from the working directory if the name has no root, then from the
// name itself, and joins them at the end. Working directory parts are marked as not the caller's,
// which exempts them from the 8.3, length and wildcard rules.
ReferenceName referenceResolve(std::string_view name, std::string_view workingDirectory) {
  char drive = 'C';
  // Whatever byte stands before the colon is taken as the drive. A later colon stays in the name
  // and is refused as a forbidden character.
  if (name.size() >= 2 && name[1] == ':') {
    drive = upper(name[0]);
    name.remove_prefix(2);
  }
  struct Part {
    std::string dos;
    char separator;
    bool caller;
  };
  std::vector<Part> parts;
  char root = '\\';
  if (!name.empty() && isSeparator(name.front())) {
    root = name.front();
    name.remove_prefix(1);
  } else {
    // Only C has a working directory here, so "D:page.txt" fails at once, while "D:\page.txt"
    // resolves and is turned away later, when the host is asked.
    if (drive != 'C') return refused(errors::kDeviceUnavailable);
    std::string piece;
    // The index runs one past the end so that the last piece is flushed like the others; empty
    // pieces from a leading or doubled slash are skipped.
    for (std::size_t i = 0; i <= workingDirectory.size(); ++i) {
      if (i < workingDirectory.size() && workingDirectory[i] != '/') {
        piece += workingDirectory[i];
      } else if (!piece.empty()) {
        parts.push_back({upper(piece), '\\', false});
        piece.clear();
      }
    }
  }

  // Each part keeps the separator written before it, so "/a\b" yields "C:/A\B". In a run of
  // separators the last one counts.
  char separator = root;
  std::string piece;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !isSeparator(name[i])) {
      piece += name[i];
      continue;
    }
    if (piece == "..") {
      // Climbing above the root is an error, not a stop at the root: from /board, "..\..\x"
      // removes BOARD and then finds nothing left to remove.
      if (parts.empty()) return refused(errors::kBadFileName);
      parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      std::optional<std::string> dos = referenceDosForm(piece);
      if (!dos) return refused(errors::kBadFileName);
      parts.push_back({*dos, separator, true});
    }
    piece.clear();
    if (i < name.size()) separator = name[i];
  }

  // Starts at 2 for the drive and colon. PAGE.TXT opened from /board counts 2 + 1 + 8 = 11,
  // although C:\BOARD\PAGE.TXT has 17 characters. A length of exactly 129 passes and 130 is
  // refused.
  std::size_t callerLength = 2;
  bool anyCallerPart = false;
  for (const Part& part : parts) {
    if (!part.caller) continue;
    callerLength += 1 + part.dos.size();
    anyCallerPart = true;
  }
  // With no part from the caller, the one extra character stands for the root separator.
  if (!anyCallerPart) ++callerLength;
  if (callerLength > kLongestFullName) return refused(errors::kBadFileName);

  ReferenceName resolved;
  // Wildcards are refused in the last part alone, and only if the caller wrote it; after a ".."
  // the last part may belong to the working directory. The directory in front plays no role for
  // devices, so C:\BOARD\NUL.TXT is one too.
  if (!parts.empty() && parts.back().caller) {
    if (parts.back().dos.find_first_of("*?") != std::string::npos) {
      return refused(errors::kBadFileName);
    }
    resolved.device = drive == 'C' && namesDevice(parts.back().dos);
  }
  resolved.fullName = {drive, ':'};
  // Parts bring their own separators, so the root is added only when there are none: "/" gives
  // "C:/".
  if (parts.empty()) resolved.fullName += root;
  for (const Part& part : parts) {
    resolved.fullName += part.separator;
    resolved.fullName += part.dos;
  }
  return resolved;
}

// A component the caller wrote, as it stands in a full name.
bool obeysComponentRules(std::string_view dos) {
  if (dos.empty() || dos == "." || dos == ".." || dos.front() == '.') return false;
  if (std::any_of(dos.begin(), dos.end(), isForbidden)) return false;
  if (std::any_of(dos.begin(), dos.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return false;
  }
  std::size_t dot = dos.find('.');
  if (dot == std::string_view::npos) return dos.size() <= 8;
  std::string_view extension = dos.substr(dot + 1);
  return dot <= 8 && !extension.empty() && extension.size() <= 3 &&
         extension.find('.') == std::string_view::npos;
}

// --- The checks ----------------------------------------------------------------------

void checkResolution(std::string_view name, const ResolvedName& resolved,
                     std::string_view workingDirectory) {
  require(resolved.error == 0 || resolved.error == errors::kBadFileName ||
              resolved.error == errors::kDeviceUnavailable,
          "a name resolves or fails with 64 or 68", std::to_string(resolved.error));
  ReferenceName reference = referenceResolve(name, workingDirectory);
  require(resolved.error == reference.error, "the error is the one the rules give",
          std::to_string(resolved.error) + " against " + std::to_string(reference.error));
  if (resolved.error != 0) {
    require(resolved.fullName.empty() && resolved.components.empty() && !resolved.device,
            "a bad name gives no full name");
    return;
  }
  require(resolved.fullName == reference.fullName, "the full name is the one the rules give",
          resolved.fullName + " against " + reference.fullName);
  // Compares only whether a device was recognised; checkLocation goes on to check where it leads.
  require(resolved.device.has_value() == reference.device,
          "a device is named exactly by a device's name part");

  const std::string& full = resolved.fullName;
  require(full.size() >= 3 && full[0] == resolved.drive && full[1] == ':' &&
              isSeparator(full[2]),
          "a full name starts with its drive, a colon and a separator", full);
  std::size_t callerLength = 2;
  std::size_t callerParts = 0;
  // Measures the length again from the returned components, so a component list that disagrees
  // with the full name can still be caught.
  for (const NameComponent& component : resolved.components) {
    if (component.fromWorkingDirectory) continue;
    require(obeysComponentRules(component.dos), "a component is 8.3, upper case, allowed",
            component.dos);
    callerLength += 1 + component.dos.size();
    ++callerParts;
  }
  if (callerParts == 0) ++callerLength;
  require(callerLength <= kLongestFullName, "what the caller wrote is at most 129 characters");
  // From "/" no component is exempt from the limit, so here it binds the whole full name.
  if (workingDirectory == "/") {
    require(full.size() <= kLongestFullName, "from the root a full name is at most 129");
  }
  if (!resolved.components.empty() && !resolved.components.back().fromWorkingDirectory) {
    require(resolved.components.back().dos.find_first_of("*?") == std::string::npos,
            "the last component holds no wildcard");
  }
  // Resolving twice is tested only when every component is the caller's. A working directory name
  // such as "and [brackets]" would be refused once it came back as part of a written name. The
  // bare root, with no components, is included.
  if (callerParts == resolved.components.size()) {
    ResolvedName again = resolveFileName(full, workingDirectory);
    require(again.error == 0 && again.fullName == full, "a full name resolves to itself", full);
  }
}

// Expects an absolute path. An entry directly under the root has its slash at index 0, where a
// plain substr would give an empty string instead of "/".
std::string parentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string inDirectory(const std::string& directory, std::string_view name) {
  return directory == "/" ? "/" + std::string(name) : directory + "/" + std::string(name);
}

// The entries of a directory that stand for a component by its DOS form.
std::vector<std::string> entriesByDosForm(FakeSystem& system, const std::string& directory,
                                          const std::string& dos) {
  std::vector<std::string> found;
  // A directory that cannot be listed counts as having no entries.
  for (const std::string& entry : system.listDirectory(directory).value_or(
           std::vector<std::string>{})) {
    if (dosFormOf(entry) == dos) found.push_back(entry);
  }
  // Sorting gives the byte order that the lookup promises: Page.Txt comes before page.txt, so
  // PAGE.TXT stands for Page.Txt.
  std::sort(found.begin(), found.end());
  return found;
}

// Call it only for a name that resolved. Other drives and devices are settled first, since neither
// is found by walking the tree's directories.
void checkLocation(FakeSystem& system, const FileLocation& location) {
  const ResolvedName& name = location.name;
  const HostLocation& host = location.host;
  if (name.drive != 'C') {
    require(host.error == HostError::kNoDevice, "another drive does not exist");
    return;
  }
  if (name.device) {
    require(host.error == HostError::kNone && host.path == hostDevicePath(*name.device),
            "a device's name leads to the host's device");
    return;
  }
  // A name without a root is found from the working directory: its path
  // is relative, and means the absolute one below (the working directory
  // is physical, so "../" steps are its components taken off).
  if (!host.path.empty()) {
    require(name.relative == (host.path.front() != '/'),
            "a relative name gives a relative host path", host.path);
  }
  const std::string absolute = shownHostPath(system, host.path);
  switch (host.error) {
    case HostError::kNone: {
      require(system.entryKind(absolute) != EntryKind::kMissing, "a found entry exists",
              absolute);
      // Each component of the path: the working directory's as it is; the
      // caller's as written when that exists, else the first entry in byte
      // order with the same DOS form.
      std::string path = "/";
      // Starts behind the leading slash and walks the host path in step with the components. At
      // the last one find gives npos, substr takes the rest, and the wrapped value of start is not
      // used again.
      std::size_t start = 1;
      for (const NameComponent& component : name.components) {
        std::size_t slash = absolute.find('/', start);
        std::string entry = absolute.substr(start, slash - start);
        std::string expected = component.written;
        // An exact match wins over byte order: "page.txt" stands for page.txt even though Page.Txt
        // sorts first.
        if (!component.fromWorkingDirectory &&
            system.entryKind(inDirectory(path, component.written)) == EntryKind::kMissing) {
          std::vector<std::string> matches = entriesByDosForm(system, path, component.dos);
          require(!matches.empty(), "a component is found by its DOS form", absolute);
          expected = matches.front();
        }
        require(entry == expected, "each component is the entry that stands for it",
                absolute);
        path = inDirectory(path, entry);
        start = slash + 1;
      }
      // Catches a host path that goes on after the last component, which the loop alone would not
      // notice.
      require(path == absolute, "the host path holds one entry per component", absolute);
      break;
    }
    case HostError::kNotFound: {
      require(!name.components.empty(), "the root is always found");
      const NameComponent& last = name.components.back();
      std::string directory = parentOf(absolute);
      require(system.entryKind(directory) == EntryKind::kDirectory,
              "a missing file's directory exists", absolute);
      // The new file keeps the caller's case and length: "new.txt" in /board leads to
      // /board/new.txt, not to NEW.TXT.
      require(absolute == inDirectory(directory, last.written),
              "a new file gets the name as written", absolute);
      require(system.entryKind(absolute) == EntryKind::kMissing &&
                  entriesByDosForm(system, directory, last.dos).empty(),
              "a missing file has no entry that stands for it", absolute);
      break;
    }
    case HostError::kPathNotFound:
      // With a single component the directory searched is the root, which always exists.
      require(name.components.size() >= 2, "only a directory on the way can be missing");
      break;
    default:
      require(false, "the host answers found, not found or path not found");
  }
}

// The device words that openForInput takes before any name resolution.
std::optional<std::string> deviceWordOf(std::string_view name) {
  // The colon must be the fifth character, and what follows it is ignored, so "com1:9600" gives
  // COM1 while "NUL:" is no device word.
  if (name.size() < 5 || name[4] != ':') return std::nullopt;
  std::string word = upper(name.substr(0, 4));
  for (const char* known : {"KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3",
                            "PIPE"}) {
    if (word == known) return word;
  }
  return std::nullopt;
}

// The order of the tests is part of the expectation. The empty name and the device words come
// before the resolution error, because "COM1:" fails to resolve on its colon and yet must open.
Error expectedOpenError(FakeSystem& system, std::string_view name,
                        const FileLocation& location) {
  if (name.empty()) return errors::kBadFileNameOrNumber;
  if (std::optional<std::string> word = deviceWordOf(name)) {
    if (*word == "PIPE") return errors::kDeviceUnavailable;
    if (*word == "KYBD" || *word == "COM1" || *word == "COM2") return 0;
    return errors::kBadFileMode;
  }
  if (location.name.error != 0) return location.name.error;
  switch (location.host.error) {
    case HostError::kNone:
      if (location.name.device) {
        // A device name can resolve and be located while the host lacks the device; that shows
        // only at the open.
        return system.entryKind(location.host.path) == EntryKind::kMissing
                   ? errors::kDeviceUnavailable
                   : 0;
      }
      return system.entryKind(location.host.path) == EntryKind::kDirectory
                 ? errors::kPathFileAccessError
                 : 0;
    case HostError::kNotFound: return errors::kFileNotFound;
    case HostError::kPathNotFound: return errors::kPathNotFound;
    case HostError::kNoDevice: return errors::kDeviceUnavailable;
    default: return -1;
  }
}

void checkOpen(FakeSystem& system, std::string_view name, const FileLocation& location) {
  Error wanted = expectedOpenError(system, name, location);
  // A fresh set of channels leaves channel 1 free, so a handle counted afterwards comes from this
  // open.
  FileChannels files(system);
  Error error = failureOf([&] { files.openForInput(name, 1); });
  require(error == wanted, "the open's error fits the name and the host",
          std::to_string(error) + " against " + std::to_string(wanted));
  if (error != 0) {
    require(!files.isOpen(1) && system.openHandleCount() == 0, "a refused open holds nothing");
    return;
  }
  // A name without a device word gives an empty optional, which compares unequal to "KYBD".
  bool keyboard = deviceWordOf(name) == "KYBD";
  Error endError = failureOf([&] { files.atEndOfFile(1); });
  require(endError == (keyboard ? errors::kIllegalFunctionCall : 0),
          "only the keyboard's end test fails");
  // The operands run from left to right, so the channel and handle are looked at after the close.
  require(failureOf([&] { files.closeFile(1); }) == 0 && !files.isOpen(1) &&
              system.openHandleCount() == 0,
          "the close frees the channel and the handle");
}

}  // namespace
}  // namespace varnoke::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnoke;
  using namespace varnoke::fuzz;
  ByteReader input(data, size);
  // The remainder keeps the index within the four working directories; a fifth entry would need a
  // new divisor to be reached.
  const char* workingDirectory = kWorkingDirectories[input.byte() % 4];
  std::string_view name = input.rest();
  ThrowingFailureHandler handler;
  FakeSystem system;
  buildTree(system, workingDirectory);

  ResolvedName resolved = resolveFileName(name, system.currentDirectory());
  checkResolution(name, resolved, system.currentDirectory());
  FileLocation location = locateFile(system, name);
  require(location.name.error == resolved.error && location.name.fullName == resolved.fullName,
          "locateFile resolves as resolveFileName does");
  // A failed name has no components to walk, so the location is checked only after a successful
  // resolution.
  if (location.name.error == 0) checkLocation(system, location);
  // Runs for names that failed to resolve too, since device words open without resolution and a
  // refused open must leave nothing behind.
  checkOpen(system, name, location);
  return 0;
}
