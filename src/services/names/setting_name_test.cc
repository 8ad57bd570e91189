/*
 * Runs a table of settings through settingName and wordBreakIn, checking the trimmed name and the
 * first word-breaking character left in it.
 */
#include "services/names/setting_name.h"

#include <gtest/gtest.h>

namespace varnoke {
namespace {

TEST(SettingName, BlanksAroundAreDroppedAndAnyWordBreakInsideIsFound) {
  const struct {
    std::string_view value;
    std::string_view name;
    // Looked for after trimming, so "page req.txt " breaks at its inner blank and " PAGE.TXT" has
    // no break at all.
    std::optional<char> wordBreak;
  } cases[] = {
      {"COM2", "COM2", std::nullopt},
      {"  /dev/ttyS1 \t", "/dev/ttyS1", std::nullopt},
      {" PAGE.TXT", "PAGE.TXT", std::nullopt},
      {"", "", std::nullopt},
      {" \t ", "", std::nullopt},
      {"/dev/ttyS1 115200", "/dev/ttyS1 115200", ' '},
      {"MODEM\tDT5551234", "MODEM\tDT5551234", '\t'},
      {"page req.txt ", "page req.txt", ' '},
      {"COM2,9600", "COM2,9600", ','},
      {"PAGE.TXT;", "PAGE.TXT;", ';'},
      {"=PAGE.TXT", "=PAGE.TXT", '='},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settingName(c.value), c.name) << c.value;
    EXPECT_EQ(wordBreakIn(c.value), c.wordBreak) << c.value;
  }
}

}  // namespace
}  // namespace varnoke
