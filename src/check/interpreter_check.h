// The command interpreter as a run starts it: found (COMSPEC's, or
// varnoke-command beside varnoke), and carrying a line out within the
// bound of a command (started detached, so that its bound runs from its
// start: still running 5 s on, it is ended, SIGTERM then SIGKILL).
#pragma once

#include <string>
#include <string_view>

#include "check/check_report.h"
#include "services/hand_over/hand_over.h"
#include "services/system/file_system.h"
#include "services/system/processes.h"

namespace varnoke::check {

struct InterpreterFinding {
  std::string path;   // the program a run starts; empty when none is known
  bool own = true;    // varnoke-command, not COMSPEC's
  bool found = false;
  CheckLine line;     // FAIL when not found; otherwise set once it has run (judgeRun)
};

InterpreterFinding findInterpreter(Processes& processes, FileSystem& files);

// Carries the line out as a run does (its output taken in, not shown), and
// ends it when it has not ended within its bound.
LaunchResult carryOutBounded(Processes& processes, const InterpreterFinding& interpreter,
                             std::string_view line, const HandOver& handOver);

// The interpreter's line once it has carried a line out.
CheckLine judgeRun(const InterpreterFinding& interpreter, const LaunchResult& result);

}  // namespace varnoke::check
