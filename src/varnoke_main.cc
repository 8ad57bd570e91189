// varnoke: pages the bulletin board's operator on a numeric pager, in one
// fixed run (paging/run.h), and ends.
#include <string_view>
#include <vector>

#include "paging/run.h"
#include "program/start_up.h"
#include "services/command_line/options.h"
#include "services/system/posix_system.h"

int main(int argc, char** argv) {
  // The options come first, before the terminal or any file is touched.
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  if (auto answer = varnoke::varnokeOptions(arguments)) return varnoke::printAnswer(*answer);
  varnoke::PosixSystem system;
  varnoke::startProgram(system, [](varnoke::RunContext& run) { varnoke::pageSysOp(run); });
}
