// For the paging tests: the fake system starts the real interpreter, in this
// process, for every launch, as the child of the program under test, so a
// whole run or check goes through the modem lines as it does on the host.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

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
    // The interpreter has the environment it was launched with.
    std::vector<std::string> own = system.environment();
    system.setEnvironment(request.environment);
    system.setProcessIds(kInterpreter, program);
    int status = interpreter::runInterpreter(system, request.arguments, -1);
    system.setProcessIds(program, 1);
    system.setEnvironment(std::move(own));
    system.setLaunchEnd(ProgramEnd{status, 0});
    return LaunchOutcome::kRan;
  });
}

}  // namespace varnoke
