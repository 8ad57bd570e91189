#include "paging/modem.h"

#include <algorithm>
#include <string_view>

#include "services/command/run_command.h"

namespace varnoke {

namespace {

bool isPlainText(char c) { return c != '<' && c != '>' && c != '|' && c != '\r' && c != '\n'; }

// Appends the value's plain characters to the line, a run at a time, so that
// no copy of the value is held beside the line.
void appendPlain(Text& line, const Text& value, CallSite site) {
  std::string_view rest = value.view();
  while (!rest.empty()) {
    std::size_t run = 0;
    while (run < rest.size() && isPlainText(rest[run])) ++run;
    line.append(rest.substr(0, run), site);
    rest.remove_prefix(std::min(rest.size(), run + 1));
  }
}

}  // namespace

Text hangUpLine(const Text& port, CallSite site) {
  Text line("Echo ATH >> ", site);
  appendPlain(line, port, site);
  return line;
}

Text offHookLine(const Text& port, CallSite site) {
  Text line("Echo ATH1 >> ", site);
  appendPlain(line, port, site);
  return line;
}

Text dialLine(const Text& port, const Text& pagerNumber, const Text& pageNumber,
              CallSite site) {
  Text line("Echo ATDT ", site);
  appendPlain(line, pagerNumber, site);
  line.append(",,,", site);
  appendPlain(line, pageNumber, site);
  line.append("*116*588 >> ", site);
  appendPlain(line, port, site);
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
