// The run: one fixed sequence that pages the operator and ends the program.
// The first phase shows the title and the settings; the second resets the
// modem, reads the page request, dials, hangs up, deletes the page request
// file and shows the closing credits. Every failure on the way ends the
// program through reportFailure; the run examines no result.
#pragma once

#include "paging/settings.h"
#include "program/start_up.h"
#include "services/console/console.h"

namespace varnoke {

// The whole run; ends the program through endRun or a failure report. The
// text files it reads are open only inside the step that reads them; the
// program's exit closes any that a failure leaves open.
[[noreturn]] void pageSysOp(RunContext& run);

// Clears the screen, writes the two title rows in light blue and confines
// printing to rows 4 to 20.
void showTitle(Console& console);

// "Using port ...", "Using pagefile ...", "Using sysop pager number ...",
// " " and "Initializing...".
void showSettingsSummary(Console& console, const Settings& settings);

// The thirteen closing-credit lines in yellow, shown for five seconds.
void showClosingCredits(Console& console);

}  // namespace varnoke
