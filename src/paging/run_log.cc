#include "paging/run_log.h"

namespace varnoke {

std::string pageSentLine(const Settings& settings, const Text& pageNumber, bool requestDeleted) {
  std::string line = "page sent: port ";
  line += settings.port.view();
  line += ", pager number ";
  line += settings.pagerNumber.view();
  line += ", page number ";
  line += pageNumber.view();
  line += requestDeleted ? "; the page request file was deleted"
                         : "; the page request file was kept: it changed during the call";
  return line;
}

std::string neverAnsweredLine(std::string_view device) {
  return "warning: the modem on " + std::string(device) +
         " never answered (is it switched off or unplugged?)";
}

}  // namespace varnoke
