// The port's locks as real programs meet them, in a /var/lock of the test's
// own (a tmpfs in its mount namespace): varnoke-command writes a modem line
// to a port that its parent holds, and refuses at once one that another
// process holds by a flock or a UUCP lock file; a run judges what stands in
// the lock file's place (a zombie's lock, a dangling link, a directory, a
// FIFO behind a link, another user's stale lock, and what a run killed
// half-way through making its lock file left).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "services/port_lock/lock_file.h"
#include "services/system/posix_system.h"
#include "support/paging_run.h"
#include "support/private_mounts.h"
#include "support/processes.h"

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

// A child of the test that has ended and is left unreaped, a zombie, until
// the end.
class Zombie {
 public:
  Zombie() {
    pid_ = fork();
    if (pid_ == 0) _exit(0);
    // Unreaped, an ended child is a zombie, not gone.
    ended_ = varnoke::testing::eventually([this] { return processState(pid_) == 0; });
  }
  ~Zombie() { waitpid(pid_, nullptr, 0); }
  Zombie(const Zombie&) = delete;
  Zombie& operator=(const Zombie&) = delete;
  pid_t pid() const { return pid_; }
  // It showed the zombie's state.
  bool ended() const { return ended_; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

enum class Holder { kNobody, kOtherFlock, kOtherLockFile, kParent, kStaleLockFile, kZombieLockFile };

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
  std::optional<Zombie> zombie;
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
    case Holder::kZombieLockFile:
      zombie.emplace();
      ASSERT_TRUE(zombie->ended());
      writeLock(zombie->pid());
      break;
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
                      HolderCase{"a_stale_lock_file", Holder::kStaleLockFile, true, true},
                      HolderCase{"a_zombies_lock_file", Holder::kZombieLockFile, true, true}),
    [](const ::testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

// --- A run and what stands in its port's lock file's place ---------------------------------

namespace fs = std::filesystem;

class RunLockEntryE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = mountEmptyDirectory(std::string(port::kLockDirectory)); !why.empty()) {
      GTEST_SKIP() << "no lock directory of the test's own: " << why;
    }
    device = fs::canonical(modem.path()).string();
    lockFile = port::lockFilePath(port::kLockDirectory, device);
    preparePage(directory, modem.path());
  }
  void writeLock(pid_t pid) const {
    std::ofstream(lockFile) << port::lockFileContent(static_cast<int>(pid));
    ::chmod(lockFile.c_str(), 0644);
  }
  // The process a regular lock file names; 0 for anything else.
  int lockHolder() const {
    if (!fs::is_regular_file(fs::symlink_status(lockFile))) return 0;
    std::ifstream file(lockFile);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    return port::parseLockFile(bytes).value_or(0);
  }
  // The names in the lock directory.
  static std::vector<std::string> lockDirectory() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(std::string(port::kLockDirectory))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  RunDirectory directory;
  ModemPort modem;
  std::string device;
  std::string lockFile;
};

// The zombie holds nothing: its lock is removed and the page goes out at
// once, where the run used to wait 90 s for it and fail.
TEST_F(RunLockEntryE2eTest, AZombiesLockIsStaleAndThePageGoesOutAtOnce) {
  Zombie zombie;
  ASSERT_TRUE(zombie.ended());
  writeLock(zombie.pid());
  const auto start = steady_clock::now();
  auto screen = startVarnoke(directory);
  ASSERT_TRUE(waitForPortLines(*screen, modem, 1)) << "the reset line never came";
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(15)) << "the zombie was waited for";
  EXPECT_EQ(lockHolder(), screen->pid()) << "the run's own lock in the zombie's place";
  std::optional<ChildExit> ended = finishRun(*screen, modem);
  ASSERT_TRUE(ended.has_value()) << modem.received();
  EXPECT_EQ(ended->code, 0);
  EXPECT_EQ(modem.lines(), kUsualPageLines);
  EXPECT_TRUE(lockDirectory().empty()) << "the lock is released at the end";
}

// A dangling link is stale: removed, and the run's UUCP lock taken in its
// place (it used to be skipped, so UUCP-lock programs were not kept out).
TEST_F(RunLockEntryE2eTest, ADanglingLinkIsRemovedAndTheLockTaken) {
  const std::string nowhere = std::string(port::kLockDirectory) + "/LCK..nowhere";
  fs::create_symlink(nowhere, lockFile);
  auto screen = startVarnoke(directory);
  ASSERT_TRUE(waitForPortLines(*screen, modem, 1)) << "the reset line never came";
  EXPECT_FALSE(fs::is_symlink(lockFile));
  EXPECT_EQ(lockHolder(), screen->pid());
  EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere))) << "nothing made through the link";
  std::optional<ChildExit> ended = finishRun(*screen, modem);
  ASSERT_TRUE(ended.has_value()) << modem.received();
  EXPECT_EQ(ended->code, 0);
  EXPECT_EQ(modem.lines(), kUsualPageLines);
  EXPECT_TRUE(lockDirectory().empty());
}

struct NotALock {
  const char* name;
  // Puts it in the lock file's place; the run directory may hold what a
  // link leads to.
  std::function<void(const std::string& lockFile, const RunDirectory& directory)> put;
  const char* what;
};

void PrintTo(const NotALock& c, std::ostream* out) { *out << c.name; }

class WhatNoDialOutProgramMakes : public RunLockEntryE2eTest,
                                  public ::testing::WithParamInterface<NotALock> {};

