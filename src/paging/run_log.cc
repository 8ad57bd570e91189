/*
 * Turns the record of a page that went out into sentences: one line for the system log and notes
 * for the standard error. Both take their words about the request file from deletionWords, so the
 * two cannot tell different stories of the deletion. Text that comes from the settings or the
 * request passes through printableAscii before it is returned. Nothing is written here; the
 * functions only return strings.
 */
#include "paging/run_log.h"

#include <cstdio>

#include "services/text/printable.h"

namespace varnoke {
namespace {

// Why the request is still there (or gone without us), after "the page
// request file ".
std::string deletionWords(const Settings& settings, Deletion deletion, bool named) {
  // The space belongs to the name, so the sentence reads well either way: "file PAGE.TXT was
  // deleted" or "file was deleted".
  const std::string name = named ? printableAscii(settings.pageFile.view()) + " " : "";
  switch (deletion) {
    case Deletion::kDeleted:
      return "the page request file " + name + "was deleted";
    case Deletion::kChanged:
      return "the page request file " + name + "was kept: it changed during the call";
    case Deletion::kRefused:
      return "the page request file " + name +
             "was kept: DEL could not remove it (Access denied: may this user write to its "
             "directory?)";
    case Deletion::kGone:
      return "the page request file " + name + "was gone at the DEL line: something else removed it";
  }
  // A value without a case above gives no words.
  return {};
}

}  // namespace

std::string callCutShortWords(std::int64_t nanos) {
  // Even the largest count, about 9.2e18 ns, prints as 12 characters, "9223372036.9", so 32 bytes
  // are ample.
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(nanos) / 1e9);
  return std::string("the call was cut short by a key after ") + seconds +
         " s; the pager service may not have taken the number";
}

std::string pageSentLine(const Settings& settings, const Text& pageNumber,
                         const PageRecord& record) {
  std::string line = "page sent: port ";
  line += settings.port.view();
  line += ", pager number ";
  line += settings.pagerNumber.view();
  line += ", page number ";
  line += pageNumber.view();
  // Escapes once, while the line holds the texts from the files; what follows adds just numbers
  // and fixed words.
  line = printableAscii(line);
  if (record.supersededLines > 0) {
    line += " (the last line of the request; it superseded " +
            std::to_string(record.supersededLines) +
            (record.supersededLines == 1 ? " earlier line)" : " earlier lines)");
  }
  if (record.callCutAfterNanos) line += "; " + callCutShortWords(*record.callCutAfterNanos);
  line += "; " + deletionWords(settings, record.deletion, false);
  // After kDeleted and kGone the request is no longer there, so no second page is announced.
  if (record.deletion == Deletion::kRefused || record.deletion == Deletion::kChanged) {
    line += "; the next run pages it again";
  }
  return line;
}

std::vector<std::string> pageSentNotes(const Settings& settings, const PageRecord& record) {
  std::vector<std::string> notes;
  switch (record.deletion) {
    case Deletion::kDeleted:
      break;
    case Deletion::kChanged:
      notes.push_back("the page went out; " + deletionWords(settings, record.deletion, true) +
                      ", and the next run pages what it holds now");
      break;
    case Deletion::kRefused:
      notes.push_back("the page went out; " + deletionWords(settings, record.deletion, true) +
                      ", so the next run will page it again");
      break;
    case Deletion::kGone:
      notes.push_back("the page went out; " + deletionWords(settings, record.deletion, true));
      break;
  }
  return notes;
}

std::string neverAnsweredLine(std::string_view device) {
  return "warning: the modem on " + printableAscii(device) +
         " never answered (is it switched off or unplugged?)";
}

}  // namespace varnoke
