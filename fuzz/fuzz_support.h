// What the fuzz targets share: the check of an invariant, a reader that
// takes the fuzzer's bytes from the front (so a seed file reads as its
// header bytes followed by its text), and the catching of a reported
// failure as an expected outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/failure/failure.h"

namespace varnoke::fuzz {

// Ends the process when the invariant does not hold, so that libFuzzer keeps
// the input that broke it.
inline void require(bool holds, const char* invariant, const char* file = __builtin_FILE(),
                    unsigned line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "%s:%u: broken invariant: %s\n", file, line, invariant);
  std::abort();
}

// The same, with the value that broke it.
inline void require(bool holds, const char* invariant, std::string_view detail,
                    const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "%s:%u: broken invariant: %s [", file, line, invariant);
  for (unsigned char c : detail.substr(0, 300)) {
    if (c >= 0x20 && c < 0x7f) {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fprintf(stderr, "%s]\n", detail.size() > 300 ? "..." : "");
  std::abort();
}

// The fuzzer's bytes, taken from the front; past the end every byte is 0.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size)
      : bytes_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return position_ == bytes_.size(); }

  std::uint8_t byte() {
    return empty() ? 0 : static_cast<std::uint8_t>(bytes_[position_++]);
  }

  // A small signed number, -128 to 127: room for arguments out of range.
  int signedByte() { return static_cast<std::int8_t>(byte()); }

  // Up to count bytes.
  std::string_view take(std::size_t count) {
    std::string_view taken = bytes_.substr(position_, count);
    position_ += taken.size();
    return taken;
  }

  // Everything that is left.
  std::string_view rest() { return take(bytes_.size()); }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

// Runs the operation; 0 when it returned, else the error it reported.
template <typename Operation>
Error failureOf(Operation&& operation) {
  try {
    operation();
    return 0;
  } catch (const ReportedFailure& failure) {
    return failure.error;
  }
}

}  // namespace varnoke::fuzz
