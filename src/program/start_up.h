// Start-up: takes the process from its entry to the run.
//
// In order: the termination signals are noted and SIGPIPE ignored; the
// low-level fault reports (a division fault, a memory fault or stack
// overflow) are installed; the console records the display's state;
// ProgramExit notes whether the standard output and input are redirected
// and takes over the failures. Start-up itself writes nothing and does not
// clear the screen.
//
// The break key: nothing is installed for it. The console puts the
// terminal into the run's raw mode at its first operation, with the
// terminal's signal keys off, so Ctrl+C, Ctrl+Z and Ctrl+\ are ordinary
// keys that end a pause; a termination request from outside is a signal,
// and ends the process through ProgramExit::terminate.
//
// The checks of a PC system that have no counterpart here (the system's
// version, the data segment and the stack) are left out.
#pragma once

#include <functional>

#include "program/program_exit.h"
#include "services/console/console.h"
#include "services/system/system.h"

namespace varnoke {

// What start-up hands to the run.
struct RunContext {
  System& system;
  Console& console;
  ProgramExit& exit;
};

// Starts the program on the system and calls the run. The run ends the
// process through ProgramExit (endRun, a failure or a termination request);
// should it return, that is the normal end.
[[noreturn]] void startProgram(System& system, const std::function<void(RunContext&)>& run);

}  // namespace varnoke
