#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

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

// A launch that runs the program in a process group of its own with SIGHUP
// ignored. posix_spawn cannot start a program with a signal ignored short of
// ignoring it here first, which would drop a SIGHUP that came meanwhile; a
// fork does it in the child alone. An exec that fails reports its errno
// through a pipe that the exec closes.
int spawnDetached(pid_t* child, const char* program, char* const argv[], char* const envp[],
                  int output) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  pid_t pid = fork();
  if (pid < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (pid == 0) {
    setpgid(0, 0);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    for (int signal : kHandledSignals) sigaction(signal, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (output >= 0) {
      dup2(output, STDOUT_FILENO);
      dup2(output, STDERR_FILENO);
    }
    execve(program, argv, envp);
    int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(report[1], &error, sizeof error);
    _exit(127);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  *child = pid;
  return 0;
}

}  // namespace

// Waits for the launched program to end, taking its output (when captured)
// and the watched device in meanwhile. SIGCHLD wakes the wait for a program
// that ended or was stopped; one stopped by the terminal's suspend key is
// continued. After its end, output that a program it left behind still
// sends is taken for a short while only.
ProgramEnd PosixSystem::awaitLaunched(pid_t child, int output, const LaunchRequest& request,
                                      const std::function<void(std::string_view)>& onOutput) {
  ProgramEnd end;
  bool ended = false;
  std::optional<std::int64_t> giveUpAt;
  char bytes[4096];
  for (;;) {
    if (!ended) {
      int status = 0;
      pid_t changed = waitpid(child, &status, WNOHANG | WUNTRACED);
      if (changed == child && WIFSTOPPED(status)) {
        // Stopped by the suspend key, with everything else in the job:
        // the whole group goes on (our own, or the command's own).
        kill(request.detachFromTerminal ? -child : 0, SIGCONT);
      } else if (changed == child || (changed < 0 && errno == ECHILD)) {
        ended = true;
        if (changed == child) {
          end = WIFSIGNALED(status) ? ProgramEnd{0, WTERMSIG(status)}
                                    : ProgramEnd{WEXITSTATUS(status), 0};
        }
        if (output < 0) return end;
        giveUpAt = nowNanos() + kOrphanOutputNanos;
      }
    }
    if (giveUpAt && nowNanos() >= *giveUpAt) return end;
    endWatchRest();
    if (request.onRedraw && gResizeRedraw != 0) {
      gResizeRedraw = 0;
      request.onRedraw();
    }

    std::optional<std::int64_t> wakeAt = wakeFor(giveUpAt);
    pollfd watched[3] = {{gWakeRead, POLLIN, 0},
                         {output, POLLIN, 0},
                         {watchResting_ ? -1 : watched_, POLLIN, 0}};
    // Without the self-pipe, SIGCHLD cannot wake the wait: look again now
    // and then.
    int timeout = wakeAt ? millisUntil(*wakeAt) : gWakeRead < 0 ? kChildCheckMillis : -1;
    int count = ::poll(watched, 3, timeout);
    if (count < 0) {
      if (errno == EINTR) continue;
      sleepNanos(kChildCheckMillis * kNanosPerMilli);
      continue;
    }
    // A termination request is noted by its handler and acted on by the
    // caller once the program has ended; the pipe byte only woke us.
    if ((watched[0].revents & POLLIN) != 0) drainWakePipe();
    if (watched[2].revents != 0) takeInWatched();
    if ((watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t got = ::read(output, bytes, sizeof bytes);
      if (got > 0) {
        onOutput(std::string_view(bytes, static_cast<std::size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // Closed: what is left is the program's end.
        if (ended) return end;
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
  std::string target(PATH_MAX, '\0');
  ssize_t length = readlink("/proc/self/exe", target.data(), target.size());
  // Never "." in its place: a program planted in the working directory
  // must not be taken for our own interpreter.
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(length));
  return parentDirectory(target);
}

LaunchResult PosixSystem::launch(const LaunchRequest& request,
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
    return LaunchResult{LaunchOutcome::kNoResources, {}};  // no descriptors or memory left
  }

  // While the program runs, the terminal's interrupt, quit and suspend keys
  // are its business (the handlers look at the signal's origin), and its
  // end or stop wakes the wait.
  gLaunching = 1;
  struct sigaction childBefore {};
  installChildWake(&childBefore);

  pid_t child = -1;
  int error = 0;
  if (request.detachFromTerminal) {
    error = spawnDetached(&child, request.program.c_str(), argv.data(), envp.data(), output[1]);
  } else {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : kHandledSignals) sigaddset(&defaults, signal);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output[1] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    }
    error = posix_spawn(&child, request.program.c_str(), &actions, &attributes, argv.data(),
                        envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  if (output[1] >= 0) ::close(output[1]);
  ProgramEnd end;
  if (error == 0) end = awaitLaunched(child, output[0], request, onOutput);
  if (output[0] >= 0) ::close(output[0]);
  sigaction(SIGCHLD, &childBefore, nullptr);
  gLaunching = 0;
  return error == 0 ? LaunchResult{LaunchOutcome::kRan, end} : LaunchResult{spawnError(error), {}};
}

}  // namespace varnoke
