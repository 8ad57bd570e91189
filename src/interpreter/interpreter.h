// The interpreter's run: one command given with "/C", or a session of
// command lines read from the standard input.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "interpreter/commands.h"

namespace varnoke::interpreter {

// The longest line a session takes; a longer one is refused whole rather
// than carried out cut short.
inline constexpr std::size_t kMaxSessionLine = 4096;

// Carries out what the arguments (argv[1..]) ask and returns the exit
// status, which says what happened; the screen shows the same failure as a
// message. With several failures (a session, or commands joined by "|")
// the last one counts.
//   0   every command did its work
//   68  a device that does not exist (a port that has gone, a device node
//       that is missing or whose open answers ENXIO or ENODEV), or a drive
//       other than C:
//   57  a device that refused the bytes or failed (an I/O error, a
//       pseudo-terminal whose other side has closed, any other refusal to
//       open), or a file whose bytes could not be written
//   24  a device that did not take the bytes within its bound
//   53  a file that is not there ("File not found", and "Path not found"
//       for a missing directory on the way)
//   75  "Access denied", and "File creation error" for a file that
//       cannot be made
//   5   a command it does not know, or a parameter error
// - "/C" (any case) and a command text: that one line; several arguments
//   after "/C" are joined by single blanks. "/C" alone does nothing.
// - No arguments: lines read from `input` (LF or CR LF ended) until EXIT or
//   the end of the input. When the standard input is the console and ECHO
//   is on, each line is asked for with the prompt "C>".
// - Anything else is refused with "Parameter format not correct - " and the
//   argument.
int runInterpreter(InterpreterRoles system, const std::vector<std::string>& arguments,
                   FileHandle input);

}  // namespace varnoke::interpreter
