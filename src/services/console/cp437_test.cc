/*
 * Checks the code page table from two sides: a sweep of all 256 bytes for general rules, and a
 * list of bytes pinned to their characters. The sweep decodes the UTF-8 form with its own decoder,
 * so both lookup functions must agree on each byte. Two glyphs swapped in both functions would
 * still pass it, which is what the pinned values can catch.
 */
#include "services/console/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace varnoke {
namespace {

// Decodes one UTF-8 character that must fill the whole text.
char32_t decodeWhole(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.size() == 1 && byte(0) < 0x80) return byte(0);
  if (text.size() == 2 && (byte(0) & 0xE0) == 0xC0 && (byte(1) & 0xC0) == 0x80) {
    char32_t c = (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    // Refuses overlong forms: C1 81 would decode to 0x41, which belongs in one byte.
    return c >= 0x80 ? c : 0xFFFD;
  }
  if (text.size() == 3 && (byte(0) & 0xF0) == 0xE0 && (byte(1) & 0xC0) == 0x80 &&
      (byte(2) & 0xC0) == 0x80) {
    char32_t c = (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    return c >= 0x800 ? c : 0xFFFD;
  }
  return 0xFFFD;
}

TEST(Cp437, EveryByteIsOnePrintableCharacterInUtf8) {
  std::set<char32_t> seen;
  for (int code = 0; code < 256; ++code) {
    char32_t c = cp437CodePoint(static_cast<std::uint8_t>(code));
    EXPECT_EQ(decodeWhole(cp437Glyph(static_cast<std::uint8_t>(code))), c) << code;
    // U+00A0 lies just past the C1 range and passes, as byte 0xFF needs.
    EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c < 0xA0)) << code << " is a control";
    // Byte 0 shares the space with byte 0x20, so it stays out of the duplicate check.
    if (code != 0) {
      EXPECT_TRUE(seen.insert(c).second) << code << " repeats a glyph";
    }
  }
  EXPECT_EQ(cp437CodePoint(0), U' ');
}

TEST(Cp437, KnownGlyphs) {
  struct Case {
    std::uint8_t code;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x01, U'\u263A'}, {0x03, U'\u2665'}, {0x07, U'\u2022'}, {0x0A, U'\u25D9'},
      {0x0D, U'\u266A'}, {0x1A, U'\u2192'}, {0x1B, U'\u2190'}, {0x1F, U'\u25BC'},
      {'A', U'A'},       {'~', U'~'},       {0x7F, U'\u2302'}, {0x80, U'\u00C7'},
      {0x9B, U'\u00A2'}, {0x9E, U'\u20A7'}, {0xA8, U'\u00BF'}, {0xB0, U'\u2591'},
      {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xCE, U'\u256C'},
      {0xDB, U'\u2588'}, {0xDF, U'\u2580'}, {0xE0, U'\u03B1'}, {0xE1, U'\u00DF'},
      {0xE6, U'\u00B5'}, {0xEE, U'\u03B5'}, {0xF8, U'\u00B0'}, {0xFB, U'\u221A'},
      {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) EXPECT_EQ(cp437CodePoint(c.code), c.glyph) << int{c.code};
}

}  // namespace
}  // namespace varnoke
