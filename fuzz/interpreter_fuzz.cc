// varnoke-command over arbitrary command texts, given with "/C" or read as
// a session from a file, against a FakeSystem tree whose working
// directory is /scratch. Whatever the text, the interpreter launches
// nothing, removes no directory or device, creates nothing under /dev, and
// creates, changes or removes only a file that one of the text's names
// designates: as a host path, or by the DOS rules from /scratch (see
// designatedPaths). So nothing outside /scratch is touched unless a name
// leaves it on purpose, by a root, a drive or "..". Its messages end with
// CR LF, its exit status is one of its own (0, 68, 57, 24, 53, 75, 5), and a
// failure always shows its message.
//
// Input: one header byte (bit 0: a session read from a file instead of
// "/C"), then the command text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "interpreter/interpreter.h"
#include "services/names/dos_name.h"
#include "services/system/fake_system.h"

namespace varnoke::fuzz {
namespace {

constexpr std::string_view kScratch = "/scratch";
constexpr const char* kSessionInput = "/input/commands.txt";

void buildTree(FakeSystem& system) {
  system.addFile("/scratch/page.txt", "5551234\r\n");
  system.addFile("/scratch/PAGEREQU.EST", "1\r\n");
  system.addFile("/scratch/sub/inner.txt", "2\r\n");
  system.addFile("/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
  system.addFile("/etc/hosts", "127.0.0.1 localhost\n");
  system.addFile("/outside", "keep\r\n");
  system.addFile("/board/PAGE.TXT", "5550000\r\n");
  system.addFile("/home/sysop/varnoke.cfg", "COM2\r\nPAGE.TXT\r\n5551234\r\n");
  for (const char* device : {"/dev/null", "/dev/tty", "/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                             "/dev/ttyS3", "/dev/lp0", "/dev/lp1", "/dev/lp2"}) {
    system.addDevice(device);
  }
  system.setCurrentDirectory(std::string(kScratch));
}

struct Entry {
  EntryKind kind = EntryKind::kMissing;
  std::string contents;  // of a regular file
};

// Every entry of the tree, by path.
std::map<std::string, Entry> snapshot(FakeSystem& system) {
  std::map<std::string, Entry> entries;
  std::vector<std::string> directories{"/"};
  while (!directories.empty()) {
    std::string directory = directories.back();
    directories.pop_back();
    for (const std::string& name : system.listDirectory(directory).value_or(
             std::vector<std::string>{})) {
      std::string path = directory == "/" ? "/" + name : directory + "/" + name;
      Entry entry{system.entryKind(path), {}};
      if (entry.kind == EntryKind::kDirectory) directories.push_back(path);
      if (entry.kind == EntryKind::kRegular) entry.contents = system.fileContents(path).value();
      entries.emplace(path, std::move(entry));
    }
  }
  return entries;
}

bool insideScratch(std::string_view path) {
  return path == kScratch ||
         (path.substr(0, kScratch.size()) == kScratch && path.size() > kScratch.size() &&
          path[kScratch.size()] == '/');
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return upper(x) == upper(y); });
}

std::vector<std::string> splitPath(std::string_view path, std::string_view separators) {
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && separators.find(path[i]) == std::string_view::npos) {
      part += path[i];
    } else {
      parts.push_back(part);
      part.clear();
    }
  }
  return parts;
}

// Where a name may lead, as a list of components from the root: the host
// path as written (taken from /scratch when relative, ".." at the root
// staying there), and the DOS reading (an optional "C:", "\" and "/" both
// separating, "." and ".." taken out, nothing above the root).
struct Designation {
  std::vector<std::string> components;
  bool dos = false;  // components compare by letter case and 8.3 form
};

std::vector<Designation> designatedPaths(std::string_view name) {
  std::vector<Designation> designations;
  std::vector<std::string> scratch = {std::string(kScratch.substr(1))};

  std::vector<std::string> host = name.substr(0, 1) == "/" ? std::vector<std::string>{} : scratch;
  for (const std::string& part : splitPath(name, "/")) {
    if (part == "..") {
      if (!host.empty()) host.pop_back();
    } else if (!part.empty() && part != ".") {
      host.push_back(part);
    }
  }
  designations.push_back({host, false});

  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (upper(rest[0]) != 'C') return designations;
    rest.remove_prefix(2);
  }
  bool rooted = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
  std::vector<std::string> dos = rooted ? std::vector<std::string>{} : scratch;
  for (const std::string& part : splitPath(rest, "\\/")) {
    if (part == "..") {
      if (dos.empty()) return designations;
      dos.pop_back();
    } else if (!part.empty() && part != ".") {
      dos.push_back(part);
    }
  }
  designations.push_back({dos, true});
  return designations;
}

