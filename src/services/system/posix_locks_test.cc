#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/system/posix_system.h"

namespace varnoke {
namespace {

namespace fs = std::filesystem;

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (fs::temp_directory_path() / "varnoke-locks-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// A pseudo-terminal whose port side stands in for a serial line.
struct Pty {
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
  pid_t child = fork();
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
    PosixSystem child(noTerminals());
    OpenOutcome opened = child.openForWriting(pty.path, WriteMode::kAppend);
    if (opened.error != HostError::kNone) return 9;
    DeviceLocks locks = child.probeDeviceLocks(opened.handle);
    if (!locks.exclusive) return locks.recordHolder == 0 ? 0 : 8;
    if (locks.recordHolder == 0) return 1;
    return locks.recordHolder == child.parentProcessId() ? 2 : 7;
  };
  EXPECT_EQ(inChild(probeFromChild), 0);
  ASSERT_EQ(system.lockDevice(ours.handle), HostError::kNone);
  EXPECT_EQ(inChild(probeFromChild), 2);
  // Another open file cannot lock it too, and a probe here sees the lock.
  OpenOutcome second = system.openForReading(pty.path);
  EXPECT_EQ(system.lockDevice(second.handle), HostError::kLocked);
  EXPECT_TRUE(system.probeDeviceLocks(second.handle).exclusive);
  system.close(second.handle);
  system.close(ours.handle);
  EXPECT_EQ(inChild(probeFromChild), 0);

  // A bare flock of another program (as `flock PORT sleep 5` takes it).
  int bare = ::open(pty.path.c_str(), O_RDONLY | O_NOCTTY);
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
  EXPECT_EQ(system.processState(1), ProcessState::kRunning);
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  EXPECT_EQ(system.processState(gone), ProcessState::kGone);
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
  explicit LogSocket(const std::string& path, int receiveBuffer = 0) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(int));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~LogSocket() { ::close(fd_); }
  bool bound() const { return bound_; }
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
  EXPECT_TRUE(first->starts_with("<12>")) << *first;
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
    for (int line = 0; line < 2000; ++line) {
      system.writeSystemLog(LogPriority::kInfo, std::string(200, 'x'));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

}  // namespace
}  // namespace varnoke
