// What the run checks before its first modem line, so that no page goes
// out that cannot end as it should:
// - the port and the page request file's name are each one name, as the
//   interpreter reads a word (services/names/setting_name.h): a speed
//   written beside the port would reach the modem with every line, and a
//   DEL line with two names deletes another file or nothing;
// - the port leads somewhere a modem can be (NUL, the console, a character
//   device or a FIFO); anything else would have the modem lines appended to
//   a file and the page reported as sent;
// - every command line that depends on the settings alone (the hang-up,
//   off-hook and DEL lines) fits the interpreter's 124 characters; a DEL
//   line that cannot run would leave a request that was paged to be paged
//   again. The dial line needs the page number and is checked before the
//   dial.
#pragma once

#include <optional>
#include <string>

#include "paging/settings.h"
#include "services/failure/failure.h"
#include "services/port/port_target.h"
#include "services/system/file_system.h"

namespace varnoke {

// Ends the run with error 68 "Device unavailable" when the port is not one
// name, or with error 64 "Bad file name" when the page request file's name
// is not; the standard error says which setting, and the likely slip.
void checkSettingsAreOneName(FileSystem& files, const Settings& settings,
                             CallSite site = CallSite::current());

// The words of checkSettingsAreOneName for a port that is not one name, its
// first word looked up for the stty line; nullopt when it is one name.
std::optional<std::string> portNotOneName(FileSystem& files, const Settings& settings);

// Where the port leads, as the modem lines carry it: one name, without the
// blanks around it, "<", ">", "|" and control bytes.
port::PortTarget portTargetOf(FileSystem& files, const Settings& settings);

// Ends the run with error 68 "Device unavailable" when the port leads
// nowhere a modem can be; the standard error says what it led to and what
// a port may be. Otherwise where it leads, with the node that every modem
// line of the run is then held to.
port::PortTarget checkPortLeadsToModem(FileSystem& files, const Settings& settings,
                                       CallSite site = CallSite::current());

// Ends the run with error 5 "Illegal function call" when the hang-up,
// off-hook or DEL line would be longer than the interpreter takes.
void checkSettingsLines(const Settings& settings, CallSite site = CallSite::current());

}  // namespace varnoke
