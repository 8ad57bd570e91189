#include "paging/page_request.h"

#include "services/command/run_command.h"

namespace varnoke {

namespace {

constexpr FileRole kPageRequestRole{
    "page request file", "nothing to page: no page was requested since the last one went out",
    "the second line of the group in VARNOKE.CFG is blank"};

}  // namespace

Text readPageNumber(FileChannels& files, const Settings& settings) {
  constexpr int kChannel = 1;
  Text pageNumber;
  files.openForInput(settings.pageFile.view(), kChannel, kPageRequestRole);
  while (!files.atEndOfFile(kChannel)) {
    pageNumber = files.readLine(kChannel);
  }
  files.closeFile(kChannel);
  return pageNumber;
}

void deletePageFile(Console& console, System& system, const Settings& settings) {
  runCommand(console, system, join("DEL ", settings.pageFile).view());
}

}  // namespace varnoke
