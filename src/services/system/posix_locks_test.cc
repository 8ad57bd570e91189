/*
 * Runs PosixSystem against the real kernel: pseudo-terminals, flock, forked processes, Unix
 * datagram sockets and, as root, changed user ids and tmpfs mounts. What has to be seen from
 * another process, user or mount namespace goes through inChild, on which asUser and inOwnMounts
 * build. Such a probe reports only by its exit status, so it folds its findings into a small
 * number and the parent holds the expectation. Codes from 96 to 99 mean that the setup failed or
 * that a check changed the directory. Tests that need root, or a user or group the host lacks,
 * skip themselves.
 */
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "services/system/contract_fixture.h"
#include "services/system/posix_system.h"

namespace varnoke {
namespace {

namespace fs = std::filesystem;

class TemporaryDirectory {
 public:
  // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a mutable
  // string of our own.
  TemporaryDirectory() {
    std::string pattern = (fs::temp_directory_path() / "varnoke-locks-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // Takes the whole tree. Objects declared after the directory in a test are destroyed before it,
  // so their sockets are closed by then.
  ~TemporaryDirectory() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// A pseudo-terminal whose port side stands in for a serial line.
struct Pty {
  // When openpty fails, path stays empty, which a test can assert on, and both descriptors stay
  // -1, so the destructor closes nothing.
  Pty() {
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  int master = -1;
  int slave = -1;
  std::string path;
};

// Runs `probe` in a child process and gives back what it returned.
int inChild(const std::function<int()>& probe) {
  // The child starts with a copy of this process's memory and shares its open files, so a probe
  // may use whatever the test captured by reference; what it changes in memory is lost to the
  // parent.
  pid_t child = fork();
  // _exit runs no destructors of the test's own objects; an ordinary return would have the child
  // delete the parent's TemporaryDirectory. Only the low eight bits of the result survive, so
  // probes return 0 to 255, and a child killed by a signal gives -1.
  if (child == 0) _exit(probe());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PosixSystem::Terminals noTerminals() { return {}; }

TEST(PosixLocks, ADeviceLockNamesItsHolderToOtherProcesses) {
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  PosixSystem system(noTerminals());
  OpenOutcome ours = system.openForReading(pty.path);
  ASSERT_EQ(ours.error, HostError::kNone);

  // 0: nothing held; 1: a bare flock; 2: a flock whose record lock names
  // our parent (this test process).
  auto probeFromChild = [&] {
    // The path is opened afresh because a flock belongs to the open file: the descriptor inherited
    // through fork shares the parent's lock and would never conflict with it.
    PosixSystem child(noTerminals());
    OpenOutcome opened = child.openForWriting(pty.path, WriteMode::kAppend);
    if (opened.error != HostError::kNone) return 9;
    DeviceLocks locks = child.probeDeviceLocks(opened.handle);
    // 8 is a record lock without the flock and 7 a record lock naming some other process, so a
    // failed expectation tells which half was wrong.
    if (!locks.exclusive) return locks.recordHolder == 0 ? 0 : 8;
    if (locks.recordHolder == 0) return 1;
    return locks.recordHolder == child.parentProcessId() ? 2 : 7;
  };
  EXPECT_EQ(inChild(probeFromChild), 0);
  ASSERT_EQ(system.lockDevice(ours.handle), HostError::kNone);
  // Record locks are not inherited through fork, so the child sees the parent's as a stranger's
  // and can read the holder's id from it.
  EXPECT_EQ(inChild(probeFromChild), 2);
  // Another open file cannot lock it too, and a probe here sees the lock.
  OpenOutcome second = system.openForReading(pty.path);
  // The flock is what refuses here: record locks never conflict within one process, while two
  // separate opens of one file do conflict under flock.
  EXPECT_EQ(system.lockDevice(second.handle), HostError::kLocked);
  EXPECT_TRUE(system.probeDeviceLocks(second.handle).exclusive);
  system.close(second.handle);
  system.close(ours.handle);
  // No unlock is called; closing the handles has to be enough to give up both locks.
  EXPECT_EQ(inChild(probeFromChild), 0);

  // A bare flock of another program (as `flock PORT sleep 5` takes it).
  int bare = ::open(pty.path.c_str(), O_RDONLY | O_NOCTTY);
  // LOCK_EX without LOCK_NB would wait for a holder; the probe just above has shown that none is
  // left.
  ASSERT_EQ(flock(bare, LOCK_EX), 0);
  EXPECT_EQ(inChild(probeFromChild), 1);
  OpenOutcome refused = system.openForReading(pty.path);
  EXPECT_EQ(system.lockDevice(refused.handle), HostError::kLocked);
  system.close(refused.handle);
  ::close(bare);
}

TEST(PosixLocks, AnExclusiveFileIsReadableByAll) {
  TemporaryDirectory directory;
  PosixSystem system(noTerminals());
  std::string lock = directory / "LCK..ttyS1";
  // What is created, and when not: the file system's contract suite.
  mode_t before = ::umask(077);
  // Under umask 077 a mode of 0644 given only at creation would end as 0600, so this passes only
  // if the mode is set regardless of the mask. The umask belongs to the whole process and is put
  // back before anything else is created.
  EXPECT_EQ(system.createExclusiveFile(lock, "      4200\n"), CreateOutcome::kCreated);
  ::umask(before);
  struct stat status {};
  ASSERT_EQ(::stat(lock.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u) << "readable by all, whatever the umask";
}

TEST(PosixLocks, ProcessIdsAreTheHosts) {
  PosixSystem system(noTerminals());
  EXPECT_EQ(system.processId(), getpid());
  EXPECT_EQ(system.parentProcessId(), getppid());
  EXPECT_EQ(system.processState(getpid()), ProcessState::kRunning);
  // Process 1 usually belongs to root, so an ordinary user may not signal it; being refused must
  // still count as running.
  EXPECT_EQ(system.processState(1), ProcessState::kRunning);
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Reaping comes first: until then the ended child is a zombie and its id still exists.
  waitpid(gone, nullptr, 0);
  EXPECT_EQ(system.processState(gone), ProcessState::kGone);
  // 0 is no process id; to kill it would mean the caller's own process group.
  EXPECT_EQ(system.processState(0), ProcessState::kGone);
  EXPECT_EQ(system.processName(getpid()), "varnoke_tests");
  EXPECT_EQ(system.processName(gone), "");
  // Names from the system's own databases, for the operator's advice.
  if (geteuid() == 0) {
    EXPECT_EQ(system.userName(), "root");
  }
  EXPECT_EQ(system.groupOf("/"), std::optional<std::string>("root"));
  EXPECT_EQ(system.groupOf("/no/such/entry"), std::nullopt);
  EXPECT_EQ(system.ownerOf("/"), std::optional<std::string>("root"));
  EXPECT_EQ(system.ownerOf("/no/such/entry"), std::nullopt);

}

// A datagram socket bound where the system log would be.
class LogSocket {
 public:
  // A receiveBuffer of 0 keeps the kernel's default; a positive one asks for a smaller queue that
  // fills sooner.
  explicit LogSocket(const std::string& path, int receiveBuffer = 0) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(int));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most size - 1 bytes are copied, so the path stays
    // terminated; a longer one is cut.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~LogSocket() { ::close(fd_); }
  bool bound() const { return bound_; }
  // One call takes one whole datagram, so one log line. With nothing queued it returns nullopt at
  // once instead of waiting, which lets a test check that no further line came.
  std::optional<std::string> take() {
    char buffer[4096];
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(PosixLocks, SystemLogLinesReachTheLogSocket) {
  TemporaryDirectory directory;
  LogSocket log(directory / "log");
  ASSERT_TRUE(log.bound());
  PosixSystem system(noTerminals());
  system.setSystemLogSocket(directory / "log");
  system.writeSystemLog(LogPriority::kWarning, "COM2 never answered\n");
  system.writeSystemLog(LogPriority::kInfo, "page sent");
  std::string pid = "varnoke[" + std::to_string(getpid()) + "]: ";
  std::optional<std::string> first = log.take();
  ASSERT_TRUE(first);
  // The number is facility * 8 + severity: user is 1 and warning 4, so 12; info is 6, which gives
  // 14 for the second line.
  EXPECT_TRUE(first->starts_with("<12>")) << *first;
  // The trailing newline arrives as the four characters \x0a, so a message cannot break its line.
  // The identity starts at 20: 4 for "<12>", 15 for the time stamp and 1 for the space.
  EXPECT_TRUE(first->ends_with(pid + "COM2 never answered\\x0a")) << *first;
  // "<PRI>Mmm dd hh:mm:ss " before the identity.
  EXPECT_EQ(first->find(pid), 20u) << *first;
  std::optional<std::string> second = log.take();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->starts_with("<14>")) << *second;
  EXPECT_TRUE(second->ends_with(pid + "page sent")) << *second;
  EXPECT_FALSE(log.take());
}

TEST(PosixLocks, AMissingOrFullLogCostsNothing) {
  TemporaryDirectory directory;
  LogSocket full(directory / "full", 1024);  // read by nobody
  ASSERT_TRUE(full.bound());
  const char* sockets[] = {"full", "missing"};
  for (const char* name : sockets) {
    SCOPED_TRACE(name);
    PosixSystem system(noTerminals());
    system.setSystemLogSocket(directory / name);
    auto start = std::chrono::steady_clock::now();
    // 2000 lines of 200 bytes are some 400,000 bytes that nobody reads, so the "full" socket must
    // start refusing; for "missing" there is no socket at all. Results are ignored, as only the
    // time taken matters.
    for (int line = 0; line < 2000; ++line) {
      system.writeSystemLog(LogPriority::kInfo, std::string(200, 'x'));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

// --- Lock directories and what stands in them ------------------------------------------

// A software modem has its pseudo-terminal's other side open, and often
// this side too: it is the port's far end, not a program in the way.
TEST(PosixLocks, TheFarEndOfAPseudoTerminalIsNoUserOfThePort) {
  contract::PosixEnvironment env;
  System& system = env.system();
  const std::string device = env.makeTerminal();
  {
    // Forked, the holder has the environment's other side of the terminal.
    contract::detail::Holder farEnd(
        [&] { return ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK) >= 0; });
    EXPECT_EQ(system.processesWithOpen(nodeOf(*system.identityAt(device))).pids,
              std::vector<int>{});
  }
  // The holder went with the scope above, so the exact list expected below has this one process in
  // it.
  const int reader = env.openDeviceElsewhere(device);
  EXPECT_EQ(system.processesWithOpen(nodeOf(*system.identityAt(device))).pids,
            std::vector<int>{reader})
      << "one without the other side is";
}

TEST(PosixLocks, WhatACreationKilledHalfWayLeftIsRemovedAndNothingElse) {
  contract::PosixEnvironment env;
  System& system = env.system();
  env.makeDirectory("lock");
  const std::string ended = std::to_string(env.endedProcessId());
  const std::string zombie = std::to_string(env.makeZombie());
  // With its main thread ended such a process can look like a zombie although other threads still
  // run, so its file must be kept.
  const std::string running = std::to_string(env.makeProcessWithEndedMainThread());
  const std::string self = std::to_string(getpid());
  const std::vector<std::string> left = {
      ".varnoke." + ended + ".17",   // its process is gone
      ".varnoke." + zombie + ".18",  // its process has ended
      ".varnoke." + self + ".19",    // an earlier process's of this id: this one made none
  };
  const std::set<std::string> kept = {
      ".varnoke." + running + ".20",  // in the middle of its own creation
      ".varnoke." + ended + ".x",     // not a name a creation makes
      ".varnoke." + ended,
      ".varnoke.x." + ended,
      "LCK..ttyS0",
  };
  for (const std::string& name : left) env.makeFile("lock/" + name, "      4200\n");
  for (const std::string& name : kept) env.makeFile("lock/" + name, "      4200\n");
  env.makeDirectory("lock/.varnoke." + ended + ".21");  // only files are taken

  // Nothing is created through this system earlier in the test, which is what makes the file under
  // our own id a leftover. With 4321 as the ended id, .varnoke.4321.17 goes, while .varnoke.4321.x
  // and .varnoke.4321 stay.
  system.removeAbandonedCreations(env.path("lock"));
  ASSERT_EQ(system.createExclusiveFile(env.path("lock/LCK..ttyS1"), "      4200\n"),
            CreateOutcome::kCreated);
  std::optional<std::vector<std::string>> names = system.listDirectory(env.path("lock"));
  ASSERT_TRUE(names.has_value());
  std::set<std::string> expected = kept;
  expected.insert("LCK..ttyS1");
  expected.insert(".varnoke." + ended + ".21");
  // Compared as sets, since a directory is listed in no fixed order. Any temporary name left by
  // the creation just made would show up here too.
  EXPECT_EQ(std::set<std::string>(names->begin(), names->end()), expected);
}

// A child that has taken the user's ids (and groups) before it runs probe.
int asUser(const passwd& user, std::vector<gid_t> groups, const std::function<int()>& probe) {
  return inChild([&] {
    // The order matters: setgroups and setgid need root's privilege, which setuid gives up, so the
    // user id goes last. An empty list also drops root's supplementary groups.
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(user.pw_gid) != 0 ||
        setuid(user.pw_uid) != 0) {
      return 99;
    }
    return probe();
  });
}

TEST(PosixLocks, TheStickyDirectorysRuleKeepsAnotherUsersEntry) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file and to be nobody";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody here";
  TemporaryDirectory directory;
  // mkdtemp makes the directory 0700, which nobody could not pass through to reach the lock
  // directory.
  ASSERT_EQ(::chmod((directory / "").c_str(), 0755), 0);
  const std::string locks = directory / "lock";
  ASSERT_EQ(::mkdir(locks.c_str(), 0755), 0);
  // A separate chmod, because the umask would cut the mode given to mkdir.
  ASSERT_EQ(::chmod(locks.c_str(), 01777), 0);
  const std::string roots = locks + "/LCK..ttyS1";
  const std::string theirs = locks + "/LCK..ttyS2";
  std::ofstream(roots) << "       999\n";
  std::ofstream(theirs) << "       999\n";
  ASSERT_EQ(::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

  // 1: root's entry is root's and kept from nobody, and removal agrees;
  // 2: nobody's own entry is removable, and goes.
  int seen = asUser(*nobody, {}, [&] {
    PosixSystem system(noTerminals());
    DirectoryEntry root = system.directoryEntry(roots);
    DirectoryEntry own = system.directoryEntry(theirs);
    int bits = 0;
    // The removal is tried only after the entry has been reported as not removable, so the bit
    // stands for report and kernel agreeing.
    if (root.present() && root.owner == "root" && !root.removable &&
        system.removeFile(roots) == HostError::kAccessDenied) {
      bits |= 1;
    }
    if (own.owner == "nobody" && own.removable && system.removeFile(theirs) == HostError::kNone) {
      bits |= 2;
    }
    return bits;
  });
  // Compared whole rather than bit by bit: the setup failure 99 has both of these bits set as
  // well.
  EXPECT_EQ(seen, 3);
  PosixSystem root(noTerminals());
  EXPECT_TRUE(root.directoryEntry(roots).removable) << "root may remove anything";
}

int stateAsUser(const passwd& user, std::vector<gid_t> groups, const std::string& path) {
  return asUser(user, std::move(groups), [&] {
    PosixSystem system(noTerminals());
    // The state travels as an exit status, so its number has to stay below the codes kept for
    // failures.
    return static_cast<int>(system.directoryAccess(path).state);
  });
}

TEST(PosixLocks, ADirectoryWhoseModeRefusesThisUserSaysWhoMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be nobody";
  // The record lies in storage that a later lookup may overwrite; lookups made by the probes run
  // in a child and touch only its copy.
  const passwd* nobody = getpwnam("nobody");
  const group* dialout = getgrnam("dialout");
  if (nobody == nullptr || dialout == nullptr) GTEST_SKIP() << "no user nobody or group dialout";
  TemporaryDirectory directory;
  ASSERT_EQ(::chmod((directory / "").c_str(), 0755), 0);
  const std::string locks = directory / "lock";
  ASSERT_EQ(::mkdir(locks.c_str(), 0755), 0);
  ASSERT_EQ(::chown(locks.c_str(), 0, dialout->gr_gid), 0);
  // 01775 lets owner and group write but not others: nobody is refused with no extra groups and
  // may write once dialout is among them.
  ASSERT_EQ(::chmod(locks.c_str(), 01775), 0);
  using State = DirectoryAccess::State;
  EXPECT_EQ(stateAsUser(*nobody, {}, locks), static_cast<int>(State::kRefused));
  EXPECT_EQ(stateAsUser(*nobody, {dialout->gr_gid}, locks), static_cast<int>(State::kWritable));
  EXPECT_EQ(asUser(*nobody, {}, [&] {
              PosixSystem system(noTerminals());
              DirectoryAccess access = system.directoryAccess(locks);
              return access.mode == 01775 && access.owner == "root" &&
                             access.group == "dialout" && !access.inGroup
                         ? 1
                         : 0;
            }),
            1);
  PosixSystem root(noTerminals());
  EXPECT_EQ(root.directoryAccess(locks).state, State::kWritable);
}

// Runs probe in a child with a mount namespace of its own (root only);
// 98 when that cannot be had.
int inOwnMounts(const std::function<int()>& probe) {
  return inChild([&] {
    // Making every mount private keeps the tmpfs mounted later from spreading to the host's
    // namespace. It disappears with the child, so nothing has to be unmounted.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return 98;
    }
    return probe();
  });
}

TEST(PosixLocks, AReadOnlyOrFullFileSystemIsSeenWithoutWritingToIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount file systems of the test's own";
  TemporaryDirectory directory;
  const std::string locks = directory / "lock";
  ASSERT_EQ(::mkdir(locks.c_str(), 0755), 0);
  using State = DirectoryAccess::State;
  struct Case {
    const char* name;
    unsigned long flags;
    const char* options;
    std::function<void()> fill;  // as the file system's user
    State state;
  };
  // Writes f0, f1 and so on until the file system refuses. With 4096 bytes, size=64k takes sixteen
  // blocks in f0 and the seventeenth write fails. With 0 bytes nothing is written and each file
  // costs only an inode, so it is the open that fails in the end.
  auto fillWith = [&](std::size_t bytes) {
    std::string block(bytes, 'x');
    for (int n = 0;; ++n) {
      int fd = ::open((locks + "/f" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd < 0) return;
      bool full = false;
      while (!full && !block.empty()) full = ::write(fd, block.data(), block.size()) < 0;
      ::close(fd);
      if (full) return;
    }
  };
  const Case cases[] = {
      {"read-only", MS_RDONLY, "size=64k", [] {}, State::kReadOnly},
      {"no space", 0, "size=64k", [&] { fillWith(4096); }, State::kNoSpace},
      {"no inodes", 0, "size=1m,nr_inodes=4", [&] { fillWith(0); }, State::kNoInodes},
      {"room", 0, "size=64k", [] {}, State::kWritable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int seen = inOwnMounts([&] {
      if (mount("varnoke-test", locks.c_str(), "tmpfs", c.flags, c.options) != 0) return 97;
      // Filling comes before the first listing, so a difference between the two listings can only
      // come from directoryAccess; that gives 96.
      c.fill();
      std::set<std::string> before;
      PosixSystem system(noTerminals());
      for (const std::string& name : system.listDirectory(locks).value_or(std::vector<std::string>{})) {
        before.insert(name);
      }
      int state = static_cast<int>(system.directoryAccess(locks).state);
      std::vector<std::string> after = system.listDirectory(locks).value_or(std::vector<std::string>{});
      return std::set<std::string>(after.begin(), after.end()) == before ? state : 96;
    });
    if (seen == 98) GTEST_SKIP() << "no mount namespace of the test's own";
    EXPECT_EQ(seen, static_cast<int>(c.state));
  }
}

}  // namespace
}  // namespace varnoke
