/*
 * Trims blanks and tabs from a setting and looks in what remains for a character that would split
 * it into several words; the results are views into the caller's text, which must outlive them.
 */
#include "services/names/setting_name.h"

#include <algorithm>

namespace varnoke {

namespace {
constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kWordBreaks = " \t,;=";
}  // namespace

std::string_view settingName(std::string_view value) {
  std::size_t first = value.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(kBlanks) - first + 1);
}

std::optional<char> wordBreakIn(std::string_view value) {
  std::string_view name = settingName(value);
  std::size_t at = name.find_first_of(kWordBreaks);
  if (at == std::string_view::npos) return std::nullopt;
  return name[at];
}

SettingWords splitAtWordBreak(std::string_view value) {
  std::string_view name = settingName(value);
  std::size_t at = name.find_first_of(kWordBreaks);
  if (at == std::string_view::npos) return {name, {}};
  std::string_view rest = name.substr(at);
  // With nothing after the break find_first_not_of gives npos, which min cuts to the size:
  // "PAGE.TXT;" leaves an empty rest.
  rest.remove_prefix(std::min(rest.find_first_not_of(kWordBreaks), rest.size()));
  return {name.substr(0, at), rest};
}

}  // namespace varnoke
