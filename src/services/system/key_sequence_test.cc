#include "services/system/key_sequence.h"

#include <gtest/gtest.h>

namespace varnoke {
namespace {

TEST(KeyByteLength, OneKeyWhateverTheTerminalSendsForIt) {
  struct Case {
    std::string_view bytes;
    std::size_t length;
  };
  const Case cases[] = {
      {"", 0},
      {"a", 1},
      {"ab", 1},
      {"\r", 1},
      {"\xc3\xa9x", 2},           // é, then another key
      {"\xe2\x82", 0},            // € not yet whole
      {"\xe2\x82\xac", 3},
      {"\xc3z", 1},               // broken character: the lead byte alone
      {"\x1b", 0},                // ESC alone: wait a moment for more
      {"\x1b[A", 3},              // arrow
      {"\x1b[15~x", 5},           // F5, then another key
      {"\x1b[1;5C", 6},           // Ctrl+Right
      {"\x1b[1;5", 0},
      {"\x1bOP", 3},              // F1 (SS3)
      {"\x1bO", 0},
      {"\x1bx", 2},               // Alt+x
      {"\x1b[1\r", 3},            // a control byte ends a broken sequence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyByteLength(c.bytes), c.length) << testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
}  // namespace varnoke
