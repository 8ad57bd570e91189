// Parsing one command line of the interpreter, the way the DOS command
// interpreter read it:
// - "|" splits the line into commands that run one after the other, each
//   one's standard output feeding the next one's input (which neither ECHO
//   nor DEL reads).
// - "<", ">" and ">>" are taken out of a command as the names module reads
//   them (services/names/redirection.h), so "Echo ATH >> COM2" leaves the
//   words "ATH", which reach the port as "ATH" and CR LF.
// - After leading blanks comes the command word, ending at a blank, at one of
//   ".:;,=+/[]" or at the end; its letter case does not matter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/names/redirection.h"

namespace varnoke::interpreter {

enum class Verb {
  kNone,     // an empty line, or blanks only
  kEcho,     // ECHO
  kDelete,   // DEL or ERASE
  kExit,     // EXIT
  kUnknown,  // anything else
};

struct Command {
  Verb verb = Verb::kNone;
  // What follows the command word, redirections taken out, unchanged.
  std::string rest;
  std::optional<std::string> input;
  std::optional<OutputRedirection> output;
};

// The commands of one line, left to right ("|" separated). Blank lines give
// one command of kind kNone.
std::vector<Command> parseLine(std::string_view line);

// What ECHO does with its rest.
struct EchoArguments {
  enum class Kind { kShowState, kTurnOn, kTurnOff, kWords } kind = Kind::kShowState;
  std::string words;  // for kWords: the text to write, without the line end
};

// A blank after ECHO and the blanks that follow it are dropped, as is one
// separator such as "." ("ECHO." writes an empty line); nothing else of the
// words is changed. Blanks only give kShowState; ON and OFF (any case,
// trailing blanks allowed) switch the prompt's echo.
EchoArguments parseEchoArguments(std::string_view rest);

// The parameters of a command: the runs of characters between blanks, ",",
// ";" and "=".
std::vector<std::string> splitParameters(std::string_view rest);

}  // namespace varnoke::interpreter
