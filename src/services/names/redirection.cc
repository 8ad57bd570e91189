/*
 * Splits a command line at its pipes and lifts the redirections out of one command in a single
 * left-to-right scan. The split commands are views into the caller's line, which must outlive
 * them, while redirected names are copied into strings.
 */
#include "services/names/redirection.h"

namespace varnoke {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string_view> splitAtPipes(std::string_view line) {
  std::vector<std::string_view> commands;
  std::size_t start = 0;
  while (true) {
    std::size_t bar = line.find('|', start);
    // For the last piece bar is npos, and substr cuts the oversized count at the line's end; a
    // trailing "|" thus yields a final empty command.
    commands.push_back(line.substr(start, bar - start));
    if (bar == std::string_view::npos) return commands;
    start = bar + 1;
  }
}

Redirected takeRedirections(std::string_view text) {
  Redirected command;
  std::string& kept = command.rest;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '<' && c != '>') {
      kept += c;
      ++i;
      continue;
    }
    // The blanks before the sign separate it from the words and go with it.
    while (!kept.empty() && isBlank(kept.back())) kept.pop_back();
    bool append = c == '>' && i + 1 < text.size() && text[i + 1] == '>';
    i += append ? 2 : 1;
    while (i < text.size() && isBlank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !isBlank(text[i]) && text[i] != '<' && text[i] != '>') ++i;
    // Empty when the text or another sign follows at once, as in ">><in".
    std::string name(text.substr(start, i - start));
    if (c == '<') {
      command.input = std::move(name);
    } else {
      command.output = OutputRedirection{std::move(name), append};
    }
  }
  return command;
}

std::optional<std::string> appendedOutputName(std::string_view port) {
  // The words before ">>" change neither the commands nor their
  // redirections.
  std::string line = ">> " + std::string(port);
  Redirected last = takeRedirections(splitAtPipes(line).back());
  // An empty port still gives an empty name, whereas "COM2|NUL" leaves "NUL" as the last command,
  // with no output.
  if (!last.output) return std::nullopt;
  return std::move(last.output->name);
}

}  // namespace varnoke
