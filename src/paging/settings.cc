/*
 * Turns the lines of the settings file into a Settings, with the text-file channel doing the
 * opening, decoding and line splitting. loadSettings tests for the end between groups, where it is
 * the normal way out, and readGroupLine tests again before each line, where it is a failure. The
 * line count and the empty-line flag travel by reference through those reads and serve only the
 * words of that failure.
 */
#include "paging/settings.h"

#include <string>

namespace varnoke {
namespace {

// Used for the failure's words only. The reading takes three lines because loadSettings makes
// three calls, so the two have to change together.
constexpr std::size_t kGroupSize = 3;
constexpr std::string_view kGroupLines = "the port, the page request file and the pager number";
constexpr FileRole kSettingsRole{
    {}, "it needs three lines: the port, the page request file and the pager number", {}};

std::string linesInWords(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " line" : " lines");
}

// The words of a file that ends inside a group.
std::string tooFewLinesWords(std::size_t lines, bool lastLineEmpty) {
  std::string words = std::string(kSettingsFileName) + ": " + linesInWords(lines);
  if (lines < kGroupSize) {
    words += ", but a group needs 3: " + std::string(kGroupLines);
  } else {
    // The remainder is 1 or 2 here, because a whole group ends the loop in loadSettings without a
    // failure: 4 lines give 1, and 5 give 2.
    words += ", but they go in groups of 3 (" + std::string(kGroupLines) +
             ") and the last group has " + std::to_string(lines % kGroupSize);
  }
  if (lastLineEmpty) words += "; the last line is empty (a blank line at the end counts)";
  return words;
}

// One line of a group. A file that ends before the group is whole fails
// with 62 at this read, in plain words.
Text readGroupLine(FileChannels& channels, std::size_t& lines, bool& lastLineEmpty,
                   CallSite site) {
  // Tested before the read, so that the failure carries the line count instead of the channel's
  // general words. reportFailure does not return.
  if (channels.atEndOfFile(kSettingsChannel, site)) {
    reportFailure(Failure{errors::kInputPastEndOfFile, site, {},
                          tooFewLinesWords(lines, lastLineEmpty)});
  }
  Text line = channels.readLine(kSettingsChannel, site);
  ++lines;
  lastLineEmpty = line.empty();
  return line;
}

}  // namespace

Settings loadSettings(FileChannels& channels) {
  Settings settings;
  std::size_t lines = 0;
  bool lastLineEmpty = false;
  channels.openForInput(kSettingsFileName, kSettingsChannel, kSettingsRole);
  while (!channels.atEndOfFile(kSettingsChannel)) {
    // The call site is taken here, not in readGroupLine, so a report points at the field whose
    // line was missing. The order of the three calls is the order of the lines in the file.
    settings.port = readGroupLine(channels, lines, lastLineEmpty, CallSite::current());
    settings.pageFile = readGroupLine(channels, lines, lastLineEmpty, CallSite::current());
    settings.pagerNumber = readGroupLine(channels, lines, lastLineEmpty, CallSite::current());
  }
  channels.closeFile(kSettingsChannel);
  return settings;
}

}  // namespace varnoke
