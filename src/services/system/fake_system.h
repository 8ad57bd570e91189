// FakeSystem: the System of the tests. Everything lives in memory and every
// outside event is scripted, so a test runs without a terminal, real files or
// real time passing.
//
// - Clock: starts at kClockStart and moves only when a test advances it or a
//   wait or sleep jumps to its deadline or the next scripted event (a key, a
//   hang-up, a termination request), whichever comes first.
// - Keyboard: keys typed now or scripted at a clock time, waits by the
//   baseline rule of waitForKey; a wait without a deadline and nothing
//   scripted left returns kKeyboardGone, so no test hangs.
// - Terminal and display: flags a test sets, and a record of the raw mode, the
//   restores and every byte written.
// - Files: a tree of directories, regular files and character devices with
//   absolute '/'-separated paths (relative ones from the current directory),
//   giving the real file system's errors; single calls can be made to fail
//   per path.
//   Listings come in the order the entries were made, not sorted.
// - Processes: a scripted launcher and a record of every launch; exitProcess
//   and endBySignal throw ProcessEnded.
//
// Defaults: a keyboard, a 25 by 80 display, standard input and output on the
// console, the terminal owned, an empty root as the current directory, an
// empty environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/system/system.h"

namespace varnoke {

// Thrown by FakeSystem::exitProcess (signal 0) and endBySignal (exitCode
// 0), so that a test can see how the process would have ended.
struct ProcessEnded {
  int exitCode = 0;
  int signal = 0;
};

// What a scripted device's reads give once its input is used up.
enum class DeviceEnd { kEndOfData, kTimeOut };

class FakeSystem : public System {
 public:
  using Launcher = std::function<LaunchOutcome(
      const LaunchRequest&, const std::function<void(std::string_view)>&)>;

  static constexpr std::chrono::nanoseconds kClockStart = std::chrono::seconds(1000);

  FakeSystem();
  ~FakeSystem() override;

  // --- Scripting: clock ----------------------------------------------------

  // Moves the clock forward; events scripted up to the new time happen.
  void advanceClock(std::chrono::nanoseconds by);

  // --- Scripting: keyboard -------------------------------------------------

  void setKeyboard(bool present);
  // Puts bytes into the keyboard's input queue now.
  void typeKeys(std::string_view bytes);
  // Puts bytes into the queue when the clock reaches atNanos.
  void typeKeysAt(std::chrono::nanoseconds atNanos, std::string_view bytes);
  // From atNanos on the terminal is gone: waits return kKeyboardGone and
  // readOneKey returns false.
  void hangUpTerminalAt(std::chrono::nanoseconds atNanos);
  // The bytes still in the input queue (typed and not read or discarded).
  std::string unreadKeys();

  // --- Scripting: the watched device and job control -----------------------

  // The watched device (watchInput) sends bytes when the clock reaches
  // atNanos: waits wake then, and waitForKey returns kWatchedInput. Bytes
  // sent while nothing is watched are lost, as nobody has the device open.
  void deliverWatchedInputAt(std::chrono::nanoseconds atNanos, std::string_view bytes);
  // The handle watched now; -1 for none.
  FileHandle watchedHandle() const { return watched_; }
  // At atNanos the program is stopped from outside and continued in the
  // foreground: the terminal's modes are put back (counted by
  // restoreCount), the raw mode comes back when it was on, and the next
  // waitForKey returns kRedraw.
  void stopAndContinueAt(std::chrono::nanoseconds atNanos);

  // --- Scripting: terminal, display and standard streams -------------------

