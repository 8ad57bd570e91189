// The bytes of a text file that a line needs a decision for: CR and LF
// (line ends), NUL (dropped) and Ctrl-Z (the end of a file, an ordinary
// byte on a character device). All of them are 26 or below; every other
// byte is an ordinary line byte. The scans are inline: the line reader runs
// one per line.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnoke {

inline constexpr unsigned char kCtrlZ = 26;

// True for the bytes that end, stop or are dropped from a line.
inline bool isLineByte(unsigned char byte, bool ctrlZOrdinary) {
  return byte <= kCtrlZ &&
         (byte == '\r' || byte == '\n' || byte == 0 || (byte == kCtrlZ && !ctrlZOrdinary));
}

// How many bytes from `from` on, before `end`, are above 26: the bytes
// before the first one that may be a line byte.
inline std::size_t bytesAboveCtrlZ(const unsigned char* from, const unsigned char* end) {
  const unsigned char* next = from;
#if defined(__SSE2__)
  // A byte is 26 or below when the lesser of it and 26 is itself.
  const __m128i highest = _mm_set1_epi8(static_cast<char>(kCtrlZ));
  auto low = [&](const unsigned char* at) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, highest), bytes)));
  };
  // Thirty-two at a step, so that a short line is one step whatever its
  // length.
  for (; end - next >= 32; next += 32) {
    if (unsigned both = low(next) | low(next + 16) << 16; both != 0) {
      return static_cast<std::size_t>(next - from) + static_cast<std::size_t>(__builtin_ctz(both));
    }
  }
  if (end - next >= 16) {
    if (unsigned one = low(next); one != 0) {
      return static_cast<std::size_t>(next - from) + static_cast<std::size_t>(__builtin_ctz(one));
    }
    next += 16;
  }
#endif
  while (next < end && *next > kCtrlZ) ++next;
  return static_cast<std::size_t>(next - from);
}

// How many bytes from `from` on, before `end`, are ordinary line bytes.
inline std::size_t ordinaryLineBytes(const unsigned char* from, const unsigned char* end,
                                     bool ctrlZOrdinary) {
  const unsigned char* next = from;
  for (;;) {
    next += bytesAboveCtrlZ(next, end);
    if (next == end || isLineByte(*next, ctrlZOrdinary)) break;
    ++next;  // a tab or another control byte: ordinary
  }
  return static_cast<std::size_t>(next - from);
}

}  // namespace varnoke
