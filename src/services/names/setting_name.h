// Settings that name one thing, the port and the page request file, reach
// the interpreter inside a command line ("Echo ATH >> " + port, "DEL " +
// name), where a blank, a tab, "," ";" and "=" separate words. The blanks
// and tabs around such a setting are not part of the name; one of those
// characters inside it would make the interpreter read more than one word
// ("COM2 115200" sends "ATH 115200" to COM2; "DEL  PAGE.TXT" with a leading
// blank in the name deletes another file), so such a setting is refused
// before anything is sent. The run and the check ask here alike.
#pragma once

#include <optional>
#include <string_view>

namespace varnoke {

// The name without the blanks and tabs around it.
std::string_view settingName(std::string_view value);

// The first character of the name (settingName(value)) that would make it
// more than one word: a blank or a tab inside it, or one of "," ";" "="
// anywhere; nullopt when it is one name (an empty one included).
std::optional<char> wordBreakIn(std::string_view value);

// A name that is not one, at its first word break: the word before it, and
// what follows the break's run of word-breaking characters.
struct SettingWords {
  std::string_view first;
  std::string_view rest;
};
SettingWords splitAtWordBreak(std::string_view value);

}  // namespace varnoke
