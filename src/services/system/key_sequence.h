// How many bytes a terminal sends for one key: a plain byte, a UTF-8
// character, or an escape sequence (ESC [ ... final, ESC O x, ESC x for Alt).
// Used where a key is read, so that one key press counts once however many
// bytes the terminal sent for it.
#pragma once

#include <cstddef>
#include <string_view>

namespace varnoke {

// The length of the first key in bytes when the bytes hold it whole; 0 when
// more bytes are needed to tell (a lone ESC, an unfinished sequence or
// character). A reader that gets no more bytes within a short while takes
// what it has as the key.
std::size_t keyByteLength(std::string_view bytes);

}  // namespace varnoke
