// PosixSystem: the System of the real program, on Linux.
//
// The keyboard is the controlling terminal: the standard input when it is a
// terminal, otherwise /dev/tty. The display is the standard output when it
// is a terminal, otherwise /dev/tty; there is none when neither can be had or
// the terminal type cannot address the cursor (TERM=dumb, terminal_type.h),
// and then the standard output counts as redirected and gets plain lines.
// Nothing here fails for lack of a terminal.
//
// Every wait sleeps in the kernel on one epoll: the keyboard, a self-pipe the
// signal handlers write to, the deadline's timerfd and the watched device.
// Termination handlers only note the signal; the program acts on it at its
// next wait or check. SIGTSTP from outside puts the terminal back and stops
// the process; SIGCONT, unless in the terminal's background, takes the raw
// mode back and leaves a redraw (a display that is not the controlling
// terminal counts as the foreground). Nothing touches the terminal's modes
// or input from the background.
//
// Process-wide state (the noted signal, the self-pipe, the settings a fault
// handler puts back) lives in posix_signals; one PosixSystem serves the
// process, though tests may make several in turn. The implementation is split
// by service across posix_*.cc; posix_support holds what they share.
#pragma once

#include <chrono>
#include <csignal>
#include <sys/types.h>
#include <termios.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "services/system/system.h"

struct epoll_event;

namespace varnoke {

class PosixSystem : public System {
 public:
  // The terminals this system works with; -1 for none. The descriptors
  // stay the caller's.
  struct Terminals {
    int keyboard = -1;
    int display = -1;
    bool standardOutputIsConsole = false;
    bool standardInputIsConsole = false;
    int standardOutput = 1;
  };

  // Finds the keyboard and the display as described above.
  PosixSystem();
  // Uses the given terminals (tests: one side of a pseudo-terminal).
  explicit PosixSystem(const Terminals& terminals);
  ~PosixSystem() override;
  PosixSystem(const PosixSystem&) = delete;
  PosixSystem& operator=(const PosixSystem&) = delete;

  std::chrono::nanoseconds monotonicNanos() override;
  void sleepUntil(std::chrono::nanoseconds deadline) override;
  int queuedKeyBytes() override;
  WaitOutcome waitForKey(int baseline, std::optional<std::chrono::nanoseconds> deadline) override;
  void discardTypedKeys() override;
  bool readOneKey(const std::function<void()>& onRedraw = {}) override;
  void watchInput(FileHandle handle) override;
  std::string takeWatchedInput() override;
  void enterRawMode() override;
  void restoreTerminalModes() override;
  bool hasDisplay() override { return display_ >= 0; }
  void writeDisplay(std::string_view bytes) override;
  void writeDisplayForExit(std::string_view bytes) override;
  std::optional<TerminalSize> displaySize() override;
  bool takeDisplayResized() override;
  bool standardOutputIsConsole() override { return standardOutputIsConsole_; }
  bool standardInputIsConsole() override { return standardInputIsConsole_; }
  bool writeStandardOutput(std::string_view bytes) override;
  void writeStandardError(std::string_view bytes) override;
  std::string currentDirectory() override;
  EntryKind entryKind(const std::string& path) override;
  DirectoryEntry directoryEntry(const std::string& path) override;
  DirectoryAccess directoryAccess(const std::string& path) override;
  std::optional<std::string> groupOf(const std::string& path) override;
  std::optional<std::string> ownerOf(const std::string& path) override;
  std::string userName() override;
  std::optional<std::string> symbolicLinkTarget(const std::string& path) override;
  std::optional<std::vector<std::string>> listDirectory(const std::string& path) override;
  OpenOutcome openForReading(const std::string& path) override;
  std::optional<EntryPermissions> permissionsOf(const std::string& path) override;
  bool isCharacterDevice(FileHandle handle) override;
  HostError setRawMode(FileHandle handle) override;
  ReadOutcome read(FileHandle handle, char* buffer, std::size_t size,
                   std::chrono::milliseconds timeout) override;
  OpenOutcome openForWriting(const std::string& path, WriteMode mode) override;
  OpenOutcome openNode(const std::string& path, NodeIdentity node, NodeAccess access) override;
  void prepareSerialLine(FileHandle handle) override;
  void hangUpOnClose(FileHandle handle) override;
  HostError write(FileHandle handle, std::string_view bytes,
                  std::chrono::milliseconds timeout) override;
  HostError drainOutput(FileHandle handle, std::chrono::milliseconds timeout) override;
  HostError close(FileHandle handle) override;
  HostError removeFile(const std::string& path) override;
  // Locks, processes and the system log: posix_locks.cc and posix_log.cc.
  std::optional<FileIdentity> identityOf(FileHandle handle) override;
  std::optional<FileIdentity> identityAt(const std::string& path) override;
  std::optional<std::string> resolvedPath(const std::string& path) override;
  bool isTerminal(FileHandle handle) override;
  bool isConsoleTerminal(FileHandle handle) override;
  CreateOutcome createExclusiveFile(const std::string& path, std::string_view bytes) override;
  void removeAbandonedCreations(const std::string& directory) override;
  int processId() override;
  int parentProcessId() override;
  ProcessState processState(int pid) override;
  std::string processName(int pid) override;
  HostError lockDevice(FileHandle handle) override;
  DeviceLocks probeDeviceLocks(FileHandle handle) override;
  // Holders read from /proc: posix_holders.cc.
  std::vector<int> lockHoldersOf(NodeIdentity node) override;
  NodeUsers processesWithOpen(NodeIdentity node) override;
  bool writeSystemLog(LogPriority priority, std::string_view message) override;
  bool systemLogListening() override;
  // The datagram socket that writeSystemLog sends to; /dev/log unless set.
  void setSystemLogSocket(std::string path) { systemLogSocket_ = std::move(path); }

