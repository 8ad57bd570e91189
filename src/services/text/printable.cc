/*
 * Copies printable ASCII through and spells other bytes out in hex, one byte at a time.
 */
#include "services/text/printable.h"

namespace varnoke {

std::string printableAscii(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      text += "\\x";
      // The high half comes first: 0x9b gives 9, then b.
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0xF];
    }
  }
  return text;
}

}  // namespace varnoke
