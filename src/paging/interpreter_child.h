// For the paging tests: the fake system starts the real interpreter, in this
// process, for every launch, as the child of the program under test, so a
// whole run or check goes through the modem lines as it does on the host.
#pragma once

#include <functional>
#include <utility>

#include "interpreter/interpreter.h"
#include "services/system/fake_system.h"

namespace varnoke {

// The program runs as process `program` (parent 1); each launch runs the
// interpreter as process 4300, the program's child (so the port that the
// program holds is its parent's), after calling atLaunch when set.
inline void launchInterpreterAsChild(FakeSystem& system, int program,
                                     std::function<void()> atLaunch = {}) {
  constexpr int kInterpreter = 4300;
  system.setProcessIds(program, 1);
  system.setLauncher([&system, program, atLaunch = std::move(atLaunch)](
                         const LaunchRequest& request, const auto&) {
    if (atLaunch) atLaunch();
    system.setProcessIds(kInterpreter, program);
    int status = interpreter::runInterpreter(system, request.arguments, -1);
    system.setProcessIds(program, 1);
    system.setLaunchEnd(ProgramEnd{status, 0});
    return LaunchOutcome::kRan;
  });
}

}  // namespace varnoke
