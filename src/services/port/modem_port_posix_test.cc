// ModemPort on real devices, locks and processes: a pseudo-terminal as the
// port and a lock directory of the test's own.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/port/modem_port.h"
#include "services/system/posix_system.h"

namespace varnoke::port {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// A PosixSystem whose clock runs a hundred times fast, so that the 90
// seconds' bound passes in under a second of real waiting.
class FastClockSystem : public PosixSystem {
 public:
  // Both overrides use the same factor, so a deadline worked out on the fast clock comes back to
  // real time: after 2 s of base time the clock reads 200 s, and a deadline 90 s later, 290 s,
  // reaches the base class as 2.9 s.
  static constexpr std::int64_t kFactor = 100;
  FastClockSystem() : PosixSystem(Terminals{}) {}
  std::chrono::nanoseconds monotonicNanos() override {
    return PosixSystem::monotonicNanos() * kFactor;
  }
  void sleepUntil(std::chrono::nanoseconds deadline) override {
    PosixSystem::sleepUntil(deadline / kFactor);
  }
};

// Gives each test its own pseudo-terminal and lock directory. The master end stays open until
// TearDown(), since closing it would hang up the slave that the port is opened on.
class ModemPortPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    device_ = name;
    // mkdtemp() writes the chosen name over the X's, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "varnoke-lock-XXXXXX").string();
    lockDirectory_ = ::mkdtemp(pattern.data());
    lockFile_ = lockFilePath(lockDirectory_, device_);
  }
  void TearDown() override {
    // The guard matters: kill() with 0 would signal the test's whole process group.
    if (holder_ > 0) ::kill(holder_, SIGKILL);
    ::close(master_);
    ::close(slave_);
    fs::remove_all(lockDirectory_);
  }

  // A process that holds an exclusive flock on the device (or only lives)
  // for `millis`, then ends. It is a grandchild, reaped by whoever adopts
  // it, so that once ended it is gone (a zombie would still exist).
  void startHolder(bool flocks, int millis) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
      // The middle process ends at once, which orphans the grandchild and lets the waitpid() below
      // return without waiting out `millis`.
      if (fork() != 0) _exit(0);
      int fd = ::open(device_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
      // The lock is taken before the process id is written, so once startHolder() has read the id
      // the flock is in place.
      if (flocks) flock(fd, LOCK_EX);
      pid_t self = getpid();
      (void)!::write(ready[1], &self, sizeof self);
      usleep(static_cast<useconds_t>(millis) * 1000);
      _exit(0);
    }
    waitpid(child, nullptr, 0);
    ASSERT_EQ(::read(ready[0], &holder_, sizeof holder_), static_cast<ssize_t>(sizeof holder_));
    ::close(ready[0]);
    ::close(ready[1]);
  }

  std::string lockContents() const {
    // Gives an empty string when there is no lock file.
    std::ifstream file(lockFile_);
    return std::string((std::istreambuf_iterator<char>(file)), {});
  }

  int master_ = -1, slave_ = -1;
  pid_t holder_ = 0;
  std::string device_, lockDirectory_, lockFile_;
  ThrowingFailureHandler failures;
};

TEST_F(ModemPortPosixTest, WaitsForAnotherHolderThenHoldsThePort) {
  const struct {
    const char* name;
    bool flocks;
    bool lockFile;
  } cases[] = {{"a flock", true, false}, {"a live lock file", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startHolder(c.flocks, 600);
    if (c.lockFile) std::ofstream(lockFile_) << lockFileContent(holder_);
    PosixSystem system(PosixSystem::Terminals{});
    ModemPort port(lockDirectory_);
    auto start = steady_clock::now();
    port.acquire(system, device_);
    // The holder starts its 600 ms before the clock is read here, so the check asks for only 400
    // ms.
    EXPECT_GT(steady_clock::now() - start, std::chrono::milliseconds(400));
    ASSERT_TRUE(port.held());
    EXPECT_EQ(lockContents(), lockFileContent(getpid()));
    port.release();
    EXPECT_FALSE(fs::exists(lockFile_));
    // The holder has ended, and its number may be given to another process, which TearDown() must
    // not kill.
    holder_ = 0;
  }
}

TEST_F(ModemPortPosixTest, AStaleLockIsRemovedAtOnce) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Reaping the child makes its id vanish; as a zombie it would still count as a live process.
  waitpid(gone, nullptr, 0);
  std::ofstream(lockFile_) << lockFileContent(gone);
  PosixSystem system(PosixSystem::Terminals{});
  ModemPort port(lockDirectory_);
  auto start = steady_clock::now();
  port.acquire(system, device_);
  EXPECT_LT(steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_TRUE(port.held());
  EXPECT_EQ(lockContents(), lockFileContent(getpid()));
}

TEST_F(ModemPortPosixTest, AFlockHeldPastTheBoundIsError70) {
  // The holder's 60 real seconds far outlast the wait, which takes about 0.9 s on the fast clock.
  startHolder(true, 60'000);
  FastClockSystem system;
  ModemPort port(lockDirectory_);
  auto start = steady_clock::now();
  try {
    port.acquire(system, device_);
    ADD_FAILURE() << "acquired a held port";
  } catch (const ReportedFailure& failure) {
    EXPECT_EQ(failure.error, errors::kPermissionDenied);
    // The failure names the resolved device path, hence canonical().
    EXPECT_EQ(failure.hostDetail, fs::canonical(device_).string() + ": locked by another program");
  }
  auto waited = steady_clock::now() - start;
  // 90 s divided by 100 is 900 ms; the lower limit leaves 50 ms of play, the upper one allows for
  // a slow machine.
  EXPECT_GT(waited, std::chrono::milliseconds(850));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(lockFile_));
}

}  // namespace
}  // namespace varnoke::port
