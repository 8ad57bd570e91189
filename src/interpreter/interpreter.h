// The interpreter's run: one command given with "/C", or a session of
// command lines read from the standard input.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "services/system/system.h"

namespace varnoke::interpreter {

// The longest line a session takes; a longer one is refused whole rather
// than carried out cut short.
inline constexpr std::size_t kMaxSessionLine = 4096;

// Carries out what the arguments (argv[1..]) ask and returns the exit
// status: 0, or 1 when a command failed.
// - "/C" (any case) and a command text: that one line; several arguments
//   after "/C" are joined by single blanks. "/C" alone does nothing.
// - No arguments: lines read from `input` (LF or CR LF ended) until EXIT or
//   the end of the input. When the standard input is the console and ECHO
//   is on, each line is asked for with the prompt "C>".
// - Anything else is refused with "Parameter format not correct - " and the
//   argument.
int runInterpreter(System& system, const std::vector<std::string>& arguments,
                   FileHandle input);

}  // namespace varnoke::interpreter
