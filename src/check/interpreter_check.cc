/*
 * Finds the command interpreter, has it carry a line out and judges how that went. findInterpreter
 * comes first; when it leaves found false, its line already holds the FAIL. Otherwise the finding
 * goes to carryOutBounded, and then, with the launch result, to judgeRun, which makes the final
 * line.
 */
#include "check/interpreter_check.h"

#include "services/command/run_command.h"
#include "services/system/command_bound.h"
#include "services/text/printable.h"

namespace varnoke::check {

namespace {

std::string from(const InterpreterFinding& interpreter) {
  return printableAscii(interpreter.path) +
         (interpreter.own ? " (beside varnoke)" : " (named by COMSPEC)");
}

// The advice depends on whose interpreter it is: varnoke's own is mended by a reinstall, one from
// COMSPEC by changing or unsetting that variable.
std::string fixFor(const InterpreterFinding& interpreter) {
  return interpreter.own ? "reinstall varnoke (apt install --reinstall varnoke)"
                         : "name an interpreter that carries a line out and ends, or unset "
                           "COMSPEC so that varnoke-command is used";
}

}  // namespace

InterpreterFinding findInterpreter(Processes& processes, FileSystem& files) {
  InterpreterFinding interpreter;
  std::vector<std::string> environment = processes.environment();
  interpreter.path = interpreterPath(environment, processes.programDirectory());
  interpreter.own = !hasComspec(environment);
  // own tells the two causes of an empty path apart: without COMSPEC the program's directory is
  // unknown, with it the value itself is empty.
  if (interpreter.path.empty()) {
    interpreter.line = fail("interpreter",
                            interpreter.own ? "the directory of varnoke's own program is unknown"
                                            : "COMSPEC is set but empty",
                            interpreter.own ? "set COMSPEC" : "unset COMSPEC or name the interpreter");
    return interpreter;
  }
  if (files.entryKind(interpreter.path) != EntryKind::kRegular) {
    interpreter.line = fail("interpreter", from(interpreter) + ": no such program",
                            fixFor(interpreter));
    return interpreter;
  }
  // line keeps its default here, whose verdict is kOk with no text, so it means nothing until
  // judgeRun's result takes its place.
  interpreter.found = true;
  return interpreter;
}

LaunchResult carryOutBounded(Processes& processes, const InterpreterFinding& interpreter,
                             std::string_view line, const HandOver& handOver) {
  LaunchRequest request;
  request.program = interpreter.path;
  request.arguments = commandArguments(line);
  request.environment = withHandOver(processes.environment(), handOver);
  // What it says is not the check's report; its end is.
  request.captureOutput = true;
  // Detached, the program has its bound counted from its start, which is what judgeRun's "of its
  // start" tells the operator.
  request.detachFromTerminal = true;
  return processes.launch(request, [](std::string_view) {});
}

CheckLine judgeRun(const InterpreterFinding& interpreter, const LaunchResult& result) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kCommandGrace).count();
  // Only kRan goes on to the test of result.end below; the other outcomes mean that the program
  // was never run.
  switch (result.outcome) {
    case LaunchOutcome::kRan:
      break;
    case LaunchOutcome::kNoResources:
      return fail("interpreter", from(interpreter) + ": could not be started (no memory or no "
                                                     "process slot left)",
                  "try again when the machine has room");
    case LaunchOutcome::kNotFound:
    case LaunchOutcome::kNotExecutable:
      return fail("interpreter", from(interpreter) + ": cannot be run (not executable, or may "
                                                     "not be read)",
                  fixFor(interpreter));
  }
  // Only being stopped by the bound counts against the interpreter here: its exit status is not
  // looked at, so a line that ends by itself with an error status still gives ok.
  if (result.end.stoppedByBound) {
    return fail("interpreter",
                from(interpreter) + ": did not end within " + std::to_string(seconds) +
                    " s of its start and was ended (SIGTERM, then SIGKILL); every modem line "
                    "of a run would fail so",
                fixFor(interpreter));
  }
  return ok("interpreter", from(interpreter) + ": carries a line out and ends");
}

}  // namespace varnoke::check
