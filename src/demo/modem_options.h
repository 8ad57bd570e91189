// The command line of varnoke-demo-modem:
//   varnoke-demo-modem [--echo] [--numeric] [--quiet] [--dial-answer=ANSWER]
//                      [--answer-delay=MILLIS] LINK LOG
// ANSWER is one of ok (the default), busy, no-dialtone, no-answer, error,
// no-carrier, none. The options may stand anywhere before, between or after
// LINK and LOG; "--" ends them.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "demo/hayes_modem.h"

namespace varnoke::demo {

inline constexpr std::string_view kModemUsage =
    "usage: varnoke-demo-modem [--echo] [--numeric] [--quiet] [--dial-answer=ANSWER]\n"
    "                          [--answer-delay=MILLIS] LINK LOG\n"
    "ANSWER: ok, busy, no-dialtone, no-answer, error, no-carrier or none\n";

// The longest answer delay taken: an hour.
inline constexpr std::int64_t kMaxAnswerDelayMillis = 3'600'000;

struct ModemCommandLine {
  ModemOptions options;
  std::string link;  // becomes a symbolic link to the modem's port
  std::string log;   // every command and answer is appended here
};

// Why the command line was refused, in one line for the standard error.
struct ModemUsageError {
  std::string message;
};

// Reads the arguments (argv[1..]). An option it does not know, a value it
// does not take, or other than two names is refused.
std::variant<ModemCommandLine, ModemUsageError> parseModemCommandLine(
    const std::vector<std::string>& arguments);

}  // namespace varnoke::demo
