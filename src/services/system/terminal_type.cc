/*
 * Decides whether a terminal type can move the cursor by finding its compiled terminfo entry and
 * reading one string slot in it. terminfoDirectories builds the search list,
 * terminalAddressesCursor opens the first entry found along it, and terminfoEntryAddressesCursor
 * walks the binary layout. Doubt counts as able: an unknown type or a malformed entry gives true.
 */
#include "services/system/terminal_type.h"

#include <cstdio>
#include <optional>

#include "services/system/posix_support.h"

namespace varnoke {
namespace {

constexpr int kLegacyMagic = 0432;
constexpr int kExtendedMagic = 01036;
// The index of cursor_address among terminfo's string capabilities.
constexpr int kCursorAddress = 10;

// Reads a signed little-endian 16-bit value, whatever the host's byte order: 1a 01 gives 282
// (octal 0432), ff ff gives -1. The caller must make sure that offset + 1 lies inside the bytes.
int shortAt(std::string_view bytes, std::size_t offset) {
  auto low = static_cast<unsigned char>(bytes[offset]);
  auto high = static_cast<unsigned char>(bytes[offset + 1]);
  int value = low | (high << 8);
  return value >= 0x8000 ? value - 0x10000 : value;
}

}  // namespace

bool terminfoEntryAddressesCursor(std::string_view entry) {
  if (entry.size() < 12) return true;
  const int magic = shortAt(entry, 0);
  if (magic != kLegacyMagic && magic != kExtendedMagic) return true;
  const int namesSize = shortAt(entry, 2);
  const int booleans = shortAt(entry, 4);
  const int numbers = shortAt(entry, 6);
  const int strings = shortAt(entry, 8);
  if (namesSize < 0 || booleans < 0 || numbers < 0 || strings < 0) return true;
  // The slots count from 0, so a table of 10 strings ends at slot 9 and has no cursor_address.
  if (strings <= kCursorAddress) return false;
  // With 7 name bytes, 4 booleans and 10 two-byte numbers, 23 is rounded up to 24, the strings
  // start at 44 and the slot lies at 64, so the entry needs 66 bytes.
  std::size_t offset = 12 + static_cast<std::size_t>(namesSize + booleans);
  if (offset % 2 != 0) ++offset;  // the numbers start on an even byte
  offset += static_cast<std::size_t>(numbers) * (magic == kExtendedMagic ? 4 : 2);
  offset += 2 * kCursorAddress;
  if (offset + 2 > entry.size()) return true;
  return shortAt(entry, offset) >= 0;  // -1 absent, -2 cancelled
}

bool terminalAddressesCursor(std::string_view type,
                             const std::vector<std::string>& terminfoDirectories) {
  if (type.empty()) return true;
  if (type == "dumb") return false;
  // A slash would let the type name a path outside the directory layout searched below.
  if (type.find('/') != std::string_view::npos) return true;
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(type.front()));
  for (const std::string& directory : terminfoDirectories) {
    // Entries are filed under the first letter or its hex code: xterm is sought as x/xterm, then
    // 78/xterm.
    for (const std::string& letter : {std::string(1, type.front()), std::string(hex)}) {
      std::optional<std::string> entry =
          posix::readWholeFile(directory + "/" + letter + "/" + std::string(type));
      if (!entry) continue;
      // The first readable entry settles the answer, even when a later directory holds another.
      return terminfoEntryAddressesCursor(*entry);
    }
  }
  return true;
}

std::vector<std::string> terminfoDirectories(const char* terminfo, const char* home,
                                             const char* terminfoDirs) {
  std::vector<std::string> directories;
  if (terminfo != nullptr && *terminfo != '\0') directories.emplace_back(terminfo);
  if (home != nullptr && *home != '\0') directories.push_back(std::string(home) + "/.terminfo");
  if (terminfoDirs != nullptr) {
    std::string_view rest(terminfoDirs);
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      std::string_view part = rest.substr(0, colon);
      if (!part.empty()) directories.emplace_back(part);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* system : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    directories.emplace_back(system);
  }
  return directories;
}

}  // namespace varnoke