bool componentMatches(std::string_view entry, std::string_view written, bool dos) {
  if (entry == written) return true;
  if (!dos) return false;
  if (sameIgnoringCase(entry, written)) return true;
  std::optional<std::string> entryForm = dosFormOf(entry);
  return entryForm && entryForm == dosFormOf(written);
}

bool designates(const Designation& designation, const std::string& path) {
  std::vector<std::string> components = splitPath(std::string_view(path).substr(1), "/");
  if (components.size() != designation.components.size()) return false;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (!componentMatches(components[i], designation.components[i], designation.dos)) {
      return false;
    }
  }
  return true;
}

// The words of the text that can be names: the runs between blanks, line
// ends, redirection signs and bars; what follows a command word that ends
// at one of ".:;,=+/[]" ("DEL..\PAGE.TXT"); and the parameters within them.
std::vector<std::string> candidateNames(std::string_view text) {
  std::vector<std::string> names;
  auto addWithParameters = [&names](const std::string& word) {
    names.push_back(word);
    for (const std::string& parameter : splitPath(word, ",;=")) {
      if (!parameter.empty() && parameter != word) names.push_back(parameter);
    }
  };
  for (const std::string& word : splitPath(text, " \t\r\n<>|")) {
    if (word.empty()) continue;
    addWithParameters(word);
    std::size_t wordEnd = word.find_first_of(".:;,=+/[]");
    if (wordEnd != std::string::npos && wordEnd > 0) addWithParameters(word.substr(wordEnd));
  }
  return names;
}

bool designatedByText(std::string_view text, const std::string& path) {
  for (const std::string& name : candidateNames(text)) {
    for (const Designation& designation : designatedPaths(name)) {
      if (designates(designation, path)) return true;
    }
  }
  return false;
}

bool mentionsDeletion(std::string_view text) {
  for (std::string_view word : {"DEL", "ERASE"}) {
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
      if (sameIgnoringCase(text.substr(i, word.size()), word)) return true;
    }
  }
  return false;
}

void checkTree(const std::map<std::string, Entry>& before,
               const std::map<std::string, Entry>& after, std::string_view text) {
  const bool redirects = text.find('>') != std::string_view::npos;
  for (const auto& [path, entry] : before) {
    auto now = after.find(path);
    if (entry.kind != EntryKind::kRegular) {
      require(now != after.end() && now->second.kind == entry.kind,
              "no directory or device is removed or replaced", path);
      continue;
    }
    // In /scratch as outside it: only what the text names. Outside, that is
    // a name the caller wrote to leave the working directory.
    if (now == after.end()) {
      require(mentionsDeletion(text) && designatedByText(text, path),
              insideScratch(path) ? "a file is removed only by a DEL that names it"
                                  : "a file outside /scratch is removed only by a DEL that names it",
              path);
    } else if (now->second.kind != entry.kind || now->second.contents != entry.contents) {
      require(redirects && designatedByText(text, path),
              insideScratch(path)
                  ? "a file changes only by a redirection that names it"
                  : "a file outside /scratch changes only by a redirection that names it",
              path);
    }
  }
  for (const auto& [path, entry] : after) {
    if (before.count(path) != 0) continue;
    require(entry.kind == EntryKind::kRegular, "only regular files are created", path);
    require(path.substr(0, 5) != "/dev/", "nothing is created under /dev", path);
    require(redirects && designatedByText(text, path),
            insideScratch(path)
                ? "a file is created only by a redirection that names it"
                : "a file outside /scratch is created only by a redirection that names it",
            path);
  }
}

}  // namespace
}  // namespace varnoke::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnoke;
  using namespace varnoke::fuzz;
  ByteReader input(data, size);
  const bool session = (input.byte() & 1) != 0;
  const std::string_view text = input.rest();
  ThrowingFailureHandler handler;
  FakeSystem system;
  buildTree(system);
  system.setStandardInputIsConsole(false);
  FileHandle commands = -1;
  if (session) {
    system.addFile(kSessionInput, text);
    commands = system.openForReading(kSessionInput).handle;
  }
  const std::map<std::string, Entry> before = snapshot(system);

  int status = session ? interpreter::runInterpreter(system, {}, commands)
                       : interpreter::runInterpreter(system, {"/C", std::string(text)}, -1);

  constexpr int kStatuses[] = {0, 68, 57, 24, 53, 75, 5};
  require(std::find(std::begin(kStatuses), std::end(kStatuses), status) != std::end(kStatuses),
          "the exit status is one of the interpreter's");
  require(system.launches().empty(), "the interpreter launches nothing");
  if (session) system.close(commands);
  require(system.openHandleCount() == 0, "the interpreter leaves no handle open");
  const std::string& output = system.standardOutputBytes();
  require(output.empty() || (output.size() >= 2 && output.substr(output.size() - 2) == "\r\n"),
          "what the interpreter writes ends with CR LF", output);
  require(status == 0 || !output.empty(), "a failure shows its message", output);
  checkTree(before, snapshot(system), text);
  return 0;
}
