/*
 * Checks the terminfo reader at three levels: entries built in memory, entries found through a
 * directory tree on disk, and the order of the directories searched. The helper entry() builds the
 * smallest string table that reaches cursor_address, and both the first and second tests use it,
 * so its layout must follow what terminfoEntryAddressesCursor expects.
 */
#include "services/system/terminal_type.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace varnoke {
namespace {

// A compiled terminfo entry with no booleans and no numbers, whose string
// capabilities are all absent but cursor_address (index 10) when set.
std::string entry(bool cursorAddress, int magic = 0432) {
  auto put = [](std::string& bytes, int value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>((value >> 8) & 0xFF);
  };
  std::string bytes;
  // After the magic come 3 name bytes, 1 boolean, 1 number, 11 strings and the string table's
  // size. Eleven is the fewest strings that include index 10.
  for (int header : {magic, 3, 1, 1, 11, 8}) put(bytes, header);
  bytes += std::string("ab\0", 3);  // the names
  bytes += '\1';                    // one boolean: the numbers now start on an even byte
  // The extended format stores numbers in 4 bytes instead of 2, which moves the string offsets
  // from 18 to 20.
  if (magic == 01036) {
    bytes += std::string("\x50\0\0\0", 4);
  } else {
    put(bytes, 80);
  }
  for (int i = 0; i < 11; ++i) put(bytes, i == 10 && cursorAddress ? 0 : -1);
  bytes += std::string("\x1b[%d\0", 5);
  return bytes;
}

TEST(TerminalTypeTest, CursorAddressingFromTheCompiledEntry) {
  EXPECT_TRUE(terminfoEntryAddressesCursor(entry(true)));
  EXPECT_FALSE(terminfoEntryAddressesCursor(entry(false)));
  EXPECT_TRUE(terminfoEntryAddressesCursor(entry(true, 01036)));
  EXPECT_FALSE(terminfoEntryAddressesCursor(entry(false, 01036)));
  // The text is exactly 12 bytes long, so it passes the length check and is turned down by its
  // magic.
  EXPECT_TRUE(terminfoEntryAddressesCursor("not an entry")) << "unreadable: taken as able";
}

TEST(TerminalTypeTest, DumbAndTypesWithoutCursorAddressingAreNoDisplay) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's directory.
  const fs::path directory = fs::temp_directory_path() / ("terminfo-test-" + std::to_string(::getpid()));
  fs::create_directories(directory / "p");
  fs::create_directories(directory / "73");
  // The temporary stream closes at the end of the statement, so the entry is fully written before
  // it is read.
  std::ofstream(directory / "p" / "plain", std::ios::binary) << entry(false);
  // Nothing is put under s, so only the second try, by hex code, can find it.
  std::ofstream(directory / "73" / "screenlike", std::ios::binary) << entry(true);
  const std::vector<std::string> directories = {directory.string()};

  EXPECT_FALSE(terminalAddressesCursor("dumb", {}));
  EXPECT_FALSE(terminalAddressesCursor("plain", directories));
  EXPECT_TRUE(terminalAddressesCursor("screenlike", directories)) << "found by its hex letter";
  EXPECT_TRUE(terminalAddressesCursor("unknown-type", directories));
  EXPECT_TRUE(terminalAddressesCursor("", directories)) << "an unset TERM";
  fs::remove_all(directory);
}

TEST(TerminalTypeTest, DirectoriesInTheOrderTheTerminfoLibraryUses) {
  // The empty part between the two colons of "/a::/b" adds no directory.
  EXPECT_EQ(terminfoDirectories("/t", "/home/bbs", "/a::/b"),
            (std::vector<std::string>{"/t", "/home/bbs/.terminfo", "/a", "/b", "/etc/terminfo",
                                      "/lib/terminfo", "/usr/share/terminfo"}));
  EXPECT_EQ(terminfoDirectories(nullptr, nullptr, nullptr).size(), 3u);
}

}  // namespace
}  // namespace varnoke
