// varnoke: pages the bulletin board's operator on a numeric pager, in one
// fixed run (paging/run.h), and ends; or, with --check, examines the set-up
// without paging anyone (check/set_up_check.h).
#include <string>
#include <string_view>
#include <vector>

#include "paging/run.h"
#include "check/set_up_check.h"
#include "program/start_up.h"
#include "services/command_line/options.h"
#include "services/system/posix_system.h"
#include "services/system/working_directory.h"

namespace {

// Why a -C directory could not be entered, in the operator's terms.
std::string_view enterFailure(varnoke::HostError error) {
  switch (error) {
    case varnoke::HostError::kNotFound:
      return "no such directory";
    case varnoke::HostError::kPathNotFound:
      return "not a directory (or a directory on the way is missing)";
    case varnoke::HostError::kAccessDenied:
      return "permission denied (this user may not enter it)";
    default:
      return "cannot be entered";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The options come first, before the terminal or any file is touched.
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  varnoke::VarnokeInvocation invocation = varnoke::varnokeInvocation(arguments);
  if (invocation.answer) return varnoke::printAnswer(*invocation.answer);
  for (const std::string& directory : invocation.directories) {
    varnoke::HostError entered = varnoke::changeWorkingDirectory(directory);
    if (entered != varnoke::HostError::kNone) {
      return varnoke::printAnswer(varnoke::directoryRefusal(directory, enterFailure(entered)));
    }
  }
  varnoke::PosixSystem system;
  if (invocation.check) return varnoke::check::runSetUpCheck(system);
  varnoke::startProgram(system, [](varnoke::RunContext& run) { varnoke::pageSysOp(run); });
}
