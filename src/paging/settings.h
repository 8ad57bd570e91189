// The settings of the run, read from "VARNOKE.CFG" in the current directory.
#pragma once

#include "services/text_file/text_file.h"
#include "services/text/text.h"

namespace varnoke {

inline constexpr char kSettingsFileName[] = "VARNOKE.CFG";
inline constexpr int kSettingsChannel = 3;

// Each field is one whole line of the settings file exactly as read:
// nothing is trimmed, tested or converted, and a value may be empty.
struct Settings {
  Text port;         // the device the modem command lines are appended to
  Text pageFile;     // the page request file's name
  Text pagerNumber;  // the operator's pager number, dialled as written
};

// Reads the settings file on channel 3 in groups of three lines (port, page
// file, pager number); each group overwrites all three fields, so the last
// group wins, and a file without a line leaves them empty. A line count that
// is not a multiple of three fails with 62 on the read that finds nothing
// left, and says so in plain words (how many lines, and that a blank last
// line counts); the other failures are those of the text-file operations. Each
// failure is reported at its own call in here. The channel is closed before
// the settings are returned.
Settings loadSettings(FileChannels& channels);

}  // namespace varnoke
