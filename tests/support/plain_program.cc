/*
 * Forks a child with a pipe for each output stream and polls both pipes together, so a child that
 * fills one cannot stall while the other is being read. When a pipe or the fork fails, the caller
 * gets a PlainEnding with exited false and code -1. In the child, 126 stands for a failed setup
 * step and 127 for a failed exec.
 */
#include "support/plain_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/reachable_programs.h"

namespace varnoke::testing {

using Clock = std::chrono::steady_clock;

PlainEnding runPlain(const PlainProgram& program, std::chrono::milliseconds timeout) {
  PlainEnding ending;
  // Before the pipes: the copy may throw.
  std::vector<std::string> arguments = program.argv;
  if (program.user && !arguments.empty()) arguments[0] = reachableCopyOf(arguments[0]);
  int output[2], error[2];
  if (pipe2(output, O_CLOEXEC) != 0) return ending;
  if (pipe2(error, O_CLOEXEC) != 0) {
    ::close(output[0]);
    ::close(output[1]);
    return ending;
  }
  // Built before the fork, so the child has no memory to allocate.
  std::vector<char*> argv, envp;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  for (const std::string& entry : program.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const auto start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    int none = ::open("/dev/null", O_RDONLY);
    if (none < 0 || dup2(none, STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0 ||
        dup2(error[1], STDERR_FILENO) < 0) {
      _exit(126);
    }
    if (!program.workingDirectory.empty() && chdir(program.workingDirectory.c_str()) != 0) _exit(126);
    // Groups go before the user, because setuid gives up the right to change them.
    if (program.group && (setgroups(0, nullptr) != 0 || setgid(*program.group) != 0)) _exit(126);
    if (program.user && setuid(*program.user) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(output[1]);
  ::close(error[1]);
  // The parent's write ends are closed by now; an open one would keep its pipe from ever reporting
  // its end.
  if (child < 0) {
    ::close(output[0]);
    ::close(error[0]);
    return ending;
  }
  const auto deadline = start + timeout;
  bool killed = false;
  pollfd streams[2] = {{output[0], POLLIN, 0}, {error[0], POLLIN, 0}};
  std::string* into[2] = {&ending.standardOutput, &ending.standardError};
  for (int open = 2; open > 0;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 && !killed) {
      kill(child, SIGKILL);
      killed = true;
    }
    // After the kill the time left is no longer positive, and a negative value would make poll
    // wait without limit, hence the fixed second.
    if (poll(streams, 2, killed ? 1000 : static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(streams[i].fd);
        // poll skips negative descriptors, and the cleanup below sees that this one is closed.
        streams[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& stream : streams) {
    if (stream.fd >= 0) ::close(stream.fd);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ending.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  ending.exited = WIFEXITED(status) && !killed;
  // A child ended by a signal has no exit code, so it gets -1.
  ending.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ending;
}

}  // namespace varnoke::testing
