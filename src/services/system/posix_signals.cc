#include "services/system/posix_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "services/system/posix_support.h"

namespace varnoke {
namespace posix {

// --- State shared with the signal handlers -----------------------------------

volatile sig_atomic_t gPendingSignal = 0;
volatile sig_atomic_t gDisplayResized = 0;
int gWakeRead = -1;  // the self-pipe: a byte per termination request
int gWakeWrite = -1;

std::atomic<const PosixSystem::NotedModes*> gFaultModes{nullptr};
std::atomic<int> gFaultDisplay{-1};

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

void putBackModes(const PosixSystem::NotedModes* modes) {
  if (modes != nullptr && modes->noted) tcsetattr(modes->terminal, TCSANOW, &modes->settings);
}

namespace {

constexpr std::size_t kFaultTextCapacity = 512;
char gDivideText[kFaultTextCapacity];
std::size_t gDivideLength = 0;
char gStackText[kFaultTextCapacity];
std::size_t gStackLength = 0;
// The memory-fault handler runs here, since a stack overflow leaves no room
// on the ordinary stack.
alignas(16) char gFaultStack[64 * 1024];

void noteTermination(int signal) {
  int savedErrno = errno;
  // The first request is the one the process ends by. The termination
  // signals are masked while this runs, so the test and set are one step.
  if (gPendingSignal == 0) gPendingSignal = signal;
  if (gWakeWrite >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(gWakeWrite, &byte, 1);
  }
  errno = savedErrno;
}

void noteResize(int) { gDisplayResized = 1; }

// Async-signal-safe: a bounded write for the fault handlers.
void writeInHandler(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, kStreamWriteMillis) <= 0) return;
    ssize_t count = ::write(fd, data, std::min(size, kWriteChunk));
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) return;
    data += count;
    size -= static_cast<std::size_t>(count);
  }
}

[[noreturn]] void reportFault(const char* text, std::size_t length) {
  writeInHandler(STDOUT_FILENO, text, length);
  putBackModes(gFaultModes.load());
  static constexpr char kResetDisplay[] = "\x1b[0m\x1b[?25h";
  if (int display = gFaultDisplay.load(); display >= 0) {
    writeInHandler(display, kResetDisplay, sizeof kResetDisplay - 1);
  }
  _exit(255);
}

void onDivideFault(int) { reportFault(gDivideText, gDivideLength); }
void onMemoryFault(int) { reportFault(gStackText, gStackLength); }

}  // namespace
}  // namespace posix

using namespace posix;

namespace {
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
}  // namespace

// --- Termination -------------------------------------------------------------------------

void PosixSystem::installSignalHandling() {
  createWakePipe();
  struct sigaction note {};
  note.sa_handler = noteTermination;
  sigemptyset(&note.sa_mask);
  for (int signal : kTerminationSignals) sigaddset(&note.sa_mask, signal);
  note.sa_flags = SA_RESTART;
  for (int signal : kTerminationSignals) sigaction(signal, &note, nullptr);

  struct sigaction resize {};
  resize.sa_handler = noteResize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, nullptr);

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
