// The redirections of a DOS command line, the way the DOS command
// interpreter read them:
// - "|" splits the line into commands, each with redirections of its own.
// - "<" name, ">" name and ">>" name are taken out of a command wherever they
//   stand; blanks may stand between the sign and the name, and the name ends
//   at a blank or at the next "<", ">" or "|". When a sign is given twice the
//   later one counts. The blanks before a sign separate it from the words
//   and are taken out with it; the rest of the command is joined up again
//   around the gap, so "Echo ATH >> COM2" leaves "Echo ATH".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnoke {

struct OutputRedirection {
  std::string name;  // as written; may be empty ("Echo ATH >> ")
  bool append = false;
};

// One command with its redirections taken out.
struct Redirected {
  std::string rest;  // the command without its redirections
  std::optional<std::string> input;
  std::optional<OutputRedirection> output;
};

// The "|"-separated commands of a line, left to right (one for a line
// without "|").
std::vector<std::string_view> splitAtPipes(std::string_view line);

// Takes the redirections out of one "|"-free command.
Redirected takeRedirections(std::string_view command);

// The name that a modem line written as "... >> " + port goes to, as the
// interpreter reads it (a port holding blanks or signs leads where the
// modem lines go); nullopt when a "|" in it leaves the last command
// without an output.
std::optional<std::string> appendedOutputName(std::string_view port);

}  // namespace varnoke
