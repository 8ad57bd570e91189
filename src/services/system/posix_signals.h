// The process-wide state that the signal handlers share with the rest of
// the POSIX system layer: the noted termination request, the self-pipe that
// wakes every wait, the resize flag, and what a fault handler puts back.
// Internal to the system layer.
#pragma once

#include <csignal>

#include <atomic>

#include "services/system/posix_system.h"

namespace varnoke::posix {

// The signal of the first termination request, or 0.
extern volatile sig_atomic_t gPendingSignal;
// Set by SIGWINCH, taken by takeDisplayResized.
extern volatile sig_atomic_t gDisplayResized;
// Set by SIGWINCH too, taken by the wait that reports the redraw (or by a
// launch's onRedraw); apart from the flag above, so that each reader sees
// every resize.
extern volatile sig_atomic_t gResizeRedraw;
// Set by SIGCONT when the program was continued in the terminal's
// foreground; cleared by the wait that reports it as a redraw.
extern volatile sig_atomic_t gContinued;
// Set while a launch waits for its program: the terminal's own interrupt,
// quit and suspend keys (signals of kernel origin) are the program's then.
extern volatile sig_atomic_t gLaunching;
// The self-pipe: a byte per termination request. -1 until created.
extern int gWakeRead;
extern int gWakeWrite;

// What a fault handler puts back: the keyboard's noted modes and the
// display it resets.
extern std::atomic<const PosixSystem::NotedModes*> gFaultModes;
extern std::atomic<int> gFaultDisplay;
// Set once that display was given up on: a handler then makes one attempt
// of kGivenUpDisplayAttempt at it, not a write of the usual bound.
extern std::atomic<bool> gFaultDisplayGivenUp;

// Makes the display the one the fault handlers write to, not given up on.
void noteFaultDisplay(int display);
void createWakePipe();
void drainWakePipe();
// Writes a byte to the self-pipe, so that every wait wakes. Async-signal-safe.
void wakeWaits();
// True when this process is in the foreground process group of the
// terminal fd. Async-signal-safe.
bool ownsTerminalOf(int fd);
// True when another process group is in the foreground of the terminal fd
// (false for a terminal that is nobody's controlling terminal).
// Async-signal-safe.
bool inBackgroundOf(int fd);
// Puts the noted settings back, except from the background (where the
// change would stop this process and overwrite the foreground job's
// modes). Async-signal-safe.
void putBackModes(const PosixSystem::NotedModes* modes);
// Installs the handling of SIGTSTP (put the terminal back and stop) and
// SIGCONT (take the raw mode back in the foreground, and ask for a redraw).
void installJobControl();
// True when the signal was set to be ignored by whoever started this
// program (nohup, a background shell), as installSignalHandling found it.
bool ignoredByCaller(int signal);
// Notes whether the signal is ignored now; called before its handling is
// installed.
void noteIgnoredByCaller(int signal);
// Makes SIGCHLD (a launched program that ended or stopped) wake the waits;
// the handling before is stored in `before`.
void installChildWake(struct sigaction* before);

}  // namespace varnoke::posix
