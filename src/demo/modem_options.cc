/*
 * Turns the demo modem's arguments into a ModemCommandLine, or into a ModemUsageError at the first
 * option it cannot take. parseModemCommandLine goes through the arguments once, setting options
 * and collecting names, and checks the number of names last. valueOf splits off the value of an
 * option, which is then looked up in kDialAnswers or read by parseMillis.
 */
#include "demo/modem_options.h"

#include <string_view>

namespace varnoke::demo {
namespace {

struct DialAnswerName {
  std::string_view name;
  std::optional<Result> answer;
};

// "none" maps to nullopt, a valid choice, so the lookup below signals an unknown name by a null
// pointer instead.
constexpr DialAnswerName kDialAnswers[] = {
    {"ok", Result::kOk},
    {"busy", Result::kBusy},
    {"no-dialtone", Result::kNoDialtone},
    {"no-answer", Result::kNoAnswer},
    {"error", Result::kError},
    {"no-carrier", Result::kNoCarrier},
    {"none", std::nullopt},
};

// Digits only, at most kMaxAnswerDelayMillis.
std::optional<std::int64_t> parseMillis(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so value is at most 3,600,000 before the next multiplication and
    // cannot overflow, however long the text is.
    if (value > kMaxAnswerDelayMillis) return std::nullopt;
  }
  return value;
}

// The value of "--name=value" when the argument is that option.
std::optional<std::string_view> valueOf(std::string_view argument, std::string_view name) {
  // The size test has to come before the index. "--dial-answer" without "=" and
  // "--dial-answers=ok" both yield nullopt and end up as unknown options.
  if (argument.substr(0, name.size()) != name || argument.size() == name.size() ||
      argument[name.size()] != '=') {
    return std::nullopt;
  }
  return argument.substr(name.size() + 1);
}

}  // namespace

std::variant<ModemCommandLine, ModemUsageError> parseModemCommandLine(
    const std::vector<std::string>& arguments) {
  ModemCommandLine line;
  std::vector<std::string> names;
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    std::string_view given = argument;
    // Only two dashes make an option; "-x" counts as a name, as does everything after "--".
    if (optionsEnded || given.substr(0, 2) != "--") {
      names.push_back(argument);
    } else if (given == "--") {
      optionsEnded = true;
    } else if (given == "--echo") {
      line.options.echo = true;
    } else if (given == "--numeric") {
      line.options.numeric = true;
    } else if (given == "--quiet") {
      line.options.quiet = true;
    } else if (std::optional<std::string_view> answer = valueOf(given, "--dial-answer")) {
      const DialAnswerName* found = nullptr;
      for (const DialAnswerName& entry : kDialAnswers) {
        if (entry.name == *answer) found = &entry;
      }
      if (!found) return ModemUsageError{"unknown dial answer: " + std::string(*answer)};
      line.options.dialAnswer = found->answer;
    } else if (std::optional<std::string_view> delay = valueOf(given, "--answer-delay")) {
      std::optional<std::int64_t> millis = parseMillis(*delay);
      if (!millis) {
        return ModemUsageError{"--answer-delay takes milliseconds from 0 to " +
                               std::to_string(kMaxAnswerDelayMillis) + ": " +
                               std::string(*delay)};
      }
      // An explicit 0 is kept as a set value, so it overrides the late default of a failed call.
      line.options.answerDelayMillis = millis;
    } else {
      return ModemUsageError{"unknown option: " + argument};
    }
  }
  if (names.size() != 2) return ModemUsageError{"give the LINK and the LOG"};
  line.link = names[0];
  line.log = names[1];
  return line;
}

}  // namespace varnoke::demo