 private:
  std::string systemLogSocket_ = "/dev/log";
  int systemLogFd_ = -1;  // made at the first line; closed with the system

 public:
  std::vector<std::string> environment() override;
  std::string programDirectory() override;
  LaunchResult launch(const LaunchRequest& request,
                      const std::function<void(std::string_view)>& onOutput) override;
  void installSignalHandling() override;
  int pendingTerminationSignal() override;
  void installFaultReports(std::string_view divideByZeroText,
                           std::string_view stackOverflowText) override;
  void prepareFaultReports(const FaultReportBytes& division,
                           const FaultReportBytes& memory) override;
  [[noreturn]] void endBySignal(int signal) override;
  [[noreturn]] void exitProcess(int code) override;

  // The keyboard's settings as noted by enterRawMode. Plain data, so that
  // a signal handler can put them back without allocating.
  struct NotedModes {
    int terminal = -1;
    bool noted = false;
    termios settings{};
    termios raw{};  // the run's raw mode, taken back after a stop
    // True while the terminal is in the run's raw mode (not around a
    // command, not after the last restore).
    volatile sig_atomic_t rawActive = 0;
  };

 private:
  void setUpKeyWait();
  // Waits for the key wait's events (the keyboard, the self-pipe, the
  // deadline's timer, the watched device) until the deadline, or without
  // one until an event.
  int waitForEvents(std::optional<std::int64_t> deadlineNanos, ::epoll_event* events,
                    int capacity);
  // What a wait ends on besides its deadline and a termination request.
  enum class WaitFor {
    kAnything,  // a key, the keyboard gone, watched input, a redraw
    kKey,       // a key or the keyboard gone; watched input is kept, a redraw left pending
    kDeadline,  // nothing else; watched input is kept
  };
  // The one wait behind waitForKey, readOneKey and sleepUntil.
  WaitOutcome awaitEvents(int baseline, std::optional<std::int64_t> deadlineNanos,
                          WaitFor what);
  // Takes in what the watched device has (a bounded amount); drops the
  // watch when the device hung up or failed.
  void takeInWatched();
  // Waits for a launched program to end (posix_processes.cc); the program
  // has the terminal when terminalHandedOver.
  void awaitLaunched(pid_t child, int output, const LaunchRequest& request,
                     const std::function<void(std::string_view)>& onOutput,
                     bool terminalHandedOver);
  void unwatch();
  // Once the watched device's rest is over: reads it, and puts it back
  // into the wait when it had nothing.
  void endWatchRest();
  // The deadline to wake at: the caller's, or the end of the watched
  // device's rest when that comes first.
  std::optional<std::int64_t> wakeFor(std::optional<std::int64_t> deadlineNanos);
  // True once after a resize or a continue in the foreground.
  bool takeRedraw();
  // Reads one byte of the keyboard once the queue holds one, waiting at
  // most until the deadline (none: no limit); false when none came.
  bool readKeyByte(std::optional<std::int64_t> deadlineNanos, char& byte);

  int keyboard_ = -1;
  int display_ = -1;
  bool displayGivenUp_ = false;  // a display write timed out: no more are tried
  bool displayNonBlocking_ = false;  // a write to it never blocks: tried at once
  void noteDisplayMode();
  int standardOutput_ = 1;
  std::vector<int> owned_;  // descriptors this system opened itself
  int keyWait_ = -1;        // the epoll of the keyboard, the self-pipe and the timer
  int deadlineTimer_ = -1;  // a timerfd armed at each wait's deadline
  std::optional<std::int64_t> armedDeadline_;  // what the timer is set to
  int watched_ = -1;        // the watched device, or -1
  std::string watchedBytes_;  // taken in, at most kWatchedInputCapacity
  bool watchedFresh_ = false; // new bytes since a wait last reported them
  // After a take-in the device rests out of the wait for kWatchRestNanos,
  // so that a flood wakes the wait a bounded number of times a second.
  static constexpr std::int64_t kWatchRestNanos = 200'000'000;
  bool watchResting_ = false;
  bool watchNonBlocking_ = false;
  std::int64_t watchRestsUntil_ = 0;
  bool standardOutputIsConsole_ = false;
  bool standardInputIsConsole_ = false;
  NotedModes modes_;
  // True when this process is in the keyboard terminal's foreground.
  bool ownsTerminal();
  // Starts the program and waits for it (posix_processes.cc); the end of
  // the launch under way is noted in launchEnd_.
  LaunchOutcome spawnAndAwait(const LaunchRequest& request,
                              const std::function<void(std::string_view)>& onOutput);
  ProgramEnd launchEnd_;
  // The directory of our own program as the kernel named it when first
  // asked, kept for the run: every command line asks again.
  std::string programDirectory_;
  std::map<FileHandle, termios> deviceModes_;  // put back at close
  std::set<FileHandle> outputProcessed_;  // OPOST cleared by prepareSerialLine, set again at close
  std::set<FileHandle> hangUpOnClose_;    // their close drops the line (hangUpOnClose)

  // What openForReading opened (true for a regular file), so that a read
  // costs one system call: a regular file is read as it is, a device or a
  // FIFO (left non-blocking) is read at once and waited for only when it
  // has nothing yet.
  std::map<FileHandle, bool> openedForReading_;
  // What an open for reading does once it has the descriptor: a directory
  // refused, a regular file under another's lock refused.
  OpenOutcome adoptForReading(int fd);
};

}  // namespace varnoke
