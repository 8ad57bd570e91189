// The run's own lines in the system log, and the notes on the standard
// error of a run that went its whole way: what an operator who reads the
// log (journalctl -t varnoke) or the board's output learns of a page that
// went out, including what the exit code 0 cannot say (a request kept, a
// call cut short). The ways out through a failure or a termination request
// leave theirs through the program's exit (program_exit.h). Text from the
// run's files shows bytes outside printable ASCII as \xNN.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paging/page_request.h"
#include "paging/settings.h"
#include "services/text/text.h"

namespace varnoke {

// What a page that went out leaves to be told.
struct PageRecord {
  Deletion deletion = Deletion::kDeleted;
  // Set when a key cut a pause of the call short: how long the call lasted.
  std::optional<std::int64_t> callCutAfterNanos;
  // The lines of the request before the one paged (the last counts).
  int supersededLines = 0;
};

// "page sent: port COM2, pager number 555, page number 42; the page
// request file was deleted" (or "... was kept: it changed during the
// call"), with what else the record holds.
std::string pageSentLine(const Settings& settings, const Text& pageNumber,
                         const PageRecord& record);

// The standard error's notes of a page that went out: a request not
// deleted (a call cut short is the log's alone: a board that lets callers
// end the call early hears of it there). Empty when there is nothing to
// say.
std::vector<std::string> pageSentNotes(const Settings& settings, const PageRecord& record);

// "the call was cut short by a key after 3.2 s; the pager service may not
// have taken the number"
std::string callCutShortWords(std::int64_t nanos);

// The warning for a terminal port from which not one byte came in the run.
std::string neverAnsweredLine(std::string_view device);

}  // namespace varnoke