// Never waited for: the run ends at once with error 70, nothing sent, the
// request kept, and the standard error names the path and the fix.
TEST_P(WhatNoDialOutProgramMakes, EndsTheRunAtOnceWithError70) {
  const NotALock& c = GetParam();
  c.put(lockFile, directory);
  const auto start = steady_clock::now();
  auto screen = startVarnoke(directory);
  ASSERT_TRUE(screen->waitForText("Hit any key to return to system", std::chrono::seconds(15)));
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10)) << "it was waited for";
  std::optional<ShownReport> report = reportOnScreen(*screen);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->message, "Permission denied");
  std::optional<ChildExit> ended = answerKeyWait(*screen);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 1);
  modem.update();
  EXPECT_EQ(modem.received(), "") << "nothing sent";
  EXPECT_EQ(directory.contents(kPageFile), kPageRequest);
  EXPECT_EQ(plainWordsLine(screen->received()),
            "varnoke: " + lockFile + ": " + c.what +
                " stands in the place of the port's lock file, and no dial-out program makes "
                "one: remove it");
  EXPECT_TRUE(fs::exists(fs::symlink_status(lockFile))) << "left for the operator to remove";
}

INSTANTIATE_TEST_SUITE_P(
    RunLockEntry, WhatNoDialOutProgramMakes,
    ::testing::Values(
        NotALock{"Directory",
                 [](const std::string& lockFile, const RunDirectory&) {
                   fs::create_directory(lockFile);
                 },
                 "a directory"},
        NotALock{"LinkToAFifo",
                 [](const std::string& lockFile, const RunDirectory& directory) {
                   ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0644), 0);
                   fs::create_symlink(directory / "fifo", lockFile);
                 },
                 "a symbolic link to a FIFO"}),
    [](const ::testing::TestParamInfo<NotALock>& info) { return std::string(info.param.name); });

// Root's stale lock in the sticky /var/lock, which nobody may not remove:
// passed over, the page goes out under the flock alone, and the standard
// error says so with the fix.
TEST_F(RunLockEntryE2eTest, AnotherUsersStaleLockIsPassedOverAndSaid) {
  std::string whyNot;
  std::optional<TestUser> user = unprivilegedUser(&whyNot);
  if (!user) GTEST_SKIP() << whyNot;
  ASSERT_EQ(::chmod(modem.path().c_str(), 0666), 0);
  ASSERT_EQ(::chmod(directory.path().c_str(), 0755), 0);
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  writeLock(gone);
  auto screen = startVarnokeAs(*user, directory);
  std::optional<ChildExit> ended = finishRun(*screen, modem);
  ASSERT_TRUE(ended.has_value()) << modem.received();
  EXPECT_EQ(ended->code, 0);
  EXPECT_EQ(modem.lines(), kUsualPageLines);
  EXPECT_EQ(lockHolder(), gone) << "root's lock is left as it was";
  const std::string note = "varnoke: " + lockFile + " is a stale lock of process " +
                           std::to_string(gone) +
                           ", which is gone; it belongs to root and this user may not remove it, "
                           "so the port is held by its flock alone and programs that use only "
                           "UUCP lock files are not kept out: remove it as root\r\n";
  EXPECT_NE(screen->received().find(note), std::string::npos) << screen->received();
}

#if defined(__x86_64__)
// Starts varnoke in the directory without a terminal (its standard streams
// on /dev/null, a session of its own) under ptrace, and holds it at the
// entry of its first link(2): the one that would put its temporary lock
// file in place. Its process id, or -1 with the reason in why.
pid_t stopBeforeTheLockIsLinked(const RunDirectory& directory, std::string* why) {
  const std::vector<std::string> environment = varnokeEnvironment();
  const std::string where = directory.path().string();
  pid_t child = fork();
  if (child == 0) {
    setsid();
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
        chdir(where.c_str()) != 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      _exit(126);
    }
    execVarnoke(environment);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    *why = "the program did not start under ptrace";
    return -1;
  }
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool entering = true;  // syscall stops come in pairs: the entry, then the exit
  int signal = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0 ||
        waitpid(child, &status, 0) != child) {
      *why = "lost the program";
      return -1;
    }
    signal = 0;
    if (!WIFSTOPPED(status)) {
      *why = "the program ended before it linked a lock file";
      return -1;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);  // a signal of its own, handed on
      continue;
    }
    const bool entry = entering;
    entering = !entering;
    if (!entry) continue;
    user_regs_struct registers{};
    ptrace(PTRACE_GETREGS, child, nullptr, &registers);
    if (registers.orig_rax == SYS_link || registers.orig_rax == SYS_linkat) return child;
  }
}
#endif

// Killed between writing its temporary lock file and linking it, a run
// leaves ".varnoke.PID.NANOS" behind; the next run clears it before it
// takes its own lock, pages, and leaves the lock directory empty.
TEST_F(RunLockEntryE2eTest, WhatARunKilledWhileMakingItsLockLeftIsClearedByTheNext) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "stopping the run at its link(2) reads x86-64 registers";
#else
  std::string why;
  pid_t killed = stopBeforeTheLockIsLinked(directory, &why);
  ASSERT_GT(killed, 0) << why;
  std::vector<std::string> left = lockDirectory();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".varnoke." + std::to_string(killed) + ".")) << left[0];
  kill(killed, SIGKILL);
  int status = 0;
  waitpid(killed, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(lockDirectory(), left) << "the temporary file stays behind";

  auto screen = startVarnoke(directory);
  ASSERT_TRUE(waitForPortLines(*screen, modem, 1)) << "the reset line never came";
  EXPECT_EQ(lockDirectory(), std::vector<std::string>{port::lockFileName(device)})
      << "only the run's own lock";
  std::optional<ChildExit> ended = finishRun(*screen, modem);
  ASSERT_TRUE(ended.has_value()) << modem.received();
  EXPECT_EQ(ended->code, 0);
  EXPECT_EQ(modem.lines(), kUsualPageLines);
  EXPECT_TRUE(lockDirectory().empty());
#endif
}

}  // namespace
}  // namespace varnoke::testing
