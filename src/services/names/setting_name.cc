#include "services/names/setting_name.h"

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

}  // namespace varnoke
