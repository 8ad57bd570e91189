/*
 * Wraps one iconv descriptor, opened in the constructor and closed in the destructor, to convert
 * one character at a time. encode resets the shift state, converts, then flushes, so each result
 * stands alone whatever came before, even after a failed call.
 */
#include "services/console/charset_encoder.h"

#include <iconv.h>

#include <cstdint>

namespace varnoke {
namespace {

const iconv_t kNoHandle = reinterpret_cast<iconv_t>(-1);

iconv_t handleOf(void* handle) { return static_cast<iconv_t>(handle); }

}  // namespace

CharsetEncoder::CharsetEncoder(const std::string& charset)
    : handle_(static_cast<void*>(iconv_open(charset.c_str(), "UTF-32LE"))) {}

CharsetEncoder::~CharsetEncoder() {
  if (known()) iconv_close(handleOf(handle_));
}

bool CharsetEncoder::known() const { return handleOf(handle_) != kNoHandle; }

std::optional<std::string> CharsetEncoder::encode(char32_t character) {
  if (!known()) return std::nullopt;
  iconv_t cd = handleOf(handle_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
  // UTF-32LE takes the low byte first on any host: U+20AC goes in as AC 20 00 00.
  unsigned char in[4] = {
      static_cast<unsigned char>(character & 0xFF),
      static_cast<unsigned char>((character >> 8) & 0xFF),
      static_cast<unsigned char>((character >> 16) & 0xFF),
      static_cast<unsigned char>((character >> 24) & 0xFF),
  };
  char out[32];
  char* inPointer = reinterpret_cast<char*>(in);
  std::size_t inLeft = sizeof in;
  char* outPointer = out;
  std::size_t outLeft = sizeof out;
  // glibc counts a character it replaced by its own choice in the result;
  // only an exact conversion (0 irreversible) is taken.
  if (iconv(cd, &inPointer, &inLeft, &outPointer, &outLeft) != 0 || inLeft != 0) {
    return std::nullopt;
  }
  // A null input with an output buffer appends the shift back to the initial state after the
  // converted bytes; for a stateless set nothing is added.
  if (iconv(cd, nullptr, nullptr, &outPointer, &outLeft) == static_cast<std::size_t>(-1)) {
    return std::nullopt;
  }
  return std::string(out, static_cast<std::size_t>(outPointer - out));
}

}  // namespace varnoke
