/*
 * Turns a command line into commands in two stages. parseLine cuts it at the pipes and reduces
 * each piece to a verb, a remainder and its redirections. parseEchoArguments and splitParameters
 * then work on such a remainder, which, unless empty, still begins with the character that ended
 * the command word. Nothing is shared between calls, and a word that matches no verb comes back as
 * kUnknown.
 */
#include "interpreter/line_parser.h"

#include <algorithm>

namespace varnoke::interpreter {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A hyphen is not among these, so "echo-hi" is one unknown word, while "echo.hi" is ECHO with the
// remainder ".hi".
bool isWordEnd(char c) {
  return isBlank(c) || std::string_view(".:;,=+/[]").find(c) != std::string_view::npos;
}

bool isParameterSeparator(char c) {
  return isBlank(c) || c == ',' || c == ';' || c == '=';
}

// Only a is folded, so upper has to be given in capitals. The lengths count too: "DELE" does not
// match "DEL".
bool equalsIgnoringCase(std::string_view a, std::string_view upper) {
  return std::equal(a.begin(), a.end(), upper.begin(), upper.end(), [](char x, char y) {
    return (x >= 'a' && x <= 'z' ? static_cast<char>(x - 'a' + 'A') : x) == y;
  });
}

Verb verbOf(std::string_view word) {
  if (word.empty()) return Verb::kNone;
  if (equalsIgnoringCase(word, "ECHO")) return Verb::kEcho;
  if (equalsIgnoringCase(word, "DEL") || equalsIgnoringCase(word, "ERASE")) {
    return Verb::kDelete;
  }
  if (equalsIgnoringCase(word, "EXIT")) return Verb::kExit;
  return Verb::kUnknown;
}

// One "|"-free piece of a line: takes the redirections out, then splits off
// the command word.
Command parseCommand(std::string_view text) {
  // This comes before the word is sought because ">" ends no word: "echo>f hi" would otherwise
  // give the word "echo>f".
  Redirected redirected = takeRedirections(text);
  Command command;
  command.input = std::move(redirected.input);
  command.output = std::move(redirected.output);
  const std::string& kept = redirected.rest;

  std::size_t start = 0;
  while (start < kept.size() && isBlank(kept[start])) ++start;
  std::size_t end = start;
  while (end < kept.size() && !isWordEnd(kept[end])) ++end;
  command.verb = verbOf(std::string_view(kept).substr(start, end - start));
  // A line of separators alone, such as ".", names no command either.
  if (command.verb == Verb::kNone && end < kept.size()) command.verb = Verb::kUnknown;
  command.rest = kept.substr(end);
  return command;
}

}  // namespace

std::vector<Command> parseLine(std::string_view line) {
  std::vector<Command> commands;
  for (std::string_view text : splitAtPipes(line)) commands.push_back(parseCommand(text));
  return commands;
}

EchoArguments parseEchoArguments(std::string_view rest) {
  if (rest.empty()) return {};
  // Just the one separator goes, and what follows is not tried as a switch: ":on" writes "on", and
  // ".  keep" keeps both its blanks.
  if (!isBlank(rest.front())) {
    return {EchoArguments::Kind::kWords, std::string(rest.substr(1))};
  }
  std::size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  std::string_view words = rest.substr(start);
  // The trimmed view serves the comparisons alone: " ATH " still yields "ATH " with its trailing
  // blank.
  std::string_view trimmed = words.substr(0, words.find_last_not_of(" \t") + 1);
  if (equalsIgnoringCase(trimmed, "ON")) return {EchoArguments::Kind::kTurnOn, {}};
  if (equalsIgnoringCase(trimmed, "OFF")) return {EchoArguments::Kind::kTurnOff, {}};
  return {EchoArguments::Kind::kWords, std::string(words)};
}

std::vector<std::string> splitParameters(std::string_view rest) {
  std::vector<std::string> parameters;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isParameterSeparator(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !isParameterSeparator(rest[i])) ++i;
    // Separators at the end of rest leave an empty run here, which is no parameter.
    if (i > start) parameters.emplace_back(rest.substr(start, i - start));
  }
  return parameters;
}

}  // namespace varnoke::interpreter
