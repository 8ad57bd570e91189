// Code page 437, the PC's character set: the glyph that the display shows
// for each byte of a cell.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnoke {

// The Unicode character of the byte's glyph. Byte 0 is a blank (U+0020);
// no byte maps to a control character.
char32_t cp437CodePoint(std::uint8_t code);

// The same glyph encoded as UTF-8 (1 to 3 bytes).
std::string_view cp437Glyph(std::uint8_t code);

}  // namespace varnoke