  void setOwnsTerminal(bool owns) { ownsTerminal_ = owns; }
  // True while the keyboard is in the run's raw mode.
  bool rawMode() const { return rawMode_; }
  // How many times restoreTerminalModes put the noted settings back.
  int restoreCount() const { return restoreCount_; }
  void setDisplay(bool present) { hasDisplay_ = present; }
  // From now on the display takes nothing, as a terminal whose output is
  // stopped: the next writeDisplay moves the clock on by its two seconds
  // and gives the display up; later writes return at once, and
  // writeDisplayForExit moves the clock on by its attempt. Nothing of
  // either is recorded in displayBytes.
  void stallDisplay() { displayStalled_ = true; }
  // The stalled display takes bytes again; once given up, only
  // writeDisplayForExit reaches it.
  void resumeDisplay() { displayStalled_ = false; }
  // Every byte written to the display.
  const std::string& displayBytes() const { return displayBytes_; }
  void clearDisplayBytes() { displayBytes_.clear(); }
  void setDisplaySize(std::optional<TerminalSize> size) { displaySize_ = size; }
  // Changes the size and raises the resized flag; the next waitForKey
  // returns kRedraw as well.
  void resizeDisplay(int rows, int columns);
  void setStandardOutputIsConsole(bool console) { standardOutputIsConsole_ = console; }
  void setStandardInputIsConsole(bool console) { standardInputIsConsole_ = console; }
  // Every byte written to the standard output.
  const std::string& standardOutputBytes() const { return standardOutputBytes_; }
  // Every byte written to the standard error.
  const std::string& standardErrorBytes() const { return standardErrorBytes_; }

  // --- Scripting: files ----------------------------------------------------
  // Every add creates the missing parent directories.

  // Adds or replaces a regular file.
  void addFile(const std::string& path, std::string_view bytes);
  void addDirectory(const std::string& path);
  // Adds a character device whose reads deliver `input`, then `end`. A
  // termination request ends a read at once (kInterrupted), also one that
  // comes while a read waits out its timeout.
  void addDevice(const std::string& path, std::string_view input = {},
                 DeviceEnd end = DeviceEnd::kEndOfData);
  // Each read of the file or device at path gives at most `most` bytes, as
  // a device or a pipe gives what it has at the moment (0: no limit).
  void setMostBytesPerRead(const std::string& path, std::size_t most);
  // Sets the file's modification time, as touch -d does; its inode change
  // time becomes now.
  void setModificationTime(const std::string& path, std::int64_t nanos);
  // Makes the next calls on the path fail with the error; kNone clears it.
  // An open error holds for both opens; a write error of kTimedOut also
  // moves the clock on by the write's timeout.
  void setOpenError(const std::string& path, HostError error);
  void setReadError(const std::string& path, HostError error);
  void setWriteError(const std::string& path, HostError error);
  void setCloseError(const std::string& path, HostError error);
  void setRemoveError(const std::string& path, HostError error);
  void setRawModeError(const std::string& path, HostError error);
  // Another process holds the file under an exclusive lock: opening it for
  // reading gives kLocked.
  // The group that owns the entry at path (groupOf); none by default, and
  // root for directoryAccess.
  void setGroup(const std::string& path, std::string group);
  void setUserName(std::string name) { userName_ = std::move(name); }
  // The user that owns the entry at path (ownerOf); none by default, and
  // this user for directoryEntry, directoryAccess and the sticky bit's rule.
  void setOwner(const std::string& path, std::string owner);
  // A symbolic link whose target is gone, as on the host: it answers
  // symbolicLinkTarget and directoryEntry, is listed and removable, is
  // missing for every other call, and opening it for writing creates the
  // target.
  void addDanglingLink(const std::string& path, const std::string& target);
  void lockFile(const std::string& path);
  // Opening the file for reading gives kAccessDenied.
  void setUnreadable(const std::string& path);
  // Opening the file for writing gives kAccessDenied; in a directory so
  // marked, which this user may not write, nothing is made or removed.
  void setReadOnly(const std::string& path);
  // Adds an entry of a kind that no add above makes: a FIFO (kFifo), or a
  // socket or block device (kOther).
  void addSpecialFile(const std::string& path, EntryKind kind);
  // The entry's permission bits (0755 for a directory, 0644 for anything
  // else unless set): directoryAccess reports them, and a directory's sticky
  // bit (01000) keeps its entries to their owners for removal. Whether this
  // user may write follows setReadOnly, not the bits.
  void setMode(const std::string& path, unsigned mode);
  // The groups this user is a member of (none unless set).
  void setUserGroups(std::vector<std::string> groups) { userGroups_ = std::move(groups); }
  // The directory's file system is read-only (kReadOnly) or full (kNoSpace,
  // kNoInodes): nothing is made in it, and nothing is removed from a
  // read-only one. kWritable takes it back.
  void setFileSystemState(const std::string& directory, DirectoryAccess::State state);
  // The directory may be neither listed nor searched (mode 0): nothing
  // below it can be looked at ("dir/." included), and opening it or
  // anything below for reading gives kAccessDenied.
  void setUnsearchable(const std::string& path);
  // The bytes of a regular file, or the bytes written to a device; nullopt
  // when there is neither.
  std::optional<std::string> fileContents(const std::string& path) const;
  bool exists(const std::string& path) const;
  // Makes the directory (created when missing) the current directory.
  void setCurrentDirectory(const std::string& path);
  // Whether setRawMode, prepareSerialLine and drainOutput reached the device.
  bool deviceInRawMode(const std::string& path) const;
  bool serialLinePrepared(const std::string& path) const;
  bool outputDrained(const std::string& path) const;
  // Whether a handle of the terminal was closed after hangUpOnClose, as a
  // serial line's DTR drops then.
  bool lineDropped(const std::string& path) const;
  // Whether the terminal's output processing is on now (see Node).
  bool outputProcessing(const std::string& path) const;
  // The device added at path never drains its output (flow control held,
  // XOFF): the drain's wait runs out and what was written is discarded.
  void holdOutput(const std::string& path);
  // Handles open now; 0 when nothing leaked.
  int openHandleCount() const { return static_cast<int>(handles_.size()); }

