#include "services/system/posix_signals.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "services/system/posix_support.h"

namespace varnoke {
namespace posix {

// --- State shared with the signal handlers -----------------------------------

volatile sig_atomic_t gPendingSignal = 0;
volatile sig_atomic_t gDisplayResized = 0;
volatile sig_atomic_t gResizeRedraw = 0;
volatile sig_atomic_t gContinued = 0;
volatile sig_atomic_t gLaunching = 0;
int gWakeRead = -1;  // the self-pipe: a byte per termination request
int gWakeWrite = -1;

std::atomic<const PosixSystem::NotedModes*> gFaultModes{nullptr};
std::atomic<int> gFaultDisplay{-1};
std::atomic<bool> gFaultDisplayGivenUp{false};

void noteFaultDisplay(int display) {
  gFaultDisplayGivenUp.store(false);
  gFaultDisplay.store(display);
}

void createWakePipe() {
  if (gWakeRead >= 0) return;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    gWakeRead = fds[0];
    gWakeWrite = fds[1];
  }
}

void drainWakePipe() {
  char bytes[64];
  while (gWakeRead >= 0 && ::read(gWakeRead, bytes, sizeof bytes) > 0) {
  }
}

void wakeWaits() {
  if (gWakeWrite >= 0) {
    int savedErrno = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(gWakeWrite, &byte, 1);
    errno = savedErrno;
  }
}

bool ownsTerminalOf(int fd) {
  if (fd < 0) return false;
  int savedErrno = errno;
  bool owns = tcgetpgrp(fd) == getpgrp();
  errno = savedErrno;
  return owns;
}

bool inBackgroundOf(int fd) {
  if (fd < 0) return false;
  int savedErrno = errno;
  pid_t foreground = tcgetpgrp(fd);
  errno = savedErrno;
  return foreground >= 0 && foreground != getpgrp();
}

void putBackModes(const PosixSystem::NotedModes* modes) {
  if (modes == nullptr || !modes->noted || inBackgroundOf(modes->terminal)) return;
  int savedErrno = errno;
  tcsetattr(modes->terminal, TCSANOW, &modes->settings);
  errno = savedErrno;
}

namespace {

constexpr std::size_t kFaultTextCapacity = 512;
// A report drawn on the display is a few rows of cells and the end's reset;
// one that scrolls the screen draws the whole grid again, which fits too.
constexpr std::size_t kFaultDisplayCapacity = 16 * 1024;
constexpr std::string_view kResetDisplay = "\x1b[0m\x1b[?25h";

// The texts of installFaultReports, for a prepared report that does not fit.
char gDivideText[kFaultTextCapacity];
std::size_t gDivideLength = 0;
char gStackText[kFaultTextCapacity];
std::size_t gStackLength = 0;

struct FaultReportRoom {
  char standardOutput[kFaultTextCapacity];
  std::size_t standardOutputLength = 0;
  char display[kFaultDisplayCapacity];
  std::size_t displayLength = 0;
};
struct FaultReportRooms {
  FaultReportRoom division;
  FaultReportRoom memory;
};
// The reports a fault writes, and the ones being prepared: a fault that
// comes while they are copied finds the last whole set in force.
FaultReportRooms gFaultReports[2];
std::atomic<int> gFaultReportsInForce{0};

bool fill(FaultReportRoom& room, const FaultReportBytes& bytes) {
  if (bytes.standardOutput.size() > kFaultTextCapacity ||
      bytes.display.size() > kFaultDisplayCapacity) {
    return false;
  }
  // copy_n, not memcpy: an empty view may hold no pointer at all.
  std::copy_n(bytes.standardOutput.data(), bytes.standardOutput.size(), room.standardOutput);
  room.standardOutputLength = bytes.standardOutput.size();
  std::copy_n(bytes.display.data(), bytes.display.size(), room.display);
  room.displayLength = bytes.display.size();
  return true;
}

// The installed text on the standard output, then the display's reset.
FaultReportBytes installedDivision() { return {{gDivideText, gDivideLength}, kResetDisplay}; }
FaultReportBytes installedMemory() { return {{gStackText, gStackLength}, kResetDisplay}; }

void putInForce(const FaultReportBytes& division, const FaultReportBytes& memory) {
  const int next = 1 - gFaultReportsInForce.load();
  FaultReportRooms& rooms = gFaultReports[next];
  if (!fill(rooms.division, division)) fill(rooms.division, installedDivision());
  if (!fill(rooms.memory, memory)) fill(rooms.memory, installedMemory());
  gFaultReportsInForce.store(next);
}

// The memory-fault handler runs here, since a stack overflow leaves no room
// on the ordinary stack.
alignas(16) char gFaultStack[64 * 1024];

// The terminal's own keys send their signals from the kernel; kill(),
// sigqueue() and tkill() mark theirs as sent by a process.
bool fromTerminalKey(const siginfo_t* info) { return info != nullptr && info->si_code == SI_KERNEL; }

void noteTermination(int signal, siginfo_t* info, void*) {
  // While a command runs, the interrupt and quit keys are its business, as
  // with system(3); the same signals sent from outside still end the run.
  if ((signal == SIGINT || signal == SIGQUIT) && gLaunching != 0 && fromTerminalKey(info)) {
    return;
  }
  // The first request is the one the process ends by. The termination
  // signals are masked while this runs, so the test and set are one step.
  if (gPendingSignal == 0) gPendingSignal = signal;
  wakeWaits();
}

void noteResize(int) {
  gDisplayResized = 1;
  gResizeRedraw = 1;
  wakeWaits();
}

void wakeOnChild(int) { wakeWaits(); }

// Writes to the display within the usual bound, or in one short attempt
// once the display was given up on. Async-signal-safe.
void writeDisplayInHandler(std::string_view bytes) {
  int display = gFaultDisplay.load();
  if (display < 0 || bytes.empty()) return;
  const int millis = gFaultDisplayGivenUp.load()
                         ? static_cast<int>(kGivenUpDisplayAttempt.count())
                         : kStreamWriteMillis;
  int savedErrno = errno;
  writeBefore(display, bytes, deadlineAfterMillis(millis));
  errno = savedErrno;
}

// Puts the display's colours and cursor back to the terminal's defaults.
void resetDisplay() { writeDisplayInHandler(kResetDisplay); }

void onStopRequest(int, siginfo_t* info, void*) {
  // Ctrl+Z typed while a command runs stops the command (the launch
  // continues it), never this program.
  if (gLaunching != 0 && fromTerminalKey(info)) return;
  int savedErrno = errno;
  const PosixSystem::NotedModes* modes = gFaultModes.load();
  if (modes == nullptr || !inBackgroundOf(modes->terminal)) {
    putBackModes(modes);
    resetDisplay();
  }
  // SIGSTOP rather than SIGTSTP by default: the same stop, without giving
  // up this handler.
  raise(SIGSTOP);
  errno = savedErrno;
}

void onContinue(int) {
  int savedErrno = errno;
  const PosixSystem::NotedModes* modes = gFaultModes.load();
  int terminal = modes != nullptr ? modes->terminal : gFaultDisplay.load();
  // Continued in the background ("bg"), nothing of the terminal is ours:
  // the foreground job's modes stay as they are. "fg" continues us again.
  // A display that is not our controlling terminal (a run without one, as
  // under setsid) was put back by the stop as well, and is drawn again too.
  // During a command the terminal is the command's; the grid is drawn
  // again after it anyway.
  if (!inBackgroundOf(terminal) && gLaunching == 0) {
    if (modes != nullptr && modes->noted && modes->rawActive != 0) {
      tcsetattr(modes->terminal, TCSANOW, &modes->raw);
    }
    gContinued = 1;
    wakeWaits();
  }
  errno = savedErrno;
}

[[noreturn]] void reportFault(const FaultReportRoom& report) {
  writeBefore(STDOUT_FILENO, {report.standardOutput, report.standardOutputLength},
              deadlineAfterMillis(kStreamWriteMillis));
  writeDisplayInHandler({report.display, report.displayLength});
  putBackModes(gFaultModes.load());
  _exit(255);
}

void onDivideFault(int) { reportFault(gFaultReports[gFaultReportsInForce.load()].division); }
void onMemoryFault(int) { reportFault(gFaultReports[gFaultReportsInForce.load()].memory); }

}  // namespace

void installJobControl() {
  struct sigaction stop {};
  stop.sa_sigaction = onStopRequest;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(SIGTSTP, &stop, nullptr);

  struct sigaction resume {};
  resume.sa_handler = onContinue;
  sigemptyset(&resume.sa_mask);
  resume.sa_flags = SA_RESTART;
  sigaction(SIGCONT, &resume, nullptr);
}

namespace {
// Indexed by signal number; set once, before any launch.
bool gIgnoredByCaller[NSIG] = {};
}  // namespace

bool ignoredByCaller(int signal) { return signal > 0 && signal < NSIG && gIgnoredByCaller[signal]; }

void noteIgnoredByCaller(int signal) {
  struct sigaction found {};
  if (sigaction(signal, nullptr, &found) == 0 && found.sa_handler == SIG_IGN &&
      (found.sa_flags & SA_SIGINFO) == 0) {
    gIgnoredByCaller[signal] = true;
  }
}

void installChildWake(struct sigaction* before) {
  struct sigaction child {};
  child.sa_handler = wakeOnChild;
  sigemptyset(&child.sa_mask);
  child.sa_flags = SA_RESTART;
  sigaction(SIGCHLD, &child, before);
}

}  // namespace posix

