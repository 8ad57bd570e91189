// Whether the terminal type named by TERM can show the full-screen display:
// it must address the cursor (terminfo's "cup"). TERM=dumb, and a type whose
// terminfo entry has no cursor addressing, cannot; the program then treats
// its terminal as no display and writes plain lines, as when its output is
// redirected. An unset TERM, or a type that no terminfo directory knows,
// is taken as able (the display's sequences are the common xterm ones).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnoke {

// True unless the type is "dumb" or its compiled terminfo entry (found in
// the directories given, in order) has no cursor addressing.
bool terminalAddressesCursor(std::string_view type,
                             const std::vector<std::string>& terminfoDirectories);

// Whether a compiled terminfo entry (legacy or extended-number format) has
// the cursor-addressing string; true when the entry cannot be read.
bool terminfoEntryAddressesCursor(std::string_view entry);

// Where terminfo entries are looked for: $TERMINFO, ~/.terminfo, each of
// $TERMINFO_DIRS, then /etc/terminfo, /lib/terminfo, /usr/share/terminfo.
std::vector<std::string> terminfoDirectories(const char* terminfo, const char* home,
                                             const char* terminfoDirs);

}  // namespace varnoke
