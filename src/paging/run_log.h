// The run's own lines in the system log: what an operator who reads the
// log (journalctl -t varnoke) learns of a run that went its whole way. The
// ways out through a failure or a termination request leave theirs through
// the program's exit (program_exit.h).
#pragma once

#include <string>
#include <string_view>

#include "paging/settings.h"
#include "services/text/text.h"

namespace varnoke {

// "page sent: port COM2, pager number 555, page number 42; the page
// request file was deleted" (or "... was kept: it changed during the call").
std::string pageSentLine(const Settings& settings, const Text& pageNumber, bool requestDeleted);

// The warning for a terminal port from which not one byte came in the run.
std::string neverAnsweredLine(std::string_view device);

}  // namespace varnoke
