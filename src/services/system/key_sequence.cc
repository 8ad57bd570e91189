#include "services/system/key_sequence.h"

namespace varnoke {
namespace {

constexpr unsigned char kEscape = 0x1b;
// Longer "sequences" are noise; they end the key rather than swallow input.
constexpr std::size_t kLongestSequence = 32;

std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xc0 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf7) return 4;
  return 1;
}

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xbf; }

}  // namespace

std::size_t keyByteLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (at(0) != kEscape) {
    std::size_t length = utf8Length(at(0));
    // A broken character ends at the first byte that does not continue it.
    for (std::size_t i = 1; i < length; ++i) {
      if (i >= bytes.size()) return 0;
      if (!isContinuation(at(i))) return i;
    }
    return length;
  }
  if (bytes.size() < 2) return 0;
  if (at(1) == 'O') return bytes.size() >= 3 ? 3 : 0;  // SS3: one final byte
  if (at(1) != '[') return 2;                          // Alt + key
  // CSI: parameter and intermediate bytes up to a final byte 0x40-0x7e.
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    unsigned char byte = at(i);
    if (byte >= 0x40 && byte <= 0x7e) return i + 1;
    if (byte < 0x20 || byte > 0x3f) return i;  // not part of a sequence
    if (i + 1 >= kLongestSequence) return i + 1;
  }
  return 0;
}

}  // namespace varnoke
