#include "services/command/run_command.h"

#include <optional>
#include <string>

namespace varnoke {

std::vector<std::string> commandArguments(std::string_view commandLine) {
  if (commandLine.empty()) return {};
  return {"/C", std::string(commandLine)};
}

namespace {

// The value of the first entry whose first eight bytes are "COMSPEC=".
std::optional<std::string> comspecOf(const std::vector<std::string>& environment) {
  constexpr std::string_view kName = "COMSPEC=";
  for (const std::string& entry : environment) {
    if (entry.compare(0, kName.size(), kName) == 0) return entry.substr(kName.size());
  }
  return std::nullopt;
}

}  // namespace

bool hasComspec(const std::vector<std::string>& environment) {
  return comspecOf(environment).has_value();
}

std::string interpreterPath(const std::vector<std::string>& environment,
                            std::string_view programDirectory) {
  if (std::optional<std::string> comspec = comspecOf(environment)) return *comspec;
  // Without the program's own directory nothing stands in for it: a file
  // in the working directory might be anybody's.
  if (programDirectory.empty()) return {};
  std::string path(programDirectory);
  if (path.back() != '/') path += '/';
  return path + "varnoke-command";
}

namespace {

// Hands the line over to the interpreter and takes the terminal back.
CommandOutcome carryOut(Console& console, CommandRoles system, std::string_view commandLine,
                        const HandOver& handOver, bool detached) {
  LaunchRequest request;
  request.environment = withHandOver(system.processes.environment(), handOver);
  request.program = interpreterPath(request.environment, system.processes.programDirectory());
  CommandOutcome outcome;
  outcome.interpreter = request.program;
  outcome.ownInterpreter = !hasComspec(request.environment);
  // Nothing to start (COMSPEC empty, or no directory of our own to find
  // the interpreter in): nothing is handed over.
  if (request.program.empty()) {
    outcome.launch = LaunchOutcome::kNotFound;
    return outcome;
  }
  request.arguments = commandArguments(commandLine);
  request.captureOutput = !console.state().outputRedirected;
  request.detachFromTerminal = detached;
  request.onRedraw = [&console] { console.redrawAll(); };

  // The console hands the terminal over in its own modes and takes it back.
  console.handOverForCommand();
  LaunchResult result = system.processes.launch(
      request, [&console](std::string_view bytes) { console.writeCommandOutput(bytes); });
  console.takeBackAfterCommand();
  outcome.launch = result.outcome;
  outcome.end = result.end;
  return outcome;
}

// A launch that did not happen, in plain words: which interpreter, where it
// was looked for, and what to do.
std::string launchFailureWords(const CommandOutcome& outcome, CommandRoles system) {
  const std::string& program = outcome.interpreter;
  if (outcome.launch == LaunchOutcome::kNoResources) {
    return program + " could not be started: no memory or no process slot left";
  }
  if (outcome.ownInterpreter) {
    if (outcome.launch == LaunchOutcome::kNotFound) {
      std::string beside = system.processes.programDirectory();
      if (beside.empty() || beside.back() != '/') beside += '/';
      return "varnoke-command not found beside " + beside + "varnoke; set COMSPEC or reinstall";
    }
    return program + " cannot be run (not executable, or may not be read); reinstall";
  }
  if (program.empty()) return "COMSPEC is set but empty; unset it or name the interpreter";
  return "COMSPEC names " + program + ", which cannot be run: " +
         (outcome.launch == LaunchOutcome::kNotFound
              ? "no such file (it is used exactly as stored, as a host path)"
              : "not executable, or may not be read");
}

}  // namespace

void runCommand(Console& console, CommandRoles system, std::string_view commandLine,
                CallSite site) {
  runCommandForOutcome(console, system, commandLine, {}, site);
}

CommandOutcome runCommandForOutcome(Console& console, CommandRoles system,
                                    std::string_view commandLine, const HandOver& handOver,
                                    CallSite site) {
  if (commandLine.size() > kMaxCommandLength) {
    reportFailure(Failure{errors::kIllegalFunctionCall, site, {},
                          "the command line is " + std::to_string(commandLine.size()) +
                              " characters; the interpreter is given " +
                              std::to_string(kMaxCommandLength) + " at most"});
  }
  CommandOutcome outcome = carryOut(console, system, commandLine, handOver, /*detached=*/false);
  if (outcome.interpreter.empty() && outcome.ownInterpreter) {
    reportFailure(Failure{errors::kIllegalFunctionCall, site, {},
                          "cannot tell the directory of varnoke's own program; set COMSPEC"});
  }

  // The user's wish to stop comes before any report, which would wait for
  // a key.
  if (int signal = system.lifetime.pendingTerminationSignal(); signal != 0) {
    endOnTerminationRequest(signal);
  }
  switch (outcome.launch) {
    case LaunchOutcome::kRan:
      return outcome;
    case LaunchOutcome::kNoResources:
      reportFailure(Failure{errors::kOutOfMemory, site, {}, launchFailureWords(outcome, system)});
    case LaunchOutcome::kNotFound:
    case LaunchOutcome::kNotExecutable:
      reportFailure(
          Failure{errors::kIllegalFunctionCall, site, {}, launchFailureWords(outcome, system)});
  }
  reportFailure(errors::kIllegalFunctionCall, site);
}

CommandOutcome runCommandOnTheWayOut(Console& console, CommandRoles system,
                                     std::string_view commandLine, const HandOver& handOver) {
  if (commandLine.size() > kMaxCommandLength) {
    return CommandOutcome{LaunchOutcome::kNotExecutable, {}, true, {}};
  }
  return carryOut(console, system, commandLine, handOver, /*detached=*/true);
}

}  // namespace varnoke
