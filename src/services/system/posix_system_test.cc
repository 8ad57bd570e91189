/*
 * Runs PosixSystem against real kernel objects: pseudo-terminals, pipes, FIFOs, locks, signals and
 * child processes. A test that needs signals, a controlling terminal or the end of a process forks
 * through inChild, and its failed checks come back over a pipe as text, since a gtest expectation
 * that fails in the child does not reach the parent's result. Where a terminal is needed the pty's
 * slave serves the system, and the test types and reads on the master. With an empty Terminals a
 * system has neither keyboard nor display, so the result does not depend on where the tests were
 * started. Timing checks use a lower bound to show that a wait really slept and an upper bound to
 * show that it did not hang.
 */
#include "services/system/posix_system.h"
#include "services/system/raw_pty.h"

#include <chrono>
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer by a macro, Clang through __has_feature. The feature is
// asked for in a nested #if because a preprocessor without __has_feature could not parse the call
// in the same condition as the defined() test.
#define VARNOKE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNOKE_UNDER_ASAN 1
#endif
#endif
#ifndef VARNOKE_UNDER_ASAN
// From here on the macro is defined in both builds, as 0 or 1, so it has to be tested with #if; an
// #ifdef would be true either way.
#define VARNOKE_UNDER_ASAN 0
#endif

namespace varnoke {
namespace {

using namespace std::chrono_literals;

// The unit for the time bounds: 50 * kMilli is 50'000'000 ns, in the type that deadlines and now()
// use, so they add and compare without a cast.
constexpr std::chrono::nanoseconds kMilli = 1ms;

// Deadlines for waitForKey and sleepUntil are built from this value, so it has to run on the clock
// they are measured by. CLOCK_MONOTONIC does not jump when the wall clock is set. It is read here
// directly, which keeps the measurements independent of the class being measured.
std::chrono::nanoseconds now() {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  return std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec);
}

// Processor time of the calling thread alone, so typists and flooding threads do not count. A wait
// that sleeps in the kernel adds next to nothing, while one that spins adds about as much as the
// time that passes. Both readings have to be taken on the thread that waits.
std::chrono::nanoseconds cpuNanos() {
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// A fresh directory under /tmp, removed with its contents when the object goes out of scope, so
// tests cannot see each other's files.
class TempDirectory {
 public:
  TempDirectory() {
    // mkdtemp replaces the six X in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/varnoke-system-XXXXXX";
    path_ = mkdtemp(name);
  }
  // remove_all removes a symbolic link itself and does not follow it.
  ~TempDirectory() { std::filesystem::remove_all(path_); }
  // Plain concatenation: the name may hold slashes of its own, as in "nodir/page.txt", and nothing
  // checks that it exists.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary, closed at the end of this statement, so the bytes can be read by
    // others once write returns. Binary mode leaves them as given.
    std::ofstream(*this / name, std::ios::binary) << bytes;
  }

 private:
  std::string path_;
};

// Reads until end of file or an error. On a pipe the end comes when the last write descriptor is
// closed, in whatever process, so a caller must first close its own.
std::string readAll(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t count;
  while ((count = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, count);
  return bytes;
}

// The iterator holds a descriptor on /proc/self/fd while it counts, and that one is counted too.
// It adds the same to each call, so compare two counts and do not use one as an exact number.
int openDescriptorCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator()));
}

// The slave side stands for the user's terminal.
using Pty = testing::RawPty;

// Waits (for the tests only) until the pty has delivered `count` bytes.
void awaitQueued(PosixSystem& system, int count) {
  // At most 1000 turns of 1 ms, so about a second before giving up. Bytes written to the master
  // may reach the slave's queue a little later, and a test that starts from a known queue length
  // has to wait for them.
  for (int i = 0; i < 1000 && system.queuedKeyBytes() < count; ++i) usleep(1000);
  // A fatal assertion leaves this helper and not the test that called it.
  ASSERT_GE(system.queuedKeyBytes(), count);
}

// Runs `body` in a child process, so that signals, terminal ownership and
// the end of the process can be tested. The child reports failed checks
// back; what it writes to its standard output is captured.
struct ChildResult {
  // As waitpid gave it: take it apart with WIFEXITED, WEXITSTATUS, WIFSIGNALED and WTERMSIG.
  int status = 0;
  // One line for each failed check. Empty also when the child died before it reached its checks,
  // which is why many tests look at the status as well.
  std::string failures;
  std::string output;
};

// Stands in for gtest's expectations inside a child. It writes to the descriptor with no buffer
// between, because the child leaves by _exit or by a signal and neither flushes stdio.
class Checks {
 public:
  explicit Checks(int fd) : fd_(fd) {}
  void expect(bool condition, const std::string& what) const {
    if (condition) return;
    std::string line = what + "\n";
    [[maybe_unused]] ssize_t ignored = ::write(fd_, line.data(), line.size());
  }

 private:
  int fd_;
};

// The body runs on the child's copy of memory: what it changes in captured variables is lost to
// the parent, so results have to travel by the two pipes or the exit status. A body that simply
// returns ends with status 0.
ChildResult inChild(const std::function<void(const Checks&)>& body) {
  // Index 0 is the reading end, index 1 the writing end.
  int failures[2], output[2];
  if (pipe(failures) != 0 || pipe(output) != 0) ADD_FAILURE() << "pipe";
  pid_t child = fork();
  if (child == 0) {
    ::close(failures[0]);
    ::close(output[0]);
    // Replaces descriptor 1, which is also the default standardOutput of Terminals, so writes of
    // the system under test land in the pipe.
    dup2(output[1], STDOUT_FILENO);
    body(Checks(failures[1]));
    // _exit and not a return: returning would carry on with the remaining tests a second time in
    // the child, and exit() would flush stdio buffers copied from the parent.
    _exit(0);
  }
  ::close(failures[1]);
  ::close(output[1]);
  ChildResult result;
  // This read ends when the child and all that inherited the pipe have closed it; output is read
  // after that. A body must therefore keep its captured output within what a pipe holds, or the
  // child would block on writing while the parent waits here.
  result.failures = readAll(failures[0]);
  result.output = readAll(output[0]);
  ::close(failures[0]);
  ::close(output[0]);
  // Reaped after both pipes have ended. Waiting first could deadlock with a child that is blocked
  // on a full pipe.
  waitpid(child, &result.status, 0);
  return result;
}

// Makes the pty the controlling terminal of the calling (child) process,
// in its foreground.
void takeAsControllingTerminal(const Pty& pty) {
  // A new session starts without a controlling terminal, which TIOCSCTTY requires. setsid fails
  // for the leader of a process group; a freshly forked child is not one.
  setsid();
  // The caller leads the session now, so the terminal accepts it and makes its group the
  // foreground group.
  ioctl(pty.slave, TIOCSCTTY, 0);
}

// --- Files ----------------------------------------------------------------------

// The errors themselves are in the file system's contract suite.
TEST(PosixSystemFiles, ARefusedOpenLeaksNoDescriptor) {
  TempDirectory dir;
  dir.write("page.txt", "123");
  std::filesystem::create_directory(dir / "sub");
  PosixSystem system(PosixSystem::Terminals{});
  // Counted after the system is made, so that descriptors it keeps for itself belong to the
  // starting figure.
  int descriptorsBefore = openDescriptorCount();
  // In order: a missing file, a missing directory on the way, a plain file used as a directory,
  // and a directory in place of a file.
  for (const std::string& path :
       {dir / "missing.txt", dir / "nodir/page.txt", dir / "page.txt/x", dir / "sub"}) {
    EXPECT_NE(system.openForReading(path).error, HostError::kNone) << path;
  }
  // The missing file is left out here, because an open for appending creates it.
  for (const std::string& path : {dir / "nodir/page.txt", dir / "page.txt/x", dir / "sub"}) {
    EXPECT_NE(system.openForWriting(path, WriteMode::kAppend).error, HostError::kNone) << path;
  }
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore) << "a refused open leaked";
}

