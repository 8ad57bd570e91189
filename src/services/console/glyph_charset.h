// GlyphCharset: the bytes that show each code page 437 glyph on a terminal
// that works in the locale's character set.
//
// - In a UTF-8 locale each glyph is its UTF-8 (cp437Glyph).
// - In any other, a glyph is the one byte that stands for it in that
//   character set, and "?" where the character set has none. A byte from
//   0x80 to 0x9F is never given (an 8-bit terminal reads those as C1
//   controls: 0x9B is CSI), nor any other control byte; a glyph that would
//   take several bytes (a multibyte or stateful character set) is "?" too,
//   so that every cell is one byte and one column.
// - The C and POSIX locales, a locale name without a character set and a
//   character set that the C library does not know are taken as ASCII.
// - Byte 0 is a blank everywhere.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnoke {

// The character set named by the locale in the environment ("NAME=value"
// entries): the codeset of the first of LC_ALL, LC_CTYPE and LANG that is
// set and not empty, from its name "language_TERRITORY.codeset@modifier".
// "" when that name has no codeset (as "C" and "POSIX") or none is set.
std::string localeCodeset(const std::vector<std::string>& environment);

class GlyphCharset {
 public:
  static GlyphCharset utf8();
  // By the codeset's name, in any spelling ("UTF-8", "utf8", "ISO-8859-1",
  // "iso88591", "KOI8-R"); "" is ASCII.
  static GlyphCharset named(std::string_view codeset);
  // The locale's, as localeCodeset finds it.
  static GlyphCharset forEnvironment(const std::vector<std::string>& environment);

  bool isUtf8() const { return utf8_; }
  // The bytes to send for a cell holding the code.
  std::string_view glyph(std::uint8_t code) const {
    const Glyph& glyph = glyphs_[code];
    return std::string_view(glyph.bytes, glyph.length);
  }
  // The most bytes of a glyph: the longest UTF-8 of code page 437.
  static constexpr std::size_t kGlyphRoom = 3;
  // Writes the glyph's bytes at `at`, which must have room for kGlyphRoom;
  // returns the end of the glyph.
  char* putGlyph(char* at, std::uint8_t code) const {
    const Glyph& glyph = glyphs_[code];
    std::copy_n(glyph.bytes, kGlyphRoom, at);
    return at + glyph.length;
  }

 private:
  struct Glyph {
    char bytes[kGlyphRoom] = {};
    std::uint8_t length = 0;
  };

  GlyphCharset() = default;
  void set(std::uint8_t code, std::string_view bytes);

  bool utf8_ = false;
  std::array<Glyph, 256> glyphs_;
};

}  // namespace varnoke