using namespace posix;

namespace {
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
}  // namespace

// --- Termination -------------------------------------------------------------------------

void PosixSystem::installSignalHandling() {
  createWakePipe();
  struct sigaction note {};
  note.sa_sigaction = noteTermination;
  sigemptyset(&note.sa_mask);
  for (int signal : kTerminationSignals) sigaddset(&note.sa_mask, signal);
  note.sa_flags = SA_SIGINFO | SA_RESTART;
  for (int signal : kTerminationSignals) {
    // A hang-up, interrupt or quit that the caller chose to ignore (nohup,
    // a background shell) stays ignored; SIGTERM is always a request.
    if (signal != SIGTERM) noteIgnoredByCaller(signal);
    if (ignoredByCaller(signal)) continue;
    sigaction(signal, &note, nullptr);
  }

  struct sigaction resize {};
  resize.sa_handler = noteResize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, nullptr);

  installJobControl();

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

int PosixSystem::pendingTerminationSignal() { return gPendingSignal; }

void PosixSystem::installFaultReports(std::string_view divideByZeroText,
                                      std::string_view stackOverflowText) {
  gDivideLength = std::min(divideByZeroText.size(), kFaultTextCapacity);
  std::memcpy(gDivideText, divideByZeroText.data(), gDivideLength);
  gStackLength = std::min(stackOverflowText.size(), kFaultTextCapacity);
  std::memcpy(gStackText, stackOverflowText.data(), gStackLength);
  putInForce(installedDivision(), installedMemory());

  stack_t faultStack{};
  faultStack.ss_sp = gFaultStack;
  faultStack.ss_size = sizeof gFaultStack;
  sigaltstack(&faultStack, nullptr);

  // SA_RESETHAND: a fault inside the handler ends the process by the
  // signal instead of looping.
  struct sigaction fault {};
  sigemptyset(&fault.sa_mask);
  fault.sa_flags = SA_ONSTACK | SA_RESETHAND;
  fault.sa_handler = onDivideFault;
  sigaction(SIGFPE, &fault, nullptr);
  fault.sa_handler = onMemoryFault;
  sigaction(SIGSEGV, &fault, nullptr);
  sigaction(SIGBUS, &fault, nullptr);
}

void PosixSystem::prepareFaultReports(const FaultReportBytes& division,
                                      const FaultReportBytes& memory) {
  putInForce(division, memory);
}

void PosixSystem::endBySignal(int signal) {
  restoreTerminalModes();
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);  // a signal whose default is not to end the process
}

void PosixSystem::exitProcess(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace varnoke
