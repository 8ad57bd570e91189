// The environments of the contract suites: each gives a System and the
// means to set up, in that system's own world, what a contract test needs
// (a scratch directory with files, devices, another process, a program to
// launch) and to look at what came out. One test body then runs against
// the real system and against the in-memory one alike:
//
//   template <typename Environment> class SomeContract : public testing::Test {...};
//   TYPED_TEST_SUITE(SomeContract, contract::Environments, contract::EnvironmentName);
//
// Only the environments name an implementation.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/system/fake_system.h"
#include "services/system/raw_pty.h"
#include "services/system/posix_system.h"

namespace varnoke::contract {

// A line as the system log received it.
struct LoggedLine {
  LogPriority priority = LogPriority::kInfo;
  std::string message;
  bool operator==(const LoggedLine&) const = default;
};

// How long an environment waits for output that the system under test has
// sent (a pseudo-terminal or a pipe hands bytes on at once; the bound only
// keeps a broken test from hanging).
inline constexpr int kOutputWaitMillis = 2000;

namespace detail {

using Pty = testing::RawPty;

// Reads from fd until `count` bytes came or the wait's bound passed.
inline std::string readUpTo(int fd, std::size_t count) {
  std::string bytes;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOutputWaitMillis);
  while (bytes.size() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// What the descriptor has now, without waiting.
inline std::string readWaiting(int fd) {
  std::string bytes;
  pollfd ready{fd, POLLIN, 0};
  while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
    char buffer[4096];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// Another process that holds something until the environment ends: it runs
// `take` and then waits for its release.
class Holder {
 public:
  template <typename Take>
  explicit Holder(Take take) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      char byte = take() ? 1 : 0;
      [[maybe_unused]] ssize_t ignored = ::write(ready[1], &byte, 1);
      ignored = ::read(release[0], &byte, 1);
      _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1 || byte != 1) ADD_FAILURE() << "the holder took nothing";
    ::close(ready[0]);
  }
  ~Holder() {
    ::close(release_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  int pid() const { return static_cast<int>(pid_); }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

}  // namespace detail

// The real system, with a temporary directory of the host as its scratch
// area, pseudo-terminals as its devices and console, a pipe as its standard
// output and a socket of its own as the system log.
class PosixEnvironment {
 public:
  static constexpr const char* kName = "Posix";

  PosixEnvironment() {
    char name[] = "/tmp/varnoke-contract-XXXXXX";
    base_ = mkdtemp(name);
    scratch_ = base_ + "/files";
    std::filesystem::create_directory(scratch_);
    if (pipe2(output_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    PosixSystem::Terminals terminals;
    terminals.keyboard = console_.slave;
    terminals.display = console_.slave;
    terminals.standardOutput = output_[1];
    system_ = std::make_unique<PosixSystem>(terminals);
    logSocket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string log = base_ + "/log";
    log.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(logSocket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "bind the log socket";
    }
    system_->setSystemLogSocket(log);
  }
  ~PosixEnvironment() {
    if (!left_.empty() && ::chdir(left_.c_str()) != 0) ADD_FAILURE() << "chdir back";
    system_.reset();
    holders_.clear();
    for (int release : releases_) ::close(release);
    for (pid_t child : unreaped_) waitpid(child, nullptr, 0);
    ::close(logSocket_);
    ::close(output_[0]);
    ::close(output_[1]);
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  System& system() { return *system_; }

  // --- The scratch directory ---------------------------------------------

  std::string path(const std::string& name) const { return scratch_ + "/" + name; }
  // Makes the scratch directory the current directory (until the
  // environment ends).
  void enterScratch() {
    left_ = std::filesystem::current_path().string();
    if (::chdir(scratch_.c_str()) != 0) ADD_FAILURE() << "chdir";
  }
  void makeFile(const std::string& name, std::string_view bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  void makeDirectory(const std::string& name) { std::filesystem::create_directories(path(name)); }
  // A symbolic link at name to the full path target (which may be missing).
  void makeSymbolicLink(const std::string& name, const std::string& target) {
    std::filesystem::create_symlink(target, path(name));
  }
  std::optional<std::string> contents(const std::string& name) const {
    std::ifstream file(path(name), std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // Whether mode bits refuse this process at all (not as root).
  static bool refusesAccess() { return geteuid() != 0; }
  void makeUnreadable(const std::string& name) { ::chmod(path(name).c_str(), 0); }
  // Another process holds the file under an exclusive lock (flock) from
  // now until the environment ends.
  void holdExclusiveLock(const std::string& name) {
    std::string file = path(name);
    holders_.push_back(std::make_unique<detail::Holder>([file] {
      int fd = ::open(file.c_str(), O_RDWR);
      return fd >= 0 && flock(fd, LOCK_EX) == 0;
    }));
  }

  // --- Devices --------------------------------------------------------------

  // A character device whose reads deliver `input`, then nothing (a read
  // waits out its timeout).
  std::string makeDevice(std::string_view input) {
    detail::Pty& pty = newPty();
    if (!input.empty() && ::write(pty.master, input.data(), input.size()) !=
                              static_cast<ssize_t>(input.size())) {
      ADD_FAILURE() << "write the device's input";
    }
    return pty.path;
  }
  // A terminal device that is not the console (a serial line), quiet.
  std::string makeTerminal() { return newPty().path; }
  // The program's own console terminal.
  std::string consolePath() const { return console_.path; }
  // A character device that is not a terminal.
  std::string nullDevice() const { return "/dev/null"; }
  // The first `count` bytes written to a device of makeDevice or
  // makeTerminal (fewer when no more came).
  std::string deviceOutput(const std::string& device, std::size_t count) {
    for (auto& pty : ptys_) {
      if (pty->path == device) return detail::readUpTo(pty->master, count);
    }
    ADD_FAILURE() << "not a device of the environment: " << device;
    return {};
  }
  // The far end of a device of makeTerminal sends bytes now.
  void deviceSends(const std::string& device, std::string_view bytes) {
    for (auto& pty : ptys_) {
      if (pty->path != device) continue;
      if (::write(pty->master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ADD_FAILURE() << "send";
      }
      return;
    }
    ADD_FAILURE() << "not a device of the environment: " << device;
  }
  // Another process locks the device as the program does; gives its id.
  int lockDeviceElsewhere(const std::string& device) {
    holders_.push_back(std::make_unique<detail::Holder>([this, device] {
      closeFarEnds();
      PosixSystem other(PosixSystem::Terminals{});
      OpenOutcome opened = other.openForReading(device);
      // The handle stays open until the holder ends.
      return opened.error == HostError::kNone && other.lockDevice(opened.handle) == HostError::kNone;
    }));
    return holders_.back()->pid();
  }
  // Another process has the device open, without a lock (as cat reading
  // it); gives its id.
  int openDeviceElsewhere(const std::string& device) {
    holders_.push_back(std::make_unique<detail::Holder>([this, device] {
      closeFarEnds();
      return ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK) >= 0;
    }));
    return holders_.back()->pid();
  }
  // In a holder: the far ends of the devices are the environment's, not
  // the holder's (a process with both sides of a pseudo-terminal open is
  // its far end).
  void closeFarEnds() {
    for (auto& pty : ptys_) ::close(pty->master);
    ::close(console_.master);
  }

  // --- Processes ------------------------------------------------------------

  // The id of a process that has ended.
  static int endedProcessId() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return static_cast<int>(child);
  }
  // The id of a process whose every thread has ended and that nobody has
  // reaped yet (reaped when the environment ends).
  int makeZombie() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    unreaped_.push_back(child);
    awaitMainThreadEnded(child);
    return static_cast<int>(child);
  }
  // The id of a process whose main thread has ended while another thread
  // runs on (until the environment ends).
  int makeProcessWithEndedMainThread() {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) ADD_FAILURE() << "pipe";
    pid_t child = fork();
    if (child == 0) {
      static int releaseFd = -1;
      releaseFd = release[0];
      ::close(ready[0]);
      ::close(release[1]);
      pthread_t worker;
      if (pthread_create(
              &worker, nullptr,
              [](void*) -> void* {
                char byte;
                [[maybe_unused]] ssize_t ignored = ::read(releaseFd, &byte, 1);
                _exit(0);
              },
              nullptr) != 0) {
        _exit(1);
      }
      ::close(ready[1]);  // the worker runs: the parent's read ends
      // The main thread alone ends, without the unwinding of pthread_exit,
      // which the test's own frames on this stack would catch.
      ::syscall(SYS_exit, 0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    releases_.push_back(release[1]);
    unreaped_.push_back(child);
    char byte;
    [[maybe_unused]] ssize_t ignored = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    awaitMainThreadEnded(child);
    return static_cast<int>(child);
  }
  // A FIFO at path(name).
  void makeFifo(const std::string& name) { ::mkfifo(path(name).c_str(), 0644); }
  // Puts a program at path(name) that writes `output` and then ends as
  // `end` says. `output` holds no single quote.
  void makeProgram(const std::string& name, const std::string& output, ProgramEnd end) {
    std::string ending = end.signal != 0 ? "kill -" + std::to_string(end.signal) + " $$\n"
                                         : "exit " + std::to_string(end.exitCode) + "\n";
    makeFile(name, "#!/bin/sh\nprintf '%s' '" + output + "'\n" + ending);
    ::chmod(path(name).c_str(), 0755);
  }

  // --- Terminal ---------------------------------------------------------------

  // Puts bytes into the keyboard's input queue and waits until they are there.
  void typeKeys(std::string_view bytes) {
    int before = 0;
    ioctl(console_.slave, FIONREAD, &before);
    if (::write(console_.master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      ADD_FAILURE() << "type";
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOutputWaitMillis);
    int queued = 0;
    while (ioctl(console_.slave, FIONREAD, &queued) == 0 &&
           queued < before + static_cast<int>(bytes.size()) &&
           std::chrono::steady_clock::now() < deadline) {
      ::usleep(1000);
    }
  }
  void setDisplaySize(int rows, int columns) {
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    ioctl(console_.master, TIOCSWINSZ, &size);
  }
  // The first `count` bytes drawn on the display (fewer when no more came).
  std::string displayed(std::size_t count) { return detail::readUpTo(console_.master, count); }
  // The display takes nothing (its output stopped, as by XOFF), or takes
  // bytes again.
  void stallDisplay() { tcflow(console_.slave, TCOOFF); }
  void resumeDisplay() { tcflow(console_.slave, TCOON); }
  // Everything written to the standard output so far.
  std::string standardOutput() { return detail::readWaiting(output_[0]); }

  // --- System log ---------------------------------------------------------------

  // The lines the log received so far, in order: the priority from the
  // line's header and the message after the identity.
  std::vector<LoggedLine> systemLog() {
    std::vector<LoggedLine> lines;
    char buffer[8192];
    ssize_t got;
    while ((got = ::recv(logSocket_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0) {
      std::string line(buffer, static_cast<std::size_t>(got));
      std::string identity = "varnoke[" + std::to_string(getpid()) + "]: ";
      std::size_t at = line.find(identity);
      if (!line.starts_with("<") || at == std::string::npos) {
        ADD_FAILURE() << "a log line without its header: " << line;
        continue;
      }
      int code = std::stoi(line.substr(1)) - 8;  // LOG_USER
      LogPriority priority = code == 3   ? LogPriority::kError
                             : code == 4 ? LogPriority::kWarning
                                         : LogPriority::kInfo;
      if (code != 3 && code != 4 && code != 6) ADD_FAILURE() << "priority " << line;
      lines.push_back({priority, line.substr(at + identity.size())});
    }
    return lines;
  }
  // No log daemon listens any more: the socket is gone.
  void stopSystemLog() {
    ::close(logSocket_);
    logSocket_ = -1;
    ::unlink((base_ + "/log").c_str());
  }

 private:
  detail::Pty& newPty() { return *ptys_.emplace_back(std::make_unique<detail::Pty>()); }

  std::string left_;     // the current directory before enterScratch
  std::string base_;     // the scratch directory and the log socket
  std::string scratch_;
  detail::Pty console_;
  int output_[2] = {-1, -1};
  int logSocket_ = -1;
  std::vector<std::unique_ptr<detail::Pty>> ptys_;
  std::vector<std::unique_ptr<detail::Holder>> holders_;
  std::vector<int> releases_;     // closing one lets its process end
  std::vector<pid_t> unreaped_;   // reaped at the end
  std::unique_ptr<PosixSystem> system_;

  // Waits until the process's main thread shows the zombie's state.
  static void awaitMainThreadEnded(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOutputWaitMillis);
    for (;;) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      std::size_t close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return;
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "process " << pid << " never showed state Z";
        return;
      }
      ::usleep(1000);
    }
  }
};

// The in-memory system, with a directory of its own tree as the scratch
// area, its scripted devices and processes, and its launcher running the
// programs made here.
class MemoryEnvironment {
 public:
  static constexpr const char* kName = "Memory";

  MemoryEnvironment() {
    system_.addDirectory(kScratch);
    system_.addTerminal(kConsole, true);
  }

  System& system() { return system_; }

  std::string path(const std::string& name) const { return std::string(kScratch) + "/" + name; }
  void enterScratch() { system_.setCurrentDirectory(kScratch); }
  void makeFile(const std::string& name, std::string_view bytes) { system_.addFile(path(name), bytes); }
  void makeDirectory(const std::string& name) { system_.addDirectory(path(name)); }
  void makeSymbolicLink(const std::string& name, const std::string& target) {
    if (system_.exists(target)) {
      system_.addSymbolicLink(path(name), target);
    } else {
      system_.addDanglingLink(path(name), target);
    }
  }
  std::optional<std::string> contents(const std::string& name) const {
    return system_.fileContents(path(name));
  }
  static bool refusesAccess() { return true; }
  void makeUnreadable(const std::string& name) {
    system_.setUnreadable(path(name));
    system_.setReadOnly(path(name));
  }
  void holdExclusiveLock(const std::string& name) { system_.lockFile(path(name)); }

  std::string makeDevice(std::string_view input) {
    std::string device = nextDevicePath();
    system_.addDevice(device, input, DeviceEnd::kTimeOut);
    return device;
  }
  std::string makeTerminal() {
    std::string device = nextDevicePath();
    system_.addTerminal(device);
    return device;
  }
  std::string consolePath() const { return kConsole; }
  std::string nullDevice() {
    system_.addDevice("/dev/null");
    return "/dev/null";
  }
  std::string deviceOutput(const std::string& device, std::size_t count) {
    return system_.fileContents(device).value_or("").substr(0, count);
  }
  // The watched device sends bytes now (the in-memory system hands them to
  // whatever is watched).
  void deviceSends(const std::string& /*device*/, std::string_view bytes) {
    system_.deliverWatchedInputAt(system_.monotonicNanos(), bytes);
  }
  int lockDeviceElsewhere(const std::string& device) {
    int holder = 5100 + static_cast<int>(++holders_);
    system_.holdDevice(device, holder);
    return holder;
  }
  int openDeviceElsewhere(const std::string& device) {
    int opener = 5100 + static_cast<int>(++holders_);
    system_.setProcessesWithOpen(device, NodeUsers{{opener}, 0});
    return opener;
  }

  int endedProcessId() {
    system_.addProcess(kEnded);
    system_.endProcess(kEnded);
    return kEnded;
  }
  int makeZombie() {
    system_.addZombie(kZombie);
    return kZombie;
  }
  int makeProcessWithEndedMainThread() {
    system_.addProcess(kThreaded);
    return kThreaded;
  }
  void makeFifo(const std::string& name) { system_.addSpecialFile(path(name), EntryKind::kFifo); }
  // The file at path(name) is a program of the launcher's: launching it
  // hands `output` on and ends as `end` says. Launching any other path
  // fails as it would on the host: what is missing is not found, what is
  // there is no program.
  void makeProgram(const std::string& name, const std::string& output, ProgramEnd end) {
    system_.addFile(path(name), "#!/bin/sh\n");
    programs_[path(name)] = Program{output, end};
    system_.setLauncher([this](const LaunchRequest& request,
                               const std::function<void(std::string_view)>& onOutput) {
      auto program = programs_.find(request.program);
      if (program == programs_.end()) {
        return system_.entryKind(request.program) == EntryKind::kMissing
                   ? LaunchOutcome::kNotFound
                   : LaunchOutcome::kNotExecutable;
      }
      if (request.captureOutput) onOutput(program->second.output);
      system_.setLaunchEnd(program->second.end);
      return LaunchOutcome::kRan;
    });
  }

  void typeKeys(std::string_view bytes) { system_.typeKeys(bytes); }
  void setDisplaySize(int rows, int columns) { system_.setDisplaySize(TerminalSize{rows, columns}); }
  std::string displayed(std::size_t count) {
    std::string shown = system_.displayBytes().substr(displayTaken_, count);
    displayTaken_ += shown.size();
    return shown;
  }
  void stallDisplay() { system_.stallDisplay(); }
  void resumeDisplay() { system_.resumeDisplay(); }
  std::string standardOutput() {
    std::string written = system_.standardOutputBytes().substr(outputTaken_);
    outputTaken_ += written.size();
    return written;
  }

  std::vector<LoggedLine> systemLog() {
    std::vector<LoggedLine> lines;
    const auto& log = system_.systemLog();
    for (; logTaken_ < log.size(); ++logTaken_) {
      lines.push_back({log[logTaken_].priority, log[logTaken_].message});
    }
    return lines;
  }
  void stopSystemLog() { system_.setSystemLogAbsent(true); }

 private:
  static constexpr const char* kScratch = "/scratch";
  static constexpr const char* kConsole = "/dev/tty1";
  static constexpr int kEnded = 5000;
  static constexpr int kZombie = 5001;
  static constexpr int kThreaded = 5002;
  struct Program {
    std::string output;
    ProgramEnd end;
  };
  std::string nextDevicePath() { return "/dev/ttyS" + std::to_string(devices_++); }

  FakeSystem system_;
  int devices_ = 0;
  int holders_ = 0;
  std::map<std::string, Program> programs_;
  std::size_t displayTaken_ = 0;
  std::size_t outputTaken_ = 0;
  std::size_t logTaken_ = 0;
};

using Environments = ::testing::Types<PosixEnvironment, MemoryEnvironment>;

// Names the typed tests by their environment ("Posix", "Memory").
struct EnvironmentName {
  template <typename Environment>
  static std::string GetName(int) {
    return Environment::kName;
  }
};

// The fixture of every contract suite: an environment and its system.
template <typename Environment>
class Contract : public ::testing::Test {
 protected:
  Environment env;
  System& system = env.system();
};

}  // namespace varnoke::contract