  // --- Scripting: processes, environment and termination --------------------

  void setEnvironment(std::vector<std::string> entries) { environment_ = std::move(entries); }
  // The directory is made when missing (the host's is always there).
  void setProgramDirectory(std::string path) {
    programDirectory_ = std::move(path);
    if (!programDirectory_.empty()) addDirectory(programDirectory_);
  }
  // Runs in place of every launch; without one, a launch gives kNotFound,
  // or kNotExecutable when the path is an entry of the tree (none is a
  // program).
  void setLauncher(Launcher launcher) { launcher_ = std::move(launcher); }
  // How the launch under way ends (called by the launcher); a launch that
  // does not call it exits with 0.
  void setLaunchEnd(ProgramEnd end) { launchEnd_ = end; }
  // Called by the launcher: the launch under way does not end by itself.
  // It runs on (the clock moving from one scripted event to the next) until
  // its bound ends it (System::launch): the signals sent to its group are
  // recorded in groupSignals, and it ends by SIGTERM, or by SIGKILL when it
  // ignoresTermination. With nothing scripted left before the bound starts,
  // it ends with exit code 0, so that no test can hang.
  void keepLaunchRunning(bool ignoresTermination = false);
  // The signals that bounds sent to launched programs' groups, in order.
  const std::vector<int>& groupSignals() const { return groupSignals_; }
  // Every launch request, in order.
  const std::vector<LaunchRequest>& launches() const { return launches_; }
  // A termination request by the signal when the clock reaches atNanos.
  void requestTerminationAt(std::chrono::nanoseconds atNanos, int signal);
  void requestTermination(int signal);
  bool signalHandlingInstalled() const { return signalHandlingInstalled_; }
  // The texts given to installFaultReports; nullopt before.
  struct FaultReports {
    std::string divideByZero;
    std::string stackOverflow;
  };
  const std::optional<FaultReports>& faultReports() const { return faultReports_; }
  // The bytes last given to prepareFaultReports; nullopt before.
  struct PreparedFaultReport {
    std::string standardOutput;
    std::string display;
  };
  struct PreparedFaultReports {
    PreparedFaultReport division;
    PreparedFaultReport memory;
  };
  const std::optional<PreparedFaultReports>& preparedFaultReports() const {
    return preparedFaultReports_;
  }

  // --- Scripting: terminals, links, locks, processes and the system log ------

