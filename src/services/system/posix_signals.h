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
// The self-pipe: a byte per termination request. -1 until created.
extern int gWakeRead;
extern int gWakeWrite;

// What a fault handler puts back: the keyboard's noted modes and the
// display it resets.
extern std::atomic<const PosixSystem::NotedModes*> gFaultModes;
extern std::atomic<int> gFaultDisplay;

void createWakePipe();
void drainWakePipe();
// Async-signal-safe.
void putBackModes(const PosixSystem::NotedModes* modes);

}  // namespace varnoke::posix
