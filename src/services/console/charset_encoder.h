// CharsetEncoder: Unicode characters in a named character set, through the
// C library's iconv. This file is the only user of iconv.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnoke {

class CharsetEncoder {
 public:
  // Opens the conversion from Unicode to the character set, named as iconv
  // names it (case and most punctuation do not matter to glibc).
  explicit CharsetEncoder(const std::string& charset);
  ~CharsetEncoder();
  CharsetEncoder(const CharsetEncoder&) = delete;
  CharsetEncoder& operator=(const CharsetEncoder&) = delete;

  // False when the C library does not know the character set.
  bool known() const;

  // The character's complete bytes in the character set (a stateful one's
  // shift back included); nullopt when it has no such character or the
  // character set is not known.
  std::optional<std::string> encode(char32_t character);

 private:
  void* handle_;  // an iconv_t, or (void*)-1
};

}  // namespace varnoke
