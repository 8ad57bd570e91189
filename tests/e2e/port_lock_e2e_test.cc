// The interpreter and a port that someone holds: varnoke-command writes a
// modem line to a port that its parent holds, and refuses at once one that
// another process holds by a flock or a UUCP lock file in /var/lock (here a
// tmpfs of the test's own mount namespace).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "services/port_lock/lock_file.h"
#include "services/system/posix_system.h"
#include "support/paging_run.h"
#include "support/private_mounts.h"

extern char** environ;

namespace varnoke::testing {
namespace {

using std::chrono::steady_clock;

struct Interpreted {
  int status = -1;
  std::string output;
  std::chrono::milliseconds took{};
};

// Runs varnoke-command /C line as a child of this process.
Interpreted interpret(const std::string& line) {
  int output[2];
  if (pipe(output) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  std::string program = VARNOKE_COMMAND_PROGRAM;
  std::string slashC = "/C";
  char* argv[] = {program.data(), slashC.data(), const_cast<char*>(line.c_str()), nullptr};
  auto start = steady_clock::now();
  pid_t child = 0;
  int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  Interpreted result;
  if (spawned != 0) {
    ::close(output[0]);
    return result;
  }
  char buffer[512];
  for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;) {
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(output[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Another program: a process that lives (holding a flock on the device
// when asked) until it is killed.
class OtherProgram {
 public:
  OtherProgram(const std::string& device, bool flocks) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
      if (flocks) flock(fd, LOCK_EX);
      (void)!::write(ready[1], "x", 1);
      for (;;) pause();
    }
    char byte;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~OtherProgram() {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

enum class Holder { kNobody, kOtherFlock, kOtherLockFile, kParent, kStaleLockFile };

struct HolderCase {
  const char* name;
  Holder holder;
  bool needsLockDirectory;
  bool written;
};

class PortLockE2eTest : public ::testing::TestWithParam<HolderCase> {};

TEST_P(PortLockE2eTest, TheInterpreterWritesOnlyToAPortItsParentHolds) {
  const HolderCase& c = GetParam();
  if (c.needsLockDirectory) {
    if (std::string why = mountEmptyDirectory(std::string(port::kLockDirectory)); !why.empty()) {
      GTEST_SKIP() << "no lock directory of the test's own: " << why;
    }
  }
  ModemPort modem;
  std::string device = std::filesystem::canonical(modem.path()).string();
  std::string lockFile = port::lockFilePath(port::kLockDirectory, device);
  auto writeLock = [&](int pid) { std::ofstream(lockFile) << port::lockFileContent(pid); };

  std::optional<OtherProgram> other;
  PosixSystem parent(PosixSystem::Terminals{});
  FileHandle held = -1;
  switch (c.holder) {
    case Holder::kNobody:
      break;
    case Holder::kOtherFlock:
      other.emplace(device, true);
      break;
    case Holder::kOtherLockFile:
      other.emplace(device, false);
      writeLock(other->pid());
      break;
    case Holder::kParent:
      // As a run holds its port: the flock with its record lock, and the
      // lock file.
      held = parent.openForReading(device).handle;
      ASSERT_EQ(parent.lockDevice(held), HostError::kNone);
      writeLock(getpid());
      break;
    case Holder::kStaleLockFile: {
      pid_t gone = fork();
      if (gone == 0) _exit(0);
      waitpid(gone, nullptr, 0);
      writeLock(gone);
      break;
    }
  }

  Interpreted run = interpret("Echo ATZ >> " + modem.path());
  // The terminal hands the line on a little after the write: waited for
  // where it is due, given a moment to show up where it is not.
  varnoke::testing::eventually(
      [&] {
        modem.update();
        return !modem.received().empty() && modem.received().back() == '\n';
      },
      c.written ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(100));
  if (c.written) {
    EXPECT_EQ(modem.received(), "ATZ\r\n");
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.status, 0);
  } else {
    EXPECT_EQ(modem.received(), "");
    EXPECT_NE(run.output.find("Write fault error writing device"), std::string::npos)
        << run.output;
    EXPECT_NE(run.status, 0);
    EXPECT_LT(run.took, std::chrono::milliseconds(1000));  // at once, not after a timeout
  }
  if (held >= 0) parent.close(held);
  std::filesystem::remove(lockFile);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, PortLockE2eTest,
    ::testing::Values(HolderCase{"nobody", Holder::kNobody, false, true},
                      HolderCase{"another_programs_flock", Holder::kOtherFlock, false, false},
                      HolderCase{"another_programs_lock_file", Holder::kOtherLockFile, true, false},
                      HolderCase{"the_parent", Holder::kParent, true, true},
                      HolderCase{"a_stale_lock_file", Holder::kStaleLockFile, true, true}),
    [](const ::testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnoke::testing
