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
constexpr int kHandledSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH,
                                   SIGPIPE, SIGFPE,  SIGSEGV, SIGBUS};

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

// Collects a launched program's output until it has ended and its output
// pipe is closed, or a little after its end when something else holds it.
void collectOutput(pid_t child, int output,
                   const std::function<void(std::string_view)>& onOutput) {
  // Readable once the child has ended. (Called by number: the header of
  // this call lacks C linkage in some C libraries.)
  struct ChildEnd {
    int fd;
    ~ChildEnd() {
      if (fd >= 0) ::close(fd);
    }
  } childEnd{static_cast<int>(syscall(SYS_pidfd_open, child, 0))};
  pollfd watched[3] = {{output, POLLIN, 0}, {gWakeRead, POLLIN, 0}, {childEnd.fd, POLLIN, 0}};
  std::optional<std::int64_t> giveUpAt;
  char bytes[4096];
  for (;;) {
    int timeout = giveUpAt ? millisUntil(*giveUpAt) : childEnd.fd < 0 ? kChildCheckMillis : -1;
    int count = ::poll(watched, 3, timeout);
    if (count < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A termination request is noted by its handler and acted on at the
    // next wait; the pipe byte only woke us.
    if ((watched[1].revents & POLLIN) != 0) drainWakePipe();
    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t got = ::read(output, bytes, sizeof bytes);
      if (got > 0) {
        onOutput(std::string_view(bytes, static_cast<std::size_t>(got)));
        continue;
      }
      if (got == 0 || (errno != EINTR && errno != EAGAIN)) return;
    }
    if (!giveUpAt) {
      siginfo_t info{};
      bool ended = childEnd.fd >= 0
                       ? (watched[2].revents & POLLIN) != 0
                       : waitid(P_PID, static_cast<id_t>(child), &info,
                                WEXITED | WNOHANG | WNOWAIT) == 0 &&
                             info.si_pid == child;
      if (ended) {
        giveUpAt = nowNanos() + kOrphanOutputNanos;
        watched[2].fd = -1;
      }
    } else if (nowNanos() >= *giveUpAt) {
      return;
    }
  }
}


}  // namespace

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
  if (length <= 0) return ".";
  target.resize(static_cast<std::size_t>(length));
  return parentDirectory(target);
}

LaunchOutcome PosixSystem::launch(const LaunchRequest& request,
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
  int output[2] = {-1, -1};
  if (request.captureOutput) {
    if (pipe2(output, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attributes);
      return LaunchOutcome::kNoResources;  // no descriptors or memory left
    }
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  }

  // As system(3) does: the terminal's interrupt and quit keys reach the
  // program, not us, while it runs.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction interruptBefore {}, quitBefore {};
  sigaction(SIGINT, &ignore, &interruptBefore);
  sigaction(SIGQUIT, &ignore, &quitBefore);

  pid_t child = -1;
  int error = posix_spawn(&child, request.program.c_str(), &actions, &attributes, argv.data(),
                          envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (output[1] >= 0) ::close(output[1]);
  if (error == 0) {
    if (output[0] >= 0) collectOutput(child, output[0], onOutput);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    lastProgramEnd_ = WIFSIGNALED(status) ? ProgramEnd{0, WTERMSIG(status)}
                                          : ProgramEnd{WEXITSTATUS(status), 0};
  }
  if (output[0] >= 0) ::close(output[0]);
  sigaction(SIGINT, &interruptBefore, nullptr);
  sigaction(SIGQUIT, &quitBefore, nullptr);
  return error == 0 ? LaunchOutcome::kRan : spawnError(error);
}

}  // namespace varnoke
