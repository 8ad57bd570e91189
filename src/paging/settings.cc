#include "paging/settings.h"

namespace varnoke {

Settings loadSettings(FileChannels& channels) {
  Settings settings;
  channels.openForInput(kSettingsFileName, kSettingsChannel);
  while (!channels.atEndOfFile(kSettingsChannel)) {
    settings.port = channels.readLine(kSettingsChannel);
    settings.pageFile = channels.readLine(kSettingsChannel);
    settings.pagerNumber = channels.readLine(kSettingsChannel);
  }
  channels.closeFile(kSettingsChannel);
  return settings;
}

}  // namespace varnoke
