// Text for a record that someone reads on a terminal or in a log (the
// system log, the standard error): bytes outside printable ASCII, which
// may come from a caller-writable file, are shown as \xNN, so no such text
// can act on the reader's terminal or carry a raw 0xFF into the log.
#pragma once

#include <string>
#include <string_view>

namespace varnoke {

// The bytes with every byte outside 0x20-0x7E written as "\x" and two
// lower-case hexadecimal digits.
std::string printableAscii(std::string_view bytes);

}  // namespace varnoke