  // Adds a character device that is a terminal (a serial line, a
  // pseudo-terminal) whose reads time out; `console` makes it the
  // program's own console.
  void addTerminal(const std::string& path, bool console = false);
  // A symbolic link to an existing entry: every call on linkPath reaches
  // the target, resolvedPath and symbolicLinkTarget give the target's
  // path, removeFile removes the link itself, and once the target is
  // removed the link dangles. (Links to files or devices only; a directory
  // link is not followed on the way.)
  void addSymbolicLink(const std::string& linkPath, const std::string& targetPath);
  // This process's id and its parent's (defaults 4200 and 4100); both exist.
  void setProcessIds(int self, int parent);
  // Another process that runs, until the clock reaches endsAtNanos when
  // given; endProcess ends it now (gone, also a zombie).
  void addProcess(int pid, std::optional<std::chrono::nanoseconds> endsAtNanos = std::nullopt);
  // A process that has ended and is not reaped yet: processState kEnded.
  void addZombie(int pid) { zombies_.insert(pid); }
  // The name processName gives for a process; none by default.
  void setProcessName(int pid, std::string name) { processNames_[pid] = std::move(name); }
  void endProcess(int pid);
  // Another process holds the device under an exclusive flock and, when
  // holderPid is not 0, a record lock that names it; until the clock
  // reaches untilNanos when given.
  void holdDevice(const std::string& path, int holderPid,
                  std::optional<std::chrono::nanoseconds> untilNanos = std::nullopt);
  // Other processes that have the entry at path open (processesWithOpen),
  // and how many processes this user may not look into; none by default.
  void setProcessesWithOpen(const std::string& path, NodeUsers users);
  // True while a handle of this system holds lockDevice on the device.
  bool deviceLockedHere(const std::string& path) const;
  struct LogLine {
    LogPriority priority = LogPriority::kInfo;
    std::string message;
    bool operator==(const LogLine&) const = default;
  };
  // Every line given to writeSystemLog, in order, as given, whether or not
  // the log took it.
  const std::vector<LogLine>& systemLog() const { return systemLog_; }
  // No log daemon listens: writeSystemLog takes no line.
  void setSystemLogAbsent(bool absent) { systemLogAbsent_ = absent; }
  // The standard output takes nothing more (a full disk, a closed pipe).
  void setStandardOutputFull(bool full) { standardOutputFull_ = full; }

  // --- System --------------------------------------------------------------

  std::chrono::nanoseconds monotonicNanos() override { return now_; }
  void sleepUntil(std::chrono::nanoseconds deadline) override;
  int queuedKeyBytes() override;
  WaitOutcome waitForKey(int baseline, std::optional<std::chrono::nanoseconds> deadline) override;
  void discardTypedKeys() override;
  bool readOneKey(const std::function<void()>& onRedraw = {}) override;
  void watchInput(FileHandle handle) override;
  std::string takeWatchedInput() override;
  void enterRawMode() override;
  void restoreTerminalModes() override;
  bool hasDisplay() override { return hasDisplay_; }
  void writeDisplay(std::string_view bytes) override;
  void writeDisplayForExit(std::string_view bytes) override;
  std::optional<TerminalSize> displaySize() override { return displaySize_; }
  bool takeDisplayResized() override;
  bool standardOutputIsConsole() override { return standardOutputIsConsole_; }
  bool standardInputIsConsole() override { return standardInputIsConsole_; }
  bool writeStandardOutput(std::string_view bytes) override;
  void writeStandardError(std::string_view bytes) override { standardErrorBytes_ += bytes; }
  std::string currentDirectory() override { return currentDirectory_; }
  EntryKind entryKind(const std::string& path) override;
  DirectoryEntry directoryEntry(const std::string& path) override;
  DirectoryAccess directoryAccess(const std::string& path) override;
  std::optional<std::string> groupOf(const std::string& path) override;
  std::optional<std::string> ownerOf(const std::string& path) override;
  std::string userName() override { return userName_; }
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
  std::optional<FileIdentity> identityOf(FileHandle handle) override;
  std::optional<FileIdentity> identityAt(const std::string& path) override;
  std::optional<std::string> resolvedPath(const std::string& path) override;
  bool isTerminal(FileHandle handle) override;
  bool isConsoleTerminal(FileHandle handle) override;
  CreateOutcome createExclusiveFile(const std::string& path, std::string_view bytes) override;
  // A creation here never leaves anything behind: nothing to remove.
  void removeAbandonedCreations(const std::string&) override {}
  int processId() override { return processId_; }
  int parentProcessId() override { return parentProcessId_; }
  ProcessState processState(int pid) override;
  std::string processName(int pid) override;
  HostError lockDevice(FileHandle handle) override;
  DeviceLocks probeDeviceLocks(FileHandle handle) override;
  std::vector<int> lockHoldersOf(NodeIdentity node) override;
  NodeUsers processesWithOpen(NodeIdentity node) override;
  bool writeSystemLog(LogPriority priority, std::string_view message) override;
  bool systemLogListening() override { return !systemLogAbsent_; }
  std::vector<std::string> environment() override { return environment_; }
  std::string programDirectory() override { return programDirectory_; }
  LaunchResult launch(const LaunchRequest& request,
                      const std::function<void(std::string_view)>& onOutput) override;
  void installSignalHandling() override { signalHandlingInstalled_ = true; }
  int pendingTerminationSignal() override;
  void installFaultReports(std::string_view divideByZeroText,
                           std::string_view stackOverflowText) override;
  void prepareFaultReports(const FaultReportBytes& division,
                           const FaultReportBytes& memory) override;
  [[noreturn]] void endBySignal(int signal) override;
  [[noreturn]] void exitProcess(int code) override;

