// The page request file: a text file whose last line is the number the
// operator's pager is to show. Its name is the settings' pageFile, resolved
// for reading and used exactly as written in the DEL command line.
#pragma once

#include "paging/settings.h"
#include "paging/text_file.h"
#include "services/console/console.h"
#include "services/system/system.h"
#include "services/text/text.h"

namespace varnoke {

// Reads pageFile on channel 1 to its end, with one end test before every
// read, and returns the last line read (empty when the file has no line).
Text readPageNumber(FileChannels& files, const Settings& settings);

// Hands "DEL " + pageFile to the command interpreter; the outcome is not
// looked at.
void deletePageFile(Console& console, System& system, const Settings& settings);

}  // namespace varnoke
