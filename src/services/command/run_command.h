// Running one command line through the command interpreter: the run hands
// over the terminal, the interpreter carries the line out, and the run takes
// the terminal back. Only a launch that did not happen is a failure here;
// what the command achieved is for the caller to judge.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "services/console/console.h"
#include "services/failure/failure.h"
#include "services/hand_over/hand_over.h"
#include "services/system/lifetime.h"
#include "services/system/processes.h"

namespace varnoke {

// The longest command text the interpreter is given.
inline constexpr std::size_t kMaxCommandLength = 124;

// The interpreter's arguments for a command text: "/C" and the text, or none
// for an empty text (the interpreter then reads its commands from the
// keyboard until EXIT).
std::vector<std::string> commandArguments(std::string_view commandLine);

// True when the environment names an interpreter (an entry whose first
// eight bytes are exactly "COMSPEC=").
bool hasComspec(const std::vector<std::string>& environment);

// The interpreter to start: the value of the first environment entry whose
// first eight bytes are exactly "COMSPEC=", as stored; without one,
// varnoke-command in programDirectory; empty when that is empty (unknown).
std::string interpreterPath(const std::vector<std::string>& environment,
                            std::string_view programDirectory);

// The roles that running a command uses (besides the console).
struct CommandRoles {
  template <HostOf<Processes, Lifetime> Host>
  CommandRoles(Host& host) : processes(host), lifetime(host) {}
  CommandRoles(Processes& processes, Lifetime& lifetime)
      : processes(processes), lifetime(lifetime) {}
  Processes& processes;
  Lifetime& lifetime;
};

// Hands commandLine to the interpreter and returns when it has ended; its
// exit status is not looked at (runCommandForOutcome gives it). Error 5 before
// anything is touched for a text longer than kMaxCommandLength, or without
// COMSPEC and a known program directory. The console hands the terminal over
// in its own modes and takes it back; while the standard output is the
// console, what the interpreter prints is written into it. After the
// take-back a termination request that came meanwhile ends the process; a
// launch that lacked memory or processes is error 7, one whose program could
// not be found or run error 5, each saying in plain words which interpreter
// failed and what to do.
void runCommand(Console& console, CommandRoles system, std::string_view commandLine,
                CallSite site = CallSite::current());

// What became of a command line that the interpreter carried out.
struct CommandOutcome {
  LaunchOutcome launch = LaunchOutcome::kRan;
  ProgramEnd end;               // how the interpreter ended, when it ran
  bool ownInterpreter = true;   // varnoke-command beside the program, not COMSPEC's
  std::string interpreter;      // the program launched
};

// runCommand, and how the interpreter ended, for a caller that looks at it.
// runCommand's own failures end the run as there. The interpreter is handed
// handOver in its environment (services/hand_over/hand_over.h), in place of
// any such entries this program inherited; runCommand hands over nothing.
CommandOutcome runCommandForOutcome(Console& console, CommandRoles system,
                                    std::string_view commandLine, const HandOver& handOver = {},
                                    CallSite site = CallSite::current());

// For a line sent on the program's way out: the interpreter runs detached
// from the terminal (its own process group, SIGHUP ignored), so a hang-up
// that is ending this program does not end it. Reports nothing: a text too
// long or a launch that did not happen is in the outcome, and a termination
// request is left to the caller, which is leaving already.
CommandOutcome runCommandOnTheWayOut(Console& console, CommandRoles system,
                                     std::string_view commandLine, const HandOver& handOver = {});

}  // namespace varnoke
