#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>

#include "services/system/command_bound.h"
#include "services/system/posix_signals.h"
#include "services/system/posix_support.h"
#include "services/system/posix_system.h"

extern char** environ;

namespace varnoke {

using namespace posix;

namespace {

// After a launched program has ended, a program it left behind may still
// hold its output pipe open; its output is taken for this long at most.
constexpr std::int64_t kOrphanOutputNanos = 200 * kNanosPerMilli;
// Without pidfds, how often a launch with captured output looks for the end.
constexpr int kChildCheckMillis = 50;
// While the command's group has the terminal, a resize signals that group
// only; the display's size is looked at this often instead.
constexpr int kSizeCheckMillis = 100;
// Everything whose handling this process changes, set back to the default
// in launched programs.
constexpr int kHandledSignals[] = {SIGTERM, SIGHUP, SIGINT,  SIGQUIT, SIGWINCH, SIGPIPE,
                                   SIGFPE,  SIGSEGV, SIGBUS, SIGTSTP, SIGCONT,  SIGCHLD};

LaunchOutcome spawnError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return LaunchOutcome::kNotFound;
    case ENOMEM:
    case EAGAIN:
      return LaunchOutcome::kNoResources;
    default:  // EACCES, ENOEXEC, EPERM, EISDIR, ETXTBSY, ...
      return LaunchOutcome::kNotExecutable;
  }
}

// What the child of spawnInGroup does before its exec, and the errno of an
// exec that failed, which the child leaves in the memory it shares with
// this process.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  int output;
  int terminal;
  bool ignoreHangUp;
  volatile int execError = 0;
};

// In the child, on this process's memory (vfork) and with every signal
// blocked: system calls only, then the exec or the end.
[[noreturn]] void becomeProgram(ChildPlan& plan) {
  setpgid(0, 0);
  if (plan.terminal >= 0) tcsetpgrp(plan.terminal, getpid());
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int signal : kHandledSignals) {
    action.sa_handler = ignoredByCaller(signal) ? SIG_IGN : SIG_DFL;
    sigaction(signal, &action, nullptr);
  }
  if (plan.ignoreHangUp) {
    action.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan.output >= 0) {
    dup2(plan.output, STDOUT_FILENO);
    dup2(plan.output, STDERR_FILENO);
  }
  execve(plan.program, plan.argv, plan.envp);
  plan.execError = errno;
  _exit(127);
}

