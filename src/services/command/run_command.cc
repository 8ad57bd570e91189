#include "services/command/run_command.h"

namespace varnoke {

std::vector<std::string> commandArguments(std::string_view commandLine) {
  if (commandLine.empty()) return {};
  return {"/C", std::string(commandLine)};
}

std::string interpreterPath(const std::vector<std::string>& environment,
                            std::string_view programDirectory) {
  constexpr std::string_view kName = "COMSPEC=";
  for (const std::string& entry : environment) {
    if (entry.compare(0, kName.size(), kName) == 0) return entry.substr(kName.size());
  }
  // Without the program's own directory nothing stands in for it: a file
  // in the working directory might be anybody's.
  if (programDirectory.empty()) return {};
  std::string path(programDirectory);
  if (path.back() != '/') path += '/';
  return path + "varnoke-command";
}

void runCommand(Console& console, System& system, std::string_view commandLine,
                CallSite site) {
  if (commandLine.size() > kMaxCommandLength) {
    reportFailure(errors::kIllegalFunctionCall, site);
  }

  LaunchRequest request;
  request.environment = system.environment();
  request.program = interpreterPath(request.environment, system.programDirectory());
  if (request.program.empty()) {
    reportFailure(Failure{errors::kIllegalFunctionCall, site, {},
                          "cannot tell the directory of varnoke's own program; set COMSPEC"});
  }
  request.arguments = commandArguments(commandLine);
  request.captureOutput = !console.state().outputRedirected;

  // The console hands the terminal over in its own modes and takes it back.
  console.handOverForCommand();
  LaunchOutcome outcome = system.launch(
      request, [&console](std::string_view bytes) { console.writeCommandOutput(bytes); });
  console.takeBackAfterCommand();

  // The user's wish to stop comes before any report, which would wait for
  // a key.
  if (int signal = system.pendingTerminationSignal(); signal != 0) {
    endOnTerminationRequest(signal);
  }
  switch (outcome) {
    case LaunchOutcome::kRan:
      return;
    case LaunchOutcome::kNoResources:
      reportFailure(errors::kOutOfMemory, site);
    case LaunchOutcome::kNotFound:
    case LaunchOutcome::kNotExecutable:
      reportFailure(errors::kIllegalFunctionCall, site);
  }
  reportFailure(errors::kIllegalFunctionCall, site);
}

}  // namespace varnoke
