#include "paging/page_request.h"

#include "services/command/run_command.h"

namespace varnoke {

Text readPageNumber(FileChannels& files, const Settings& settings) {
  constexpr int kChannel = 1;
  Text pageNumber;
  files.openForInput(settings.pageFile.view(), kChannel);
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