 private:
  struct Node {
    EntryKind kind = EntryKind::kRegular;
    std::uint64_t sequence = 0;  // order of creation, the order of listings
    std::string contents;        // a file's bytes; the bytes written to a device
    std::string input;           // what a device's reads deliver
    std::size_t inputTaken = 0;  // how much of it has been read
    DeviceEnd end = DeviceEnd::kEndOfData;
    std::size_t mostPerRead = 0;  // 0: a read gives all it is asked for
    bool locked = false;
    bool unreadable = false;
    bool readOnly = false;
    bool unsearchable = false;
    bool rawMode = false;
    bool serialLinePrepared = false;
    bool drained = false;
    // A terminal's output processing (OPOST with ONLCR): on until
    // prepareSerialLine turns it off for a handle; a write then gives an LF
    // as CR LF.
    bool outputProcessing = true;
    bool outputHeld = false;
    bool lineDropped = false;
    // Identity, terminals and locks (fake_system_locks.cc).
    std::int64_t modifiedNanos = 0;
    std::int64_t changedNanos = 0;  // the inode change time
    bool terminal = false;
    bool console = false;
    FileHandle lockedBy = -1;  // the handle of this system that holds lockDevice
    int lockedByProcess = 0;   // the process id this system had when it took it
    int otherHolder = -1;      // another holder's pid (0: unknown); -1 for none
    std::optional<std::chrono::nanoseconds> otherHoldsUntil;
  };
  struct OpenFile {
    std::string path;
    std::shared_ptr<Node> node;
    std::size_t position = 0;
    bool writable = false;
    bool restoresOutputProcessing = false;  // its close turns it on again
    bool hangsUpOnClose = false;
  };
  struct Lookup {
    std::string path;            // normalized
    std::shared_ptr<Node> node;  // null when the entry is missing
    bool parentMissing = false;  // a directory on the way is missing or not one
  };
  enum class EventKind { kKeys, kHangUp, kTermination, kWatched, kStopAndContinue };
  struct Event {
    std::chrono::nanoseconds at;
    EventKind kind;
    std::string keys;
    int signal = 0;
  };

  // Makes every event scripted up to now happen.
  void deliverDueEvents();
  // Moves the clock to the earliest of the next event and the deadline
  // (when given) and lets the events due then happen; false when there was
  // nothing to move to.
  bool advanceToNextEvent(std::optional<std::chrono::nanoseconds> deadline);
  bool keyboardGone() const;
  // True when the path leads through a directory that may not be searched.
  bool behindUnsearchable(const std::string& path) const;
  void scheduleEvent(Event event);
  // waitForKey; with onlyKeys, watched input and redraws do not end it and
  // a redraw stays pending (readOneKey's wait without onRedraw).
  WaitOutcome awaitKey(int baseline, std::optional<std::chrono::nanoseconds> deadline,
                       bool onlyKeys);

