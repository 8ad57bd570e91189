#include "paging/modem.h"

#include <string>

#include "services/command/run_command.h"

namespace varnoke {

Text plainCommandText(const Text& value, CallSite site) {
  std::string plain;
  for (char c : value.view()) {
    if (c != '<' && c != '>' && c != '|' && c != '\r' && c != '\n') plain += c;
  }
  return Text(plain, site);
}

Text hangUpLine(const Text& port, CallSite site) {
  return join("Echo ATH >> ", plainCommandText(port, site), site);
}

Text offHookLine(const Text& port, CallSite site) {
  return join("Echo ATH1 >> ", plainCommandText(port, site), site);
}

Text dialLine(const Text& port, const Text& pagerNumber, const Text& pageNumber,
              CallSite site) {
  Text line = join("Echo ATDT ", plainCommandText(pagerNumber, site), site);
  line.append(",,,", site);
  line.append(plainCommandText(pageNumber, site).view(), site);
  line.append("*116*588 >> ", site);
  line.append(plainCommandText(port, site).view(), site);
  return line;
}

void resetModem(ModemLine& line, const Text& port) {
  runCommand(line.console, line.system, hangUpLine(port).view());
  line.console.pauseSeconds(1);
  runCommand(line.console, line.system, offHookLine(port).view());
  line.console.pauseSeconds(1);
}

void dialPager(ModemLine& line, const Text& port, const Text& pagerNumber,
               const Text& pageNumber) {
  runCommand(line.console, line.system, dialLine(port, pagerNumber, pageNumber).view());
  line.console.pauseSeconds(30);
  line.console.pauseSeconds(1);
}

void hangUp(ModemLine& line, const Text& port) {
  runCommand(line.console, line.system, hangUpLine(port).view());
}

}  // namespace varnoke
