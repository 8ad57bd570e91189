#include "program/start_up.h"

#include "services/failure/messages.h"

namespace varnoke {

void startProgram(System& system, const std::function<void(RunContext&)>& run) {
  system.installSignalHandling();
  system.installFaultReports(lowLevelFaultReport(kDivisionFault),
                             lowLevelFaultReport(kMemoryFault));
  Console console(system);
  ProgramExit exit(system, console);
  RunContext context{system, console, exit};
  run(context);
  exit.endRun();
}

}  // namespace varnoke