  std::string normalize(const std::string& path) const;
  Lookup lookUp(const std::string& path) const;
  Node& makeNode(const std::string& path, EntryKind kind);
  HostError injected(const std::map<std::string, HostError>& errors,
                     const std::string& path) const;
  OpenFile* handleFile(FileHandle handle);
  OpenOutcome openHandle(const std::string& path, std::shared_ptr<Node> node,
                         bool writable);

  std::chrono::nanoseconds now_ = kClockStart;
  std::vector<Event> events_;  // kept in order of time, then of scripting

  bool hasKeyboard_ = true;
  bool hungUp_ = false;
  std::string keyQueue_;
  int pendingSignal_ = 0;

  bool ownsTerminal_ = true;
  bool modesNoted_ = false;
  bool rawMode_ = false;
  int restoreCount_ = 0;
  bool hasDisplay_ = true;
  std::string displayBytes_;
  bool displayStalled_ = false;
  bool displayGivenUp_ = false;
  std::optional<TerminalSize> displaySize_ = TerminalSize{25, 80};
  bool displayResized_ = false;
  bool redrawDue_ = false;  // after a resize or a stop: the next waitForKey's
  FileHandle watched_ = -1;
  std::string watchedBytes_;
  bool watchedFresh_ = false;
  bool standardOutputIsConsole_ = true;
  bool standardInputIsConsole_ = true;
  std::string standardOutputBytes_;
  std::string standardErrorBytes_;

  std::map<std::string, std::shared_ptr<Node>> nodes_;  // by normalized path
  std::map<std::string, std::string> danglingLinks_;     // by normalized path
  std::map<std::string, std::uint64_t> danglingSequence_;  // their order of creation
  std::map<std::string, std::string> groups_;            // by normalized path
  std::map<std::string, std::string> owners_;            // by normalized path
  std::map<std::string, unsigned> modes_;                // by normalized path
  std::map<std::string, DirectoryAccess::State> fileSystemStates_;  // by normalized path
  std::vector<std::string> userGroups_;
  // True when this user may remove the entry at the normalized path from
  // its directory (the directory's write permission and sticky bit).
  bool mayRemove(const std::string& path) const;
  unsigned modeOf(const std::string& path) const;
  std::map<int, std::string> processNames_;
  std::string userName_ = "bbs";
  std::uint64_t nextSequence_ = 0;
  std::string currentDirectory_ = "/";
  std::map<std::string, HostError> openErrors_, readErrors_, writeErrors_,
      closeErrors_, removeErrors_, rawModeErrors_;
  std::map<FileHandle, OpenFile> handles_;
  FileHandle nextHandle_ = 3;

  std::vector<std::string> environment_;
  std::string programDirectory_ = "/usr/local/bin";
  Launcher launcher_;
  // The launch: its outcome by the launcher and the bound (launchEnd_ then
  // tells how the launch under way ended).
  LaunchOutcome runLaunch(const LaunchRequest& request,
                          const std::function<void(std::string_view)>& onOutput);
  ProgramEnd launchEnd_;
  std::vector<LaunchRequest> launches_;
  struct RunsOn {
    bool ignoresTermination = false;
  };
  std::optional<RunsOn> launchRunsOn_;
  std::vector<int> groupSignals_;
  bool signalHandlingInstalled_ = false;
  std::optional<FaultReports> faultReports_;
  std::optional<PreparedFaultReports> preparedFaultReports_;

  // Identity, terminals, locks, processes and the log (fake_system_locks.cc).
  // Called by close: the handle's device lock ends with it.
  void releaseDeviceLock(FileHandle handle);
  bool heldByOther(const Node& node) const;
  std::map<std::string, std::string> links_;  // link path to target, both normalized
  int processId_ = 4200;
  int parentProcessId_ = 4100;
  std::map<int, std::optional<std::chrono::nanoseconds>> processes_;  // pid to its end
  std::set<int> zombies_;
  std::vector<LogLine> systemLog_;
  std::map<std::uint64_t, NodeUsers> nodeUsers_;  // by inode
  bool systemLogAbsent_ = false;
  bool standardOutputFull_ = false;
};

}  // namespace varnoke