// flock and fcntl locks are separate kinds on Linux and do not see each other, so each has to be
// tried on its own.
TEST(PosixSystemFiles, AFileUnderAnotherProcesssExclusiveLockIsRefused) {
  TempDirectory dir;
  dir.write("page.txt", "123");
  // The lambdas below capture nothing and so convert to a plain function pointer.
  struct Lock {
    const char* kind;
    void (*take)(int fd);
  };
  const Lock locks[] = {
      {"flock", [](int fd) { flock(fd, LOCK_EX); }},
      {"fcntl", [](int fd) {
         // The keyword struct is needed, since a function of the same name hides the type. The
         // zeroed l_start and l_len cover the whole file: a length of 0 reaches to its end,
         // however far it grows.
         struct flock whole {};
         whole.l_type = F_WRLCK;
         whole.l_whence = SEEK_SET;
         fcntl(fd, F_SETLKW, &whole);
       }},
  };
  PosixSystem system(PosixSystem::Terminals{});
  for (const Lock& lock : locks) {
    // ready tells the test that the lock is held, release tells the holder to let go. Without the
    // first the open could run before the lock was taken.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    // The lock has to belong to another process: fcntl locks are held per process, and one's own
    // never conflict.
    pid_t holder = fork();
    if (holder == 0) {
      int fd = ::open((dir / "page.txt").c_str(), O_RDWR);
      lock.take(fd);
      char byte = 1;
      [[maybe_unused]] ssize_t ignored = ::write(ready[1], &byte, 1);
      // Blocks with the lock held until the test writes its byte; the exit that follows closes the
      // file and drops the lock.
      ignored = ::read(release[0], &byte, 1);
      _exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(system.openForReading(dir / "page.txt").error, HostError::kLocked) << lock.kind;
    ASSERT_EQ(::write(release[1], &byte, 1), 1);
    waitpid(holder, nullptr, 0);
    // The holder has been reaped by now, so its lock is certainly gone and this open cannot race
    // with the release.
    OpenOutcome free = system.openForReading(dir / "page.txt");
    EXPECT_EQ(free.error, HostError::kNone) << lock.kind << ": after the release";
    if (free.error == HostError::kNone) system.close(free.handle);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  }
}

// A directory deeper than PATH_MAX (made with mkdirat, as no whole path of
// it can be given to the kernel): every call on a path into it works, and
// a symbolic link on the way is followed as in a short path. (resolvedPath,
// for ports, is left to realpath's bound.)
TEST(PosixSystemFiles, PathsLongerThanPathMaxWork) {
  TempDirectory dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  std::string deep = dir / "link";
  // O_PATH gives a handle on the directory that serves as a starting point for mkdirat and openat
  // without opening it for reading.
  int at = ::open(deep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  // Under the 255 bytes that a single name may have on common Linux file systems, so only the
  // length of the whole path is unusual.
  const std::string component(200, 'd');
  // The start, /tmp/varnoke-system-XXXXXX/link, has 31 characters and each round adds 201. After
  // 24 rounds there are 4855, after 25 there are 5056 and the loop ends, well beyond the 4096 of
  // PATH_MAX.
  while (deep.size() < 5000) {
    ASSERT_EQ(mkdirat(at, component.c_str(), 0700), 0);
    int next = openat(at, component.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ::close(at);
    // One step down at a time, with the parent's descriptor closed, so the depth costs no
    // descriptors.
    at = next;
    deep += "/" + component;
  }
  ::close(at);
  ASSERT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));

  PosixSystem system(PosixSystem::Terminals{});
  const std::string file = deep + "/PAGE.TXT";
  EXPECT_EQ(system.entryKind(deep), EntryKind::kDirectory);
  EXPECT_EQ(system.entryKind(file), EntryKind::kMissing);
  // Two different errors: the last name missing in a directory that exists, and below it a
  // directory missing on the way.
  EXPECT_EQ(system.removeFile(file), HostError::kNotFound);
  EXPECT_EQ(system.removeFile(deep + "/nodir/PAGE.TXT"), HostError::kPathNotFound);
  OpenOutcome out = system.openForWriting(file, WriteMode::kAppend);
  ASSERT_EQ(out.error, HostError::kNone);
  EXPECT_EQ(system.write(out.handle, "42\r\n", 100ms), HostError::kNone);
  // Taken from the open handle, to be compared with the identity found by path: equal values show
  // that the long path leads to the file just written.
  std::optional<FileIdentity> written = system.identityOf(out.handle);
  system.close(out.handle);
  EXPECT_EQ(system.entryKind(file), EntryKind::kRegular);
  EXPECT_EQ(system.identityAt(file), written);
  EXPECT_EQ(system.listDirectory(deep), std::vector<std::string>{"PAGE.TXT"});
  // Looks on the real side for the directory that was made by way of the link.
  EXPECT_TRUE(std::filesystem::exists(dir / ("real/" + component))) << "the link followed";
  OpenOutcome in = system.openForReading(file);
  ASSERT_EQ(in.error, HostError::kNone);
  char buffer[8];
  // Four bytes, "42\r\n", although the buffer has room for eight: a regular file gives what it has
  // and does not wait for more.
  EXPECT_EQ(system.read(in.handle, buffer, sizeof buffer, 0ms).count, 4u);
  system.close(in.handle);
  EXPECT_EQ(system.removeFile(file), HostError::kNone);
  EXPECT_EQ(system.entryKind(file), EntryKind::kMissing);
}

TEST(PosixSystemFiles, AFifoWithoutAPartnerNeverHolds) {
  TempDirectory dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  PosixSystem system(PosixSystem::Terminals{});
  std::chrono::nanoseconds start = now();
  // A blocking open of a FIFO for reading would sleep until a writer came; this one has to succeed
  // at once.
  OpenOutcome in = system.openForReading(dir / "fifo");
  ASSERT_EQ(in.error, HostError::kNone);
  char byte;
  ReadOutcome got = system.read(in.handle, &byte, 1, 20ms);
  // With no writer a raw read reports end of file by a count of 0. What is expected here is a
  // time-out, the answer of a device that has nothing yet.
  EXPECT_EQ(got.count, 0u);
  EXPECT_EQ(got.error, HostError::kTimedOut);
  // Closed before the next step, since this handle would itself be the reader whose absence is
  // tested.
  system.close(in.handle);
  EXPECT_EQ(system.openForWriting(dir / "fifo", WriteMode::kAppend).error, HostError::kNoDevice)
      << "no reader";
  EXPECT_LT(now() - start, 500 * kMilli);
  EXPECT_EQ(system.entryKind(dir / "fifo"), EntryKind::kFifo);
}

// --- Serial lines -------------------------------------------------------------------

TEST(PosixSystemSerial, PreparedLineTakesTheBytesAndAStalledOneTimesOut) {
  Pty pty;
  termios settings{};
  tcgetattr(pty.slave, &settings);
  // Set to the opposite of what prepareSerialLine should leave, hang-up on close on and CLOCAL
  // off, so that the checks below see a change and not a lucky start.
  settings.c_cflag = (settings.c_cflag | HUPCL) & ~static_cast<tcflag_t>(CLOCAL);
  tcsetattr(pty.slave, TCSANOW, &settings);

  PosixSystem system(PosixSystem::Terminals{});
  OpenOutcome port = system.openForWriting(pty.path, WriteMode::kAppend);
  ASSERT_EQ(port.error, HostError::kNone);
  EXPECT_TRUE(system.isCharacterDevice(port.handle));
  system.prepareSerialLine(port.handle);
  // The settings belong to the terminal and not to a descriptor, so the test's own slave
  // descriptor shows what was done through the port's handle.
  tcgetattr(pty.slave, &settings);
  EXPECT_NE(settings.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(settings.c_cflag & HUPCL, 0u);

  EXPECT_EQ(system.write(port.handle, "ATH\r\n", 200ms), HostError::kNone);
  char answer[16];
  // Five bytes, as sent. With output processing and ONLCR in force the line feed would have gained
  // a second carriage return and made it six.
  EXPECT_EQ(::read(pty.master, answer, sizeof answer), 5);

  // Nobody reads the master: the line fills up and the write must give up.
  std::chrono::nanoseconds start = now();
  // One megabyte is far more than a pty buffers, so part of it is certain to remain unsent.
  EXPECT_EQ(system.write(port.handle, std::string(1 << 20, 'x'), 50ms), HostError::kTimedOut);
  // The result is not looked at; what matters is that draining a stalled line is bounded too and
  // stays inside the limit below.
  system.drainOutput(port.handle, 50ms);
  EXPECT_GE(now() - start, 50 * kMilli);
  EXPECT_LT(now() - start, 1000 * kMilli);
  EXPECT_EQ(system.close(port.handle), HostError::kNone);
}

TEST(PosixSystemSerial, RawModeOfADeviceIsPutBackAtClose) {
  Pty pty;
  termios cooked{};
  tcgetattr(pty.slave, &cooked);
  // Set explicitly, so that the end of the test has a definite state to compare with.
  cooked.c_lflag |= ICANON | ECHO;
  tcsetattr(pty.slave, TCSANOW, &cooked);

  PosixSystem system(PosixSystem::Terminals{});
  OpenOutcome device = system.openForReading(pty.path);
  ASSERT_EQ(device.error, HostError::kNone);
  EXPECT_EQ(system.setRawMode(device.handle), HostError::kNone);
  // Hides the function now() for the rest of this test.
  termios now{};
  tcgetattr(pty.slave, &now);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);
  // No line end follows: in canonical mode the byte would be held back until one came, so
  // receiving it proves the raw mode.
  pty.type("A");
  char byte = 0;
  ReadOutcome got = system.read(device.handle, &byte, 1, 1000ms);
  EXPECT_EQ(got.count, 1u) << "raw: a byte without a line end";
  EXPECT_EQ(byte, 'A');
  EXPECT_EQ(system.read(device.handle, &byte, 1, 20ms).error, HostError::kTimedOut);
  system.close(device.handle);
  // The slave is still open here and shows the terminal's settings after the device's own handle
  // has been closed.
  tcgetattr(pty.slave, &now);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

// --- Keyboard ----------------------------------------------------------------------

TEST(PosixSystemKeyboard, WaitFollowsTheBaselineRuleAndReadsNothing) {
  Pty pty;
  // One descriptor plays both parts, as an ordinary terminal does.
  PosixSystem system(PosixSystem::Terminals{pty.slave, pty.slave});
  pty.type("ab");
  awaitQueued(system, 2);

  std::chrono::nanoseconds start = now();
  std::chrono::nanoseconds cpuStart = cpuNanos();
  // Two bytes are queued and the baseline is 2, so nothing counts as new and the wait runs to its
  // deadline.
  EXPECT_EQ(system.waitForKey(2, start + 50 * kMilli), WaitOutcome::kDeadline)
      << "keys typed before the wait do not end it";
  EXPECT_GE(now() - start, 50 * kMilli);
  EXPECT_LT(now() - start, 500 * kMilli);
  // The bytes left in the queue can keep the descriptor readable all the time. A wait that merely
  // retried on readability would use close to 50 ms of processor time here.
  EXPECT_LT(cpuNanos() - cpuStart, 25 * kMilli) << "the wait slept, it did not spin";

  std::thread typist([&] {
    usleep(20'000);
    pty.type("c");
  });
  start = now();
  // The third byte lifts the queue above the baseline of 2. The 5 s deadline is there so that a
  // failure ends the test.
  EXPECT_EQ(system.waitForKey(2, start + 5000 * kMilli), WaitOutcome::kKey);
  typist.join();
  EXPECT_LT(now() - start, 1000 * kMilli);
  EXPECT_EQ(system.queuedKeyBytes(), 3) << "the key stays in the queue";

  system.discardTypedKeys();
  EXPECT_EQ(system.queuedKeyBytes(), 0);

  // A change of the terminal's modes wakes its readers as a key does: it
  // is no key, whether the queue is empty or holds keys from before.
  auto modesChangedDuring = [&](int baseline) {
    // Writes back the modes it has just read: the call alone wakes readers, though nothing
    // changes. At 20 ms it falls inside the 100 ms wait, so kDeadline means that the wait woke and
    // went back to sleep.
    std::thread changer([&] {
      usleep(20'000);
      termios modes{};
      tcgetattr(pty.slave, &modes);
      tcsetattr(pty.slave, TCSANOW, &modes);
    });
    WaitOutcome outcome = system.waitForKey(baseline, now() + 100 * kMilli);
    changer.join();
    return outcome;
  };
  EXPECT_EQ(modesChangedDuring(0), WaitOutcome::kDeadline);
  pty.type("d");
  awaitQueued(system, 1);
  EXPECT_EQ(modesChangedDuring(1), WaitOutcome::kDeadline);
  system.discardTypedKeys();
  // With the queue empty, a key that comes ends the wait.
  std::thread lateTypist([&] {
    usleep(20'000);
    pty.type("e");
  });
  EXPECT_EQ(system.waitForKey(0, now() + 5000 * kMilli), WaitOutcome::kKey);
  lateTypist.join();
  system.discardTypedKeys();

  // Closing the master hangs up the slave, as when a terminal window is closed.
  pty.closeMaster();
  start = now();
  // No deadline is given, so the loss of the keyboard has to end the wait by itself.
  EXPECT_EQ(system.waitForKey(0, std::nullopt), WaitOutcome::kKeyboardGone);
  EXPECT_LT(now() - start, 1000 * kMilli);
}

TEST(PosixSystemKeyboard, WithoutAKeyboardWaitsAreTimedOnly) {
  PosixSystem system(PosixSystem::Terminals{});
  // Without a keyboard and without a deadline nothing could end the wait, so it returns at once.
  // With a deadline, as in the next wait, it is a plain sleep.
  EXPECT_EQ(system.waitForKey(0, std::nullopt), WaitOutcome::kKeyboardGone);
  std::chrono::nanoseconds start = now();
  EXPECT_EQ(system.waitForKey(0, start + 20 * kMilli), WaitOutcome::kDeadline);
  system.sleepUntil(now() + 20 * kMilli);
  // 20 ms from the wait and 20 ms from the sleep, both measured from the same start.
  EXPECT_GE(now() - start, 40 * kMilli);
  EXPECT_FALSE(system.readOneKey());
}

TEST(PosixSystemKeyboard, OwnedTerminalRawModeWholeKeysAndEndBySignal) {
  Pty pty;
  termios cooked{};
  tcgetattr(pty.slave, &cooked);
  // These flags are switched on first, so that finding them off below shows the work of
  // enterRawMode.
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  cooked.c_iflag |= ICRNL;
  tcsetattr(pty.slave, TCSANOW, &cooked);

  ChildResult result = inChild([&](const Checks& check) {
    // Comes before the system is made and used: the modes and the input are left alone by a
    // process outside the terminal's foreground.
    takeAsControllingTerminal(pty);
    PosixSystem system(PosixSystem::Terminals{pty.slave, pty.slave});
    check.expect(tcgetpgrp(pty.slave) == getpgrp(), "owns its controlling terminal");
    system.enterRawMode();
    termios raw{};
    tcgetattr(pty.slave, &raw);
    check.expect((raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0, "raw local modes");
    check.expect((raw.c_iflag & (ICRNL | IXON)) == 0, "raw input modes");
    // A read returns as soon as one byte is there and no timer runs between bytes.
    check.expect(raw.c_cc[VMIN] == 1 && raw.c_cc[VTIME] == 0, "VMIN 1, VTIME 0");

    // Four bytes but two keys: the arrow is the sequence ESC [ A, followed by a plain x.
    pty.type("\x1b[Ax");
    check.expect(system.readOneKey(), "reads the arrow");
    awaitQueued(system, 1);
    // One byte is left, the x, so readOneKey took all three bytes of the arrow and nothing beyond
    // them.
    check.expect(system.queuedKeyBytes() == 1, "the arrow counted once");
    check.expect(system.readOneKey(), "reads the next key");
    // An escape byte may be a key or the start of a sequence. The reader can tell only by waiting
    // a moment for more, and the limit below keeps that moment short.
    pty.type("\x1b");
    std::chrono::nanoseconds start = now();
    check.expect(system.readOneKey(), "a lone escape is a key");
    check.expect(now() - start < 500 * kMilli, "after a short wait only");

    system.restoreTerminalModes();
    termios back{};
    tcgetattr(pty.slave, &back);
    check.expect((back.c_lflag & ICANON) != 0, "modes put back");
    // Raw again, so that endBySignal has something to put back.
    system.enterRawMode();
    system.endBySignal(SIGTERM);
  });
  EXPECT_EQ(result.failures, "");
  // The status has to show a death by SIGTERM and not an exit code, so that a shell or parent
  // learns the true cause.
  EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGTERM)
      << "status " << result.status;
  termios after{};
  tcgetattr(pty.slave, &after);
  EXPECT_NE(after.c_lflag & ICANON, 0u) << "the end by signal put the modes back";
}

TEST(PosixSystemKeyboard, ABackgroundProcessLeavesTheTerminalAlone) {
  Pty pty;
  ChildResult result = inChild([&](const Checks& check) {
    takeAsControllingTerminal(pty);
    pid_t background = fork();
    if (background == 0) {
      // A group of its own, which is not the terminal's foreground group.
      setpgid(0, 0);
      PosixSystem system(PosixSystem::Terminals{pty.slave, pty.slave});
      pty.type("x");
      awaitQueued(system, 1);
      // A read from the background would normally raise SIGTTIN and stop the process, so
      // readOneKey has to refuse before it touches the input.
      bool untouched = tcgetpgrp(pty.slave) != getpgrp() && !system.readOneKey();
      _exit(untouched ? 0 : 1);
    }
    int status = 0;
    // WUNTRACED makes a stop visible; without it this wait would never return for a process that
    // was stopped.
    waitpid(background, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
      // A stopped process has to be killed: it inherited the writing ends of inChild's pipes, and
      // while it lives the parent's reads do not end.
      kill(background, SIGKILL);
      waitpid(background, &status, 0);
      check.expect(false, "stopped by reading from the background");
    }
    check.expect(WIFEXITED(status) && WEXITSTATUS(status) == 0,
                 "a process outside the foreground group neither owns nor reads the terminal");
  });
  EXPECT_EQ(result.failures, "");
}

// --- Termination ---------------------------------------------------------------------

TEST(PosixSystemTermination, SignalsEndWaitsAndAreNoted) {
  Pty pty;
  ChildResult result = inChild([&](const Checks& check) {
    PosixSystem system(PosixSystem::Terminals{pty.slave, pty.slave});
    system.installSignalHandling();
    std::thread sender([] {
      usleep(20'000);
      // Sent to the process and not to a thread, as a terminal or another program would do it, so
      // either thread may be the one that takes it.
      kill(getpid(), SIGHUP);
    });
    std::chrono::nanoseconds start = now();
    WaitOutcome outcome = system.waitForKey(0, start + 5000 * kMilli);
    sender.join();
    check.expect(outcome == WaitOutcome::kTerminationRequest, "the wait ended by the signal");
    check.expect(now() - start < 1000 * kMilli, "at once");
    check.expect(system.pendingTerminationSignal() == SIGHUP, "SIGHUP noted");
    start = now();
    // The signal is already noted and asking for it did not clear it, so a five-second sleep has
    // to return at once.
    system.sleepUntil(start + 5000 * kMilli);
    check.expect(now() - start < 1000 * kMilli, "a noted request ends sleeps too");
    check.expect(system.waitForKey(0, std::nullopt) == WaitOutcome::kTerminationRequest,
                 "and every later wait");
    raise(SIGPIPE);  // ignored
    // Reaching status 3 also shows that SIGPIPE, which ends a process by default, did no harm.
    system.exitProcess(3);
  });
  EXPECT_EQ(result.failures, "");
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 3)
      << "status " << result.status;
}

TEST(PosixSystemTermination, FaultReportsWriteTheirTextAndExitWith255) {
  struct Case {
    const char* name;
    void (*fault)();
    const char* text;
  };
  // The signals are raised directly because a real integer division by zero is undefined behaviour
  // and the compiler need not produce a trap for it. Only the stack overflow is a real fault.
  const Case cases[] = {
      {"divide", [] { raise(SIGFPE); }, "Division by zero"},
#if !VARNOKE_UNDER_ASAN  // the sanitizer takes memory faults itself
      {"stack overflow",
       [] {
         // A local struct, since a lambda has no name by which to call itself.
         struct Recurse {
           static int deeper(int depth) {
             if (depth > 100'000'000) return 0;  // far beyond any stack
             // At least 1 KiB for each call, so a stack of 8 MiB is used up in fewer than 8192 of
             // them. volatile keeps the array from being optimised away. The handler cannot run on
             // the exhausted stack and needs one of its own.
             volatile char frame[1024];
             frame[0] = static_cast<char>(depth);
             // The addition after the call keeps this from being a tail call, which could become a
             // loop and never use up the stack.
             return deeper(depth + 1) + frame[0];
           }
         };
         Recurse::deeper(0);
       },
       "Out of stack space"},
#endif
      {"bus", [] { raise(SIGBUS); }, "Out of stack space"},
  };
  for (const Case& c : cases) {
    Pty pty;
    ChildResult result = inChild([&](const Checks&) {
      PosixSystem system(PosixSystem::Terminals{pty.slave, pty.slave});
      system.installFaultReports("Division by zero", "Out of stack space");
      c.fault();
    });
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 255)
        << c.name << ": status " << result.status;
    // The text goes to the standard output, here the pipe of inChild, while the display gets only
    // its reset.
    EXPECT_EQ(result.output, c.text) << c.name;
    char shown[64] = {};
    ssize_t count = ::read(pty.master, shown, sizeof shown);
    // Colours back to normal, then the cursor made visible. The max turns a failed read, -1, into
    // an empty string; as a length it would be enormous.
    EXPECT_EQ(std::string(shown, std::max<ssize_t>(count, 0)), "\x1b[0m\x1b[?25h") << c.name;
  }
}

// What the way out prepares takes the texts' place: its bytes for the
// standard output, then for the display. One too large for its room leaves
// the text in force; a display given up on gets one short try.
TEST(PosixSystemTermination, PreparedFaultReportsAreWrittenInPlaceOfTheTexts) {
  // A drawing as a screen program would leave it: line wrap off, row 11, the message, wrap on,
  // colours reset, row 13, cursor shown. It has to arrive byte for byte.
  const std::string drawing = "\x1b[?7l\x1b[11;1Hrun-time error R6003\x1b[?7h\x1b[0m\x1b[13;1H\x1b[?25h";
  const std::string tooLarge(64 * 1024, 'x');
  struct Case {
    const char* name;
    int signal;
    // The first member goes to the standard output, the second to the display. An empty first
    // member prints nothing, and the text given to installFaultReports does not come back in its
    // place.
    FaultReportBytes division;
    FaultReportBytes memory;
    bool displayGivenUp;
    std::string output;
    std::string shown;
  };
  // Where both reports are filled they differ, so a handler that picked the wrong one is noticed.
  // The case that is too large expects the installed text and the plain reset, with no part of the
  // oversized bytes.
  const Case cases[] = {
      {"division", SIGFPE, {"", drawing}, {"", "memory's"}, false, "", drawing},
      {"memory", SIGBUS, {"", drawing}, {"R6000", "memory's"}, false, "R6000", "memory's"},
      {"redirected", SIGFPE, {"R6003", "\x1b[0m"}, {}, false, "R6003", "\x1b[0m"},
      {"too large", SIGFPE, {"", tooLarge}, {}, false, "Division by zero", "\x1b[0m\x1b[?25h"},
      {"display given up", SIGFPE, {"R6003", drawing}, {}, true, "R6003", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    std::chrono::nanoseconds start = now();
    ChildResult result = inChild([&](const Checks&) {
      PosixSystem system(PosixSystem::Terminals{pty.slave, pty.slave});
      system.installFaultReports("Division by zero", "Out of stack space");
      if (c.displayGivenUp) {
        // Suspends output on the terminal, so a write to the slave makes no progress, as after
        // Ctrl+S.
        tcflow(pty.slave, TCOOFF);
        system.writeDisplay("x");  // given up after its two seconds
      }
      system.prepareFaultReports(c.division, c.memory);
      raise(c.signal);
    });
    std::chrono::nanoseconds took = now() - start;
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 255)
        << "status " << result.status;
    EXPECT_EQ(result.output, c.output);
    if (c.displayGivenUp) {
      // Two seconds go to the write that is given up, which leaves 1.5 s for the fork and the
      // report's own short try.
      EXPECT_LT(took, 3500 * kMilli) << "the given-up display held the report up";
      // The pty is not read in this case, as its output is still suspended.
      continue;
    }
    std::string shown;
    char bytes[256];
    pollfd ready{pty.master, POLLIN, 0};
    // The bytes may arrive in several pieces, so reading goes on until the expected length is
    // there. The limit of 2 s applies to each piece.
    while (shown.size() < c.shown.size() && ::poll(&ready, 1, 2000) > 0) {
      ssize_t count = ::read(pty.master, bytes, sizeof bytes);
      if (count <= 0) break;
      shown.append(bytes, static_cast<std::size_t>(count));
    }
    EXPECT_EQ(shown, c.shown);
  }
}

// --- Launch ---------------------------------------------------------------------------

TEST(PosixSystemLaunch, OutcomesOfStartingAProgram) {
  TempDirectory dir;
  dir.write("garbage", std::string("\x7f\x01\x02\x03", 4));
  // The file is executable by its mode but its contents are no known format, so the refusal has to
  // come from the attempt to run it and not from a permission check.
  chmod((dir / "garbage").c_str(), 0755);
  PosixSystem system(PosixSystem::Terminals{});
  struct Case {
    std::string program;
    LaunchOutcome outcome;
  };
  const Case cases[] = {
      // Missing programs, plain files and directories: the processes'
      // contract suite.
      {"/bin/true", LaunchOutcome::kRan},
      {"/bin/false", LaunchOutcome::kRan},  // its status is not looked at
      {dir / "garbage", LaunchOutcome::kNotExecutable},
  };
  auto ignore = [](std::string_view) {};
  // Attached and detached programs have to report the same outcomes.
  for (bool detached : {false, true}) {
    for (const Case& c : cases) {
      EXPECT_EQ(system.launch(LaunchRequest{c.program, {}, {}, true, {}, detached}, ignore).outcome,
                c.outcome)
          << c.program << (detached ? " detached" : "");
    }
  }
}

TEST(PosixSystemLaunch, CapturedOutputArgumentsAndEnvironment) {
  PosixSystem system(PosixSystem::Terminals{});
  // Taken once the system exists, so the difference at the end is due to the launches alone.
  int descriptorsBefore = openDescriptorCount();
  struct Case {
    LaunchRequest request;
    std::string output;
  };
  // The fields stand by position: program, arguments, environment entries, whether output is
  // captured, one left at its default, and whether the program is detached. The second case shows
  // that standard error joins the same capture in order; the third, that the given entries are the
  // whole environment and not an addition.
  const Case cases[] = {
      {{"/bin/echo", {"Echo", "ATH"}, {}, true, {}, false}, "Echo ATH\n"},
      {{"/bin/sh", {"-c", "echo out; echo err >&2"}, {}, true, {}, false}, "out\nerr\n"},
      {{"/usr/bin/env", {}, {"COMSPEC=/x", "B=2"}, true, {}, false}, "COMSPEC=/x\nB=2\n"},
      // A program left behind holds the pipe: the launch still returns.
      {{"/bin/sh", {"-c", "sleep 3 & echo left"}, {}, true, {}, false}, "left\n"},
      {{"/bin/sh", {"-c", "sleep 3 & echo left"}, {}, true, {}, true}, "left\n"},
  };
  for (const Case& c : cases) {
    std::string output;
    std::chrono::nanoseconds start = now();
    EXPECT_EQ(system.launch(c.request, [&](std::string_view bytes) { output += bytes; }).outcome,
              LaunchOutcome::kRan);
    EXPECT_EQ(output, c.output) << c.request.arguments.size();
    // Less than the 3 s of the sleep left behind, so the launch returned when the shell ended and
    // did not wait for the pipe to close.
    EXPECT_LT(now() - start, 2000 * kMilli);
  }
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore) << "a launch leaked a descriptor";
}

// While a command runs on a cooked terminal (signal keys on), the keys'
// signals come from the kernel to the whole foreground group: the command's
// business. The same signals sent with kill() are termination requests.
TEST(PosixSystemLaunch, TheOriginOfInterruptQuitAndSuspendDecides) {
  struct Case {
    const char* name;
    const char* script;
    const char* typed;  // on the terminal, 150 ms into the command
    int noted;          // the termination request noted, 0 for none
    const char* output;
  };
  const Case cases[] = {
      {"kill -INT", "kill -INT $PPID; echo went-on", "", SIGINT, "went-on\n"},
      {"kill -QUIT", "kill -QUIT $PPID; echo went-on", "", SIGQUIT, "went-on\n"},
      {"Ctrl+C typed", "sleep 0.6; echo not-interrupted", "\x03", 0, ""},
      {"Ctrl+\\ typed", "sleep 0.6; echo not-quit", "\x1c", 0, ""},
      {"Ctrl+Z typed", "sleep 0.4; echo completed", "\x1a", 0, "completed\n"},
  };
  for (const Case& c : cases) {
    Pty pty;
    termios cooked{};
    tcgetattr(pty.slave, &cooked);
    // With ISIG on, the bytes 0x03, 0x1c and 0x1a are turned into signals by the kernel and do not
    // arrive as input.
    cooked.c_lflag |= ISIG;
    tcsetattr(pty.slave, TCSANOW, &cooked);
    ChildResult result = inChild([&](const Checks& check) {
      takeAsControllingTerminal(pty);
      PosixSystem system(PosixSystem::Terminals{pty.slave, pty.slave});
      system.installSignalHandling();
      std::thread typist([&] {
        // 150 ms falls inside the commands' sleeps of 400 and 600 ms, so the key meets a running
        // command.
        usleep(150'000);
        if (*c.typed != 0) pty.type(c.typed);
      });
      LaunchRequest request;
      request.program = "/bin/sh";
      request.arguments = {"-c", c.script};
      request.captureOutput = true;
      std::string output;
      std::chrono::nanoseconds start = now();
      LaunchOutcome outcome =
          system.launch(request, [&](std::string_view bytes) { output += bytes; }).outcome;
      typist.join();
      check.expect(outcome == LaunchOutcome::kRan, "ran");
      check.expect(now() - start < 3000 * kMilli, "the launch ended");
      check.expect(output == c.output, "the command's output: " + output);
      check.expect(system.pendingTerminationSignal() == c.noted,
                   "noted " + std::to_string(system.pendingTerminationSignal()));
    });
    EXPECT_EQ(result.failures, "") << c.name;
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
        << c.name << ": status " << result.status;
  }
}

// Runs `script` by /bin/sh and gives its captured output.
std::string outputOf(PosixSystem& system, const std::string& script, bool detached) {
  LaunchRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", script};
  request.captureOutput = true;
  request.detachFromTerminal = detached;
  std::string output;
  EXPECT_EQ(system.launch(request, [&](std::string_view bytes) { output += bytes; }).outcome,
            LaunchOutcome::kRan);
  return output;
}

TEST(PosixSystemLaunch, EveryCommandHasItsOwnGroupAndADetachedOneOutlivesTheHangUp) {
  ChildResult result = inChild([](const Checks& check) {
    // A group apart from the test runner, so that the kill(0, SIGHUP) below reaches this child and
    // not the whole test run.
    setpgid(0, 0);
    PosixSystem system(PosixSystem::Terminals{});
    system.installSignalHandling();
    // Field 5 of /proc/PID/stat is the process group, and $$ is the shell's own pid. The shell
    // then sends itself SIGHUP: an attached one dies before its last echo, a detached one goes on
    // to print "alive".
    const std::string script = "echo $(cut -d' ' -f5 /proc/$$/stat) $$; kill -HUP $$; echo alive";
    for (bool detached : {false, true}) {
      std::string output = outputOf(system, script, detached);
      long group = 0, pid = 0;
      std::sscanf(output.c_str(), "%ld %ld", &group, &pid);
      std::string name = detached ? "detached: " : "attached: ";
      // A group of its own, so that a bound can end the whole command.
      check.expect(group == pid && group != getpgrp(), name + "group " + output);
      check.expect((output.find("alive") != std::string::npos) == detached,
                   name + "SIGHUP " + output);
    }
    // The hang-up of the terminal reaches our whole group, twice.
    std::thread hangUps([] {
      // Both signals, at about 50 and 100 ms, fall inside the command's 300 ms sleep.
      usleep(50'000);
      kill(0, SIGHUP);
      usleep(50'000);
      kill(0, SIGHUP);
    });
    std::string output = outputOf(system, "sleep 0.3; echo survived", true);
    hangUps.join();
    check.expect(output == "survived\n", "the detached command went on: " + output);
    check.expect(system.pendingTerminationSignal() == SIGHUP, "the hang-up is noted");
  });
  EXPECT_EQ(result.failures, "");
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
      << "status " << result.status;
}

// Started under nohup or by a background shell: what the caller set to be
// ignored stays ignored, here and in the commands; SIGTERM is a request
// whatever it found.
TEST(PosixSystemSignals, SignalsIgnoredByTheCallerStayIgnored) {
  ChildResult result = inChild([](const Checks& check) {
    setpgid(0, 0);
    // Set before the system is made and the handlers are installed, as a caller such as nohup
    // would leave them: an ignored signal stays ignored across exec.
    signal(SIGHUP, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    PosixSystem system(PosixSystem::Terminals{});
    system.installSignalHandling();
    // A signal a process sends to itself is delivered before kill returns when it has one thread
    // and the signal is not blocked, so the check can follow without a wait.
    kill(getpid(), SIGHUP);
    kill(getpid(), SIGQUIT);
    check.expect(system.pendingTerminationSignal() == 0, "SIGHUP and SIGQUIT stay ignored");
    // The command's own mask of ignored signals: SIGHUP (bit 0) and SIGQUIT
    // (bit 2) ignored, SIGINT (bit 1) and SIGTERM (bit 14) not.
    std::string output =
        outputOf(system, "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status", false);
    unsigned long long ignored = std::strtoull(output.c_str(), nullptr, 16);
    // Signal n has bit n-1. The mask 0x7 looks at signals 1 to 3, and 0x5 is binary 101: SIGHUP
    // and SIGQUIT set, SIGINT clear.
    check.expect((ignored & 0x7) == 0x5 && (ignored & (1u << 14)) == 0,
                 "the command's ignored signals: " + output);
    kill(getpid(), SIGTERM);
    check.expect(system.pendingTerminationSignal() == SIGTERM, "SIGTERM is a request");
  });
  EXPECT_EQ(result.failures, "");
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
      << "status " << result.status;
}

// --- The watched device ---------------------------------------------------------------

// A watched pseudo-terminal: the test writes on the master, the system
// watches a descriptor of the port side of its own.
struct WatchedPort {
  Pty pty;
  // Members are initialised in the order they are declared, so pty has to stay above port, which
  // uses its path. O_NOCTTY keeps the device from becoming a controlling terminal.
  int port = ::open(pty.path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ~WatchedPort() { ::close(port); }
};

TEST(PosixSystemWatch, WatchedBytesWakeAPauseOnceAndTheOtherWaitsKeepThem) {
  Pty keyboard;
  // Declared before the system, so it is destroyed after it: the port stays open for as long as it
  // is watched.
  WatchedPort modem;
  PosixSystem system(PosixSystem::Terminals{keyboard.slave, keyboard.slave});
  system.watchInput(modem.port);

  std::thread answer([&] {
    usleep(20'000);
    modem.pty.type("OK\r\n");
  });
  std::chrono::nanoseconds start = now();
  EXPECT_EQ(system.waitForKey(0, start + 2000 * kMilli), WaitOutcome::kWatchedInput);
  answer.join();
  EXPECT_LT(now() - start, 500 * kMilli);
  EXPECT_EQ(system.takeWatchedInput(), "OK\r\n");
  // The bytes were reported once and have been taken, so a second wait has nothing to wake for.
  EXPECT_EQ(system.waitForKey(0, now() + 50 * kMilli), WaitOutcome::kDeadline)
      << "bytes already taken do not wake the wait again";

  // A sleep takes the bytes in and goes on to its deadline.
  std::thread busy([&] {
    usleep(20'000);
    modem.pty.type("BUSY\r\n");
  });
  start = now();
  // Bytes arrive at about 20 ms and the sleep still lasts its full 150 ms. They are kept for
  // takeWatchedInput and do not cut the sleep short.
  system.sleepUntil(start + 150 * kMilli);
  busy.join();
  EXPECT_GE(now() - start, 150 * kMilli);
  EXPECT_EQ(system.takeWatchedInput(), "BUSY\r\n");

  // A key still ends a pause that a flood keeps waking.
  // The flood writes without waiting: the port's queue fills when the
  // system takes a bounded amount per wake-up.
  std::atomic<bool> flooding{true};
  // With O_NONBLOCK a write to a full port fails at once. A blocked one could keep the thread from
  // seeing that flooding is over, and the join below would hang.
  fcntl(modem.pty.master, F_SETFL, O_NONBLOCK);
  std::thread flood([&] {
    const std::string noise(512, 'n');
    while (flooding) {
      [[maybe_unused]] ssize_t written = ::write(modem.pty.master, noise.data(), noise.size());
      usleep(200);
    }
  });
  std::thread typist([&] {
    usleep(50'000);
    keyboard.type("k");
  });
  start = now();
  WaitOutcome outcome = WaitOutcome::kWatchedInput;
  int wakes = 0;
  while (outcome == WaitOutcome::kWatchedInput) {
    // The deadline is the same in every round, so the loop ends after 2 s at the latest even if
    // the key is never noticed.
    outcome = system.waitForKey(0, start + 2000 * kMilli);
    ++wakes;
  }
  typist.join();
  flooding = false;
  flood.join();
  EXPECT_EQ(outcome, WaitOutcome::kKey);
  EXPECT_LT(now() - start, 500 * kMilli);
  EXPECT_GE(wakes, 1);
  // After a take-in the device rests for 200 ms, which allows about five wakes a second. With the
  // key at 50 ms one or two are to be expected; a wait without the rest could wake at every write.
  EXPECT_LE(wakes, 10) << "the flood woke the pause without bound";
  EXPECT_LE(system.takeWatchedInput().size(), kWatchedInputCapacity);

  // A device that hangs up leaves the watch instead of waking it for ever.
  modem.pty.closeMaster();
  std::chrono::nanoseconds cpuStart = cpuNanos();
  start = now();
  // The k typed above is still in the queue, so the baseline is 1; with 0 it would end the wait as
  // a new key.
  outcome = system.waitForKey(1, start + 100 * kMilli);
  while (outcome == WaitOutcome::kWatchedInput) outcome = system.waitForKey(1, start + 100 * kMilli);
  EXPECT_EQ(outcome, WaitOutcome::kDeadline);
  EXPECT_LT(cpuNanos() - cpuStart, 20 * kMilli) << "spun on the hung-up device";
}

TEST(PosixSystemWatch, KeepsTheNewestBytesUpToItsCapacity) {
  WatchedPort modem;
  PosixSystem system(PosixSystem::Terminals{});
  system.watchInput(modem.port);
  std::string sent;
  // Numbered lines make one stretch of the text differ from another, so the comparison at the end
  // shows which part was kept. Three times the capacity makes sure that something has to be
  // dropped.
  for (int line = 0; sent.size() < 3 * kWatchedInputCapacity; ++line) {
    sent += "NOISE " + std::to_string(line) + "\r\n";
  }
  std::atomic<bool> written{false};
  std::thread writer([&] {
    // Written from a thread of its own, because the write can block when the port is full until
    // the system takes bytes out.
    modem.pty.type(sent);
    written = true;
  });
  // Without a keyboard a timed wait still hears the device.
  EXPECT_EQ(system.waitForKey(0, now() + 2000 * kMilli), WaitOutcome::kWatchedInput);
  // Sleeps take the rest in, a bounded amount per wake-up, until the port
  // has nothing left.
  for (int i = 0; i < 100; ++i) {
    // Longer than the device's rest of 200 ms, so each sleep spans the end of one rest. A hundred
    // rounds bound the loop at about 25 s.
    system.sleepUntil(now() + 250 * kMilli);
    int queued = 0;
    ioctl(modem.port, FIONREAD, &queued);
    // Both conditions are needed: an empty port before the writer has finished is only a gap
    // between two writes.
    if (written && queued == 0) break;
  }
  writer.join();
  std::string taken = system.takeWatchedInput();
  // The exact size is asserted first, so that the comparison below is made on a full buffer.
  ASSERT_EQ(taken.size(), kWatchedInputCapacity);
  EXPECT_EQ(taken, sent.substr(sent.size() - kWatchedInputCapacity)) << "the oldest are dropped";
}

TEST(PosixSystemWatch, ALaunchTakesTheWatchedDeviceInWhileItWaits) {
  WatchedPort modem;
  PosixSystem system(PosixSystem::Terminals{});
  system.watchInput(modem.port);
  std::thread answer([&] {
    usleep(50'000);
    modem.pty.type("NO CARRIER\r\n");
  });
  // The device speaks at about 50 ms, during the command's 200 ms. Its bytes have to be there when
  // the launch returns, with no further wait in between.
  EXPECT_EQ(outputOf(system, "sleep 0.2; echo done", false), "done\n");
  answer.join();
  EXPECT_EQ(system.takeWatchedInput(), "NO CARRIER\r\n");
}

// --- Redraws and job control ----------------------------------------------------------

TEST(PosixSystemJobControl, AResizeWakesTheWaitOnceForARedraw) {
  Pty pty;
  ChildResult result = inChild([&](const Checks& check) {
    // The kernel sends SIGWINCH to the foreground group of the terminal, so the child has to be in
    // it.
    takeAsControllingTerminal(pty);
    PosixSystem system(PosixSystem::Terminals{pty.slave, pty.slave});
    system.installSignalHandling();
    std::thread resizer([&] {
      usleep(20'000);
      // Rows come first, then columns: 30 by 100.
      winsize size{30, 100, 0, 0};
      ioctl(pty.master, TIOCSWINSZ, &size);
    });
    std::chrono::nanoseconds start = now();
    WaitOutcome outcome = system.waitForKey(0, start + 2000 * kMilli);
    resizer.join();
    check.expect(outcome == WaitOutcome::kRedraw, "the resize woke the wait");
    check.expect(now() - start < 100 * kMilli, "at once");
    // Ending the wait with kRedraw does not use the notice up; takeDisplayResized does, and the
    // next wait then runs to its deadline.
    check.expect(system.takeDisplayResized(), "and is still there for takeDisplayResized");
    check.expect(system.waitForKey(0, now() + 50 * kMilli) == WaitOutcome::kDeadline,
                 "once only");
    // During a command the launch calls onRedraw.
    int redraws = 0;
    LaunchRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", "sleep 0.2"};
    request.onRedraw = [&] { ++redraws; };
    std::thread again([&] {
      usleep(50'000);
      // Has to differ from the 30 by 100 set above: the kernel sends no signal when the size stays
      // the same.
      winsize size{25, 80, 0, 0};
      ioctl(pty.master, TIOCSWINSZ, &size);
    });
    system.launch(request, [](std::string_view) {});
    again.join();
    check.expect(redraws == 1, "onRedraw during the command: " + std::to_string(redraws));
  });
  EXPECT_EQ(result.failures, "");
}

// A program stopped from outside puts the terminal back and shows the
// cursor; continued in the foreground it takes the raw mode back and asks
// for a redraw; continued in the background it touches nothing.
TEST(PosixSystemJobControl, AStopPutsTheTerminalBackAndAContinueTakesItAgain) {
  // The same stop in both rounds; what differs is who owns the terminal when the job is continued.
  for (bool foreground : {true, false}) {
    SCOPED_TRACE(foreground ? "fg" : "bg");
    Pty pty;
    termios cooked{};
    tcgetattr(pty.slave, &cooked);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    tcsetattr(pty.slave, TCSANOW, &cooked);
    ChildResult result = inChild([&](const Checks& check) {
      takeAsControllingTerminal(pty);
      signal(SIGTTOU, SIG_IGN);  // this shell's own tcsetpgrp from the background
      int ready[2];
      if (pipe(ready) != 0) return;
      pid_t job = fork();
      if (job == 0) {
        // Done here and again by the parent. Whichever runs first, the group exists before either
        // relies on it.
        setpgid(0, 0);
        signal(SIGTTOU, SIG_DFL);  // as in a shell's job
        PosixSystem system(PosixSystem::Terminals{pty.slave, pty.slave});
        system.installSignalHandling();
        while (tcgetpgrp(pty.slave) != getpgrp()) usleep(1000);
        // Waits for the foreground above, since the raw mode is not taken from the background.
        system.enterRawMode();
        [[maybe_unused]] ssize_t ignored = ::write(ready[1], "r", 1);
        // A fixed point in time, so the period spent stopped counts towards the 1500 ms.
        std::chrono::nanoseconds deadline = now() + 1500 * kMilli;
        WaitOutcome outcome = system.waitForKey(0, deadline);
        termios modes{};
        tcgetattr(pty.slave, &modes);
        bool raw = (modes.c_lflag & ICANON) == 0;
        int code = 0;
        // Exit code 1 means that no redraw or no raw mode followed a continue in the foreground, 2
        // that a continue in the background ended the wait before its deadline.
        if (foreground && (outcome != WaitOutcome::kRedraw || !raw)) code = 1;
        if (!foreground && outcome != WaitOutcome::kDeadline) code = 2;
        system.restoreTerminalModes();  // the way out
        _exit(code);
      }
      setpgid(job, job);
      tcsetpgrp(pty.slave, job);
      char byte;
      check.expect(::read(ready[0], &byte, 1) == 1, "the job is ready");
      // Gives the job time to get from its ready byte into waitForKey, so the stop meets it in the
      // wait.
      usleep(20'000);
      kill(job, SIGTSTP);
      int status = 0;
      // Returns at the stop, so the settings read next are those that the job left for the shell.
      waitpid(job, &status, WUNTRACED);
      check.expect(WIFSTOPPED(status), "stopped");
      termios stopped{};
      tcgetattr(pty.slave, &stopped);
      check.expect((stopped.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG),
                   "the modes are put back while it is stopped");
      // The terminal changes hands before SIGCONT, because the job judges by its foreground state
      // when it is continued.
      tcsetpgrp(pty.slave, foreground ? job : getpgrp());
      termios shells = stopped;
      // Also a marker: with ECHO off these modes differ from those the job put back, so any later
      // change by a background job shows in the comparison at the end.
      shells.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // the shell's own modes
      tcsetattr(pty.slave, TCSANOW, &shells);
      kill(job, SIGCONT);
      // WUNTRACED again, so a job that is stopped a second time, for instance for touching the
      // terminal from the background, is reported and does not hang the test.
      waitpid(job, &status, WUNTRACED);
      check.expect(WIFEXITED(status), "ended, not stopped again");
      check.expect(WIFEXITED(status) && WEXITSTATUS(status) == 0,
                   "the job's own checks: " + std::to_string(WEXITSTATUS(status)));
      if (WIFSTOPPED(status)) {
        // Left alive it would hold inChild's pipes open and the parent would read for ever.
        kill(job, SIGKILL);
        waitpid(job, &status, 0);
      }
      termios after{};
      tcgetattr(pty.slave, &after);
      if (!foreground) {
        check.expect(after.c_lflag == shells.c_lflag, "the foreground's modes were left alone");
      }
    });
    EXPECT_EQ(result.failures, "");
    std::string shown;
    char bytes[256];
    pollfd ready{pty.master, POLLIN, 0};
    while (::poll(&ready, 1, 0) > 0) {
      ssize_t count = ::read(pty.master, bytes, sizeof bytes);
      if (count <= 0) break;
      shown.append(bytes, static_cast<std::size_t>(count));
    }
    // Searched for and not compared whole, since other output may surround the sequence.
    EXPECT_NE(shown.find("\x1b[0m\x1b[?25h"), std::string::npos) << "colours and cursor reset";
  }
}

// --- Discovery --------------------------------------------------------------------------

TEST(PosixSystemDiscovery, TheTerminalIsFoundWhereverItIs) {
  Pty pty;
  struct Case {
    const char* name;
    bool inputOnTerminal;
    bool outputOnTerminal;
    bool controlling;
    bool keyboard;
    bool display;
  };
  // In the third case neither standard stream is a terminal, and both keyboard and display have to
  // be found through /dev/tty. The last case has no controlling terminal, so that way is closed as
  // well.
  const Case cases[] = {
      {"both on the terminal", true, true, true, true, true},
      {"output redirected", true, false, true, true, true},
      {"both redirected", false, false, true, true, true},
      {"no terminal at all", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    ChildResult result = inChild([&](const Checks& check) {
      if (c.controlling) {
        takeAsControllingTerminal(pty);
      } else {
        // A new session has no controlling terminal, so /dev/tty cannot be opened even when the
        // tests were started from a terminal.
        setsid();
      }
      int devNull = ::open("/dev/null", O_RDWR);
      dup2(c.inputOnTerminal ? pty.slave : devNull, STDIN_FILENO);
      // Otherwise descriptor 1 stays the pipe of inChild, which is no terminal and so serves as
      // the redirected output.
      if (c.outputOnTerminal) dup2(pty.slave, STDOUT_FILENO);
      // Made after the descriptors are in place, because this constructor looks at them to find
      // the terminals.
      PosixSystem system;
      if (c.keyboard) pty.type("k");
      // The key was typed before the wait but the baseline is 0, so it counts as new. Without a
      // keyboard the missing deadline makes the wait return at once.
      WaitOutcome typed = system.waitForKey(0, std::nullopt);
      check.expect(typed == (c.keyboard ? WaitOutcome::kKey : WaitOutcome::kKeyboardGone),
                   "keyboard");
      system.discardTypedKeys();
      check.expect(system.hasDisplay() == c.display, "display");
      check.expect(system.standardOutputIsConsole() == c.outputOnTerminal, "stdout console");
      check.expect(system.standardInputIsConsole() == c.inputOnTerminal, "stdin console");
      // Without a display this has to do nothing; the parent then finds the pty empty.
      system.writeDisplay("D");
      check.expect(system.waitForKey(0, now() + 10 * kMilli) == WaitOutcome::kDeadline,
                   "a timed wait ends at its deadline");
    });
    EXPECT_EQ(result.failures, "") << c.name;
    char shown[8] = {};
    pollfd ready{pty.master, POLLIN, 0};
    // Polled with no waiting, since in the case without a display a read would block. Reading the
    // D also leaves the shared pty empty for the next case.
    ssize_t count = ::poll(&ready, 1, 0) > 0 ? ::read(pty.master, shown, sizeof shown) : 0;
    EXPECT_EQ(std::string(shown, std::max<ssize_t>(count, 0)), c.display ? "D" : "") << c.name;
  }
}

TEST(PosixSystemDiscovery, ProgramDirectoryHoldsTheRunningProgram) {
  PosixSystem system(PosixSystem::Terminals{});
  // Ties the test to the name of its own executable: renaming the test program means changing it
  // here.
  EXPECT_EQ(system.entryKind(system.programDirectory() + "/varnoke_tests"), EntryKind::kRegular);
  // Set after the system was made, so environment() has to look at the present state and not at a
  // copy from the start.
  setenv("VARNOKE_SYSTEM_TEST", "on", 1);
  auto entries = system.environment();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "VARNOKE_SYSTEM_TEST=on"), entries.end());
}

}  // namespace
}  // namespace varnoke