// Starts the program in a process group of its own, so that the whole
// command (and whatever it started) can be ended together. With a terminal,
// the group is made the terminal's foreground (as a shell does), so that its
// keys reach the command; with ignoreHangUp, SIGHUP is ignored in it (a
// hang-up line sent on the way out). Signals that the caller of this
// program set to be ignored stay ignored in it. posix_spawn cannot hand
// over the terminal or start a program with a signal ignored short of
// ignoring it here first; the child does both alone. It is a vfork child,
// which copies no page table and leaves no page to be copied on its next
// write: this process waits, its memory lent, until the exec. Every signal
// is blocked meanwhile, so that no handler of this process runs in the
// child; the child sets the handling it hands on before it unblocks them.
int spawnInGroup(pid_t* child, const char* program, char* const argv[], char* const envp[],
                 int output, int terminal, bool ignoreHangUp) {
  ChildPlan plan{program, argv, envp, output, terminal, ignoreHangUp};
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = vfork();
  if (pid == 0) becomeProgram(plan);
  int error = pid < 0 ? errno : plan.execError;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return error;
  if (error != 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  // A foreground group of its own: the interrupt and quit keys end the
  // command, not this process, as with system(3). Also here, so that the
  // group is the command's however the child fared (after its exec this
  // fails harmlessly). SIGTTOU is blocked by the caller, so that this
  // process may hand the terminal on.
  setpgid(pid, pid);
  if (terminal >= 0) tcsetpgrp(terminal, pid);
  *child = pid;
  return 0;
}

// True when the launched program has ended (it is left to be reaped).
bool hasEnded(pid_t child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

}  // namespace

// Waits for the launched program to end, taking its output (when captured)
// and the watched device in meanwhile. SIGCHLD wakes the wait for a program
// that ended or was stopped; one stopped by the terminal's suspend key is
// continued. After its end, output that a program it left behind still
// sends is taken for a short while only.
void PosixSystem::awaitLaunched(pid_t child, int output, const LaunchRequest& request,
                                const std::function<void(std::string_view)>& onOutput,
                                bool terminalHandedOver) {
  bool ended = false;
  std::optional<TerminalSize> size = displaySize();
  std::optional<std::int64_t> giveUpAt;
  // A line on the way out is bounded from its start; every other command
  // from the termination request on.
  CommandBound bound;
  if (request.detachFromTerminal) bound.start(monotonicNanos());
  char bytes[4096];
  for (;;) {
    if (!ended) {
      if (gPendingSignal != 0) bound.start(monotonicNanos());
      if (int signal = bound.takeDue(monotonicNanos()); signal != 0) kill(-child, signal);
      // What the command left behind in its group goes with it, while its
      // own end keeps the group's number from being taken.
      if (bound.enforced() && hasEnded(child)) kill(-child, SIGKILL);
      int status = 0;
      pid_t changed = waitpid(child, &status, WNOHANG | WUNTRACED);
      if (changed == child && WIFSTOPPED(status)) {
        // Stopped by the suspend key, with everything else in its group:
        // the whole group goes on.
        kill(-child, SIGCONT);
      } else if (changed == child || (changed < 0 && errno == ECHILD)) {
        ended = true;
        if (changed == child) {
          launchEnd_ = WIFSIGNALED(status) ? ProgramEnd{0, WTERMSIG(status)}
                                                : ProgramEnd{WEXITSTATUS(status), 0};
          launchEnd_.stoppedByBound = bound.enforced();
        }
        if (output < 0) return;
        giveUpAt = nowNanos() + kOrphanOutputNanos;
      }
    }
    if (giveUpAt && nowNanos() >= *giveUpAt) return;
    endWatchRest();
    if (terminalHandedOver) {
      std::optional<TerminalSize> now = displaySize();
      if (now && size && (now->rows != size->rows || now->columns != size->columns)) {
        gDisplayResized = 1;
        gResizeRedraw = 1;
      }
      size = now;
    }
    if (request.onRedraw && gResizeRedraw != 0) {
      gResizeRedraw = 0;
      request.onRedraw();
    }

    std::optional<std::int64_t> wakeAt = wakeFor(giveUpAt);
    if (std::optional<std::chrono::nanoseconds> due = bound.nextDueAt(); due && !ended) {
      wakeAt = wakeAt ? std::min(*wakeAt, due->count()) : due->count();
    }
    pollfd watched[3] = {{gWakeRead, POLLIN, 0},
                         {output, POLLIN, 0},
                         {watchResting_ ? -1 : watched_, POLLIN, 0}};
    // Without the self-pipe, SIGCHLD cannot wake the wait: look again now
    // and then.
    int timeout = wakeAt ? millisUntil(*wakeAt) : -1;
    const int check = gWakeRead < 0 ? kChildCheckMillis : terminalHandedOver ? kSizeCheckMillis : -1;
    if (check > 0) timeout = timeout < 0 ? check : std::min(timeout, check);
    int count = ::poll(watched, 3, timeout);
    if (count < 0) {
      if (errno == EINTR) continue;
      sleepNanos(kChildCheckMillis * kNanosPerMilli);
      continue;
    }
    // A termination request is noted by its handler and acted on by the
    // caller once the program has ended (the bound above makes sure it
    // does); the pipe byte only woke us.
    if ((watched[0].revents & POLLIN) != 0) drainWakePipe();
    if (watched[2].revents != 0) takeInWatched();
    if ((watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t got = ::read(output, bytes, sizeof bytes);
      if (got > 0) {
        onOutput(std::string_view(bytes, static_cast<std::size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // Closed: what is left is the program's end.
        if (ended) return;
        output = -1;
      }
    }
  }
}

// --- Processes and environment ---------------------------------------------------------

std::vector<std::string> PosixSystem::environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

std::string PosixSystem::programDirectory() {
  if (!programDirectory_.empty()) return programDirectory_;
  std::string target(PATH_MAX, '\0');
  ssize_t length = readlink("/proc/self/exe", target.data(), target.size());
  // Never "." in its place: a program planted in the working directory
  // must not be taken for our own interpreter.
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(length));
  programDirectory_ = parentDirectory(target);
  return programDirectory_;
}

LaunchResult PosixSystem::launch(const LaunchRequest& request,
                                 const std::function<void(std::string_view)>& onOutput) {
  launchEnd_ = ProgramEnd{};
  LaunchOutcome outcome = spawnAndAwait(request, onOutput);
  return LaunchResult{outcome, outcome == LaunchOutcome::kRan ? launchEnd_ : ProgramEnd{}};
}

LaunchOutcome PosixSystem::spawnAndAwait(const LaunchRequest& request,
                                         const std::function<void(std::string_view)>& onOutput) {
  std::vector<char*> argv{const_cast<char*>(request.program.c_str())};
  for (const std::string& argument : request.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : request.environment) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);

  int output[2] = {-1, -1};
  if (request.captureOutput && pipe2(output, O_CLOEXEC) != 0) {
    return LaunchOutcome::kNoResources;  // no descriptors or memory left
  }

  // While the program runs, the terminal's interrupt, quit and suspend keys
  // are its business (the handlers look at the signal's origin), and its
  // end or stop wakes the wait.
  gLaunching = 1;
  struct sigaction childBefore {};
  installChildWake(&childBefore);

  // The command's group gets the terminal when we have it, and gives it
  // back at its end; SIGTTOU is held meanwhile, as the terminal is not ours
  // while the command runs.
  const int terminal = !request.detachFromTerminal && ownsTerminal() ? keyboard_ : -1;
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  pid_t child = -1;
  int error = spawnInGroup(&child, request.program.c_str(), argv.data(), envp.data(), output[1],
                           terminal, request.detachFromTerminal);
  if (output[1] >= 0) ::close(output[1]);
  if (error == 0) {
    awaitLaunched(child, output[0], request, onOutput, terminal >= 0);
    // The byte of the program's SIGCHLD only woke the wait above: left in
    // the self-pipe it would wake the next wait for nothing. What a signal
    // asks for is in its flag, which every wait looks at first.
    drainWakePipe();
  }
  if (output[0] >= 0) ::close(output[0]);
  if (terminal >= 0) tcsetpgrp(terminal, getpgrp());
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGCHLD, &childBefore, nullptr);
  gLaunching = 0;
  return error == 0 ? LaunchOutcome::kRan : spawnError(error);
}

}  // namespace varnoke
