// The system layer: every operating-system service that Varnoke uses, behind
// one interface. The program's logic (paging run, console, failure report,
// command launch, the command interpreter) calls nothing of POSIX directly; it
// is handed a System. PosixSystem is the real one, MemorySystem the in-memory
// one that the tests use (fake clock, keyboard, file tree and launcher).
//
// Conventions for every call:
// - Paths are host paths (bytes, '/'-separated) unless a call says otherwise.
// - No call blocks without a bound: every wait ends at its deadline, at a key,
//   when the terminal goes away, or when a termination request arrives.
// - Calls report host failures as a HostError; they never throw and never
//   end the process, except exitProcess and endBySignal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnoke {

// What went wrong in a host call, in the few categories the program maps onto
// its own error numbers.
enum class HostError {
  kNone,
  kNotFound,         // the last component does not exist
  kPathNotFound,     // a directory on the way does not exist, or is not one
  kAccessDenied,     // permission refused
  kIsDirectory,      // a directory where a file was wanted
  kLocked,           // another process holds a conflicting lock
  kIoError,          // the device or disk failed
  kNoDevice,         // the device does not exist (ENXIO, ENODEV)
  kTimedOut,         // a bounded read or write did not complete in time
  kInterrupted,      // a termination request arrived while the call waited
  kTooManyOpen,      // no free handle
  kNoMemory,         // no memory or processes left
  kOther,
};

// Kind of a directory entry, following symbolic links.
enum class EntryKind { kMissing, kRegular, kDirectory, kCharDevice, kFifo, kOther };

using FileHandle = int;

// The most bytes of the watched device kept for takeWatchedInput.
inline constexpr std::size_t kWatchedInputCapacity = 4096;

struct OpenOutcome {
  FileHandle handle = -1;  // valid when error is kNone
  HostError error = HostError::kNone;
};

struct ReadOutcome {
  std::size_t count = 0;  // 0 with kNone means the end of the data
  HostError error = HostError::kNone;
};

// How a file is opened for writing by the command interpreter.
enum class WriteMode { kAppend, kTruncate };

struct TerminalSize {
  int rows = 0;
  int columns = 0;
};

// Why a wait for a key ended.
enum class WaitOutcome {
  kKey,                 // new bytes arrived in the keyboard's input queue
  kDeadline,            // the deadline passed
  kKeyboardGone,        // there is no keyboard, or the terminal hung up
  kTerminationRequest,  // SIGTERM, SIGHUP, SIGINT or SIGQUIT arrived
  kWatchedInput,        // bytes of the watched device were taken in (takeWatchedInput)
  kRedraw,              // the display was resized, or the program continued after a stop
};

// The outcome of launching a program and waiting for it.
enum class LaunchOutcome {
  kRan,            // it was started and has ended (its status is not looked at)
  kNotFound,       // the program or a directory on its path does not exist
  kNotExecutable,  // it exists but cannot be read or executed
  kNoResources,    // no memory or no process slot to start it
};

// How a launched program ended: by its exit code, or by a signal.
struct ProgramEnd {
  int exitCode = 0;
  int signal = 0;  // the signal that ended it; 0 when it exited
  // It was still running when its bound ran out (see launch) and was ended.
  bool stoppedByBound = false;
  bool operator==(const ProgramEnd&) const = default;
};

struct LaunchRequest {
  std::string program;                  // path, used exactly as given
  std::vector<std::string> arguments;   // argv[1..]; argv[0] is the program
  std::vector<std::string> environment; // "NAME=value" entries, in order
  // When set, the program's standard output and error are taken through a
  // pipe and handed to onOutput as they arrive; otherwise it inherits ours.
  bool captureOutput = false;
  // Called while the command runs, when the display was resized (the
  // console draws the whole grid again).
  std::function<void()> onRedraw = {};
  // The command gets neither the terminal nor SIGHUP (ignored), so that the
  // terminal's hang-up that ends this program does not end it (the hang-up
  // line sent on the way out); its bound (see launch) runs from its start.
  bool detachFromTerminal = false;
};

// The identity of a file: which file it is (device and inode) and its
// state (size, last modification and last inode change on the real-time
// clock in nanoseconds; a rewrite that puts the modification time back
// still changes the latter).
// Equal identities mean the same file, unchanged as far as the host tells.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNanos = 0;
  std::int64_t changedNanos = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The outcome of creating a small file that must not exist yet.
enum class CreateOutcome {
  kCreated,  // it is there now, whole, and it is ours
  kExists,   // something is there already; nothing was changed
  kRefused,  // the directory cannot be written (missing, read-only, refused)
};

// What other holders have on a device (see System::probeDeviceLocks).
struct DeviceLocks {
  bool exclusive = false;  // an exclusive flock of another open file
  int recordHolder = 0;    // the process id of a record lock's holder; 0 for none
};

// Priority of a system log line (LOG_INFO, LOG_WARNING, LOG_ERR).
enum class LogPriority { kInfo, kWarning, kError };

class System {
 public:
  virtual ~System() = default;

  // --- Clock ---------------------------------------------------------------

  // Nanoseconds on a monotonic clock with an arbitrary origin.
  virtual std::int64_t monotonicNanos() = 0;

  // Sleeps until the monotonic deadline, or until a termination request
  // arrives (then returns early). Used for short fixed delays only.
  virtual void sleepUntil(std::int64_t deadlineNanos) = 0;

  // --- Keyboard ------------------------------------------------------------
  // The keyboard is the controlling terminal: standard input when it is a
  // terminal, otherwise /dev/tty. Without one, hasKeyboard() is false.

  virtual bool hasKeyboard() = 0;

  // Number of bytes waiting in the keyboard's input queue (FIONREAD); 0
  // without a keyboard. Reading this consumes nothing.
  virtual int queuedKeyBytes() = 0;

  // Sleeps until the queue holds more than `baseline` bytes (kKey), the
  // deadline passes (kDeadline; no deadline means none), the terminal goes
  // away or there is no keyboard (kKeyboardGone), or a termination request
  // arrives. Never reads the keys and never spins. Without a keyboard and
  // with a deadline it sleeps until the deadline and returns kDeadline.
  // It also returns kWatchedInput once after it took in bytes of the
  // watched device (watchInput), and kRedraw once after each resize of the
  // display and once after the program was continued in the foreground
  // after a stop; the caller handles either and waits again with the same
  // baseline and deadline.
  virtual WaitOutcome waitForKey(int baseline,
                                 std::optional<std::int64_t> deadlineNanos) = 0;

  // Discards every byte in the keyboard's input queue (input only).
  virtual void discardTypedKeys() = 0;

  // Adds a device (a terminal device or a FIFO opened for reading, never
  // the keyboard) to every wait from now on: one at a time, and a second
  // call replaces the first; -1 ends the watch. Each wait (waitForKey,
  // sleepUntil, readOneKey's wait, the wait of a launch) takes in what the
  // device has, a bounded amount per wake-up, so that a flood costs CPU in
  // proportion and never holds back a key or a signal (after each take-in
  // the device rests out of the waits for 0.2 s, so a device that sends line
  // after line wakes them at most five times a second). waitForKey returns
  // kWatchedInput once after it took in new bytes (also without a keyboard,
  // when it has a deadline); the other waits keep the bytes and go on. A
  // device that hangs up, fails or ends its data is dropped from the watch.
  // The handle stays the caller's; close it only after ending the watch.
  virtual void watchInput(FileHandle handle) = 0;

  // The bytes taken in from the watched device since the last call, oldest
  // first; at most kWatchedInputCapacity are kept, the oldest dropped
  // beyond that.
  virtual std::string takeWatchedInput() = 0;

  // Waits for one key and reads it without echo. A key sent as several bytes
  // (an escape sequence, a UTF-8 character) is read whole and counts once.
  // Returns false when the keyboard is gone, a termination request arrived,
  // or this process is not in the terminal's foreground (where reading
  // would stop it).
  virtual bool readOneKey() = 0;

  // --- Terminal modes ------------------------------------------------------

  // True when this process is in the terminal's foreground process group,
  // so that it may change the terminal's modes.
  virtual bool ownsTerminal() = 0;

  // Notes the keyboard terminal's settings as found (once, at the first
  // call), then puts it into the raw mode of the run: no line buffering,
  // echo, signal keys, flow control or CR-to-LF translation; VMIN 1, VTIME 0.
  // Does nothing without a keyboard or when the terminal is not ours.
  virtual void enterRawMode() = 0;

  // Puts back the settings noted by enterRawMode, with TCSANOW (no flush).
  // Does nothing when enterRawMode changed nothing. Async-signal-safe in the
  // POSIX implementation.
  virtual void restoreTerminalModes() = 0;

  // --- Display and standard streams ----------------------------------------

  // True when a terminal is there to draw the console on: standard output
  // when it is a terminal, otherwise /dev/tty when it can be opened.
  virtual bool hasDisplay() = 0;

  // Writes bytes to the display terminal; failures are ignored. A write
  // that the terminal does not take within two seconds (its output stopped,
  // nobody reading it) gives the display up for the rest of the run: this
  // and every later writeDisplay return at once and send nothing, so that a
  // stalled terminal costs two seconds once. hasDisplay stays as it was.
  // Does nothing without a display.
  virtual void writeDisplay(std::string_view bytes) = 0;

  // The display terminal's size, when it can be asked.
  virtual std::optional<TerminalSize> displaySize() = 0;

  // True once after each change of the display's size.
  virtual bool takeDisplayResized() = 0;

  // True when the standard output is the terminal (the console device).
  virtual bool standardOutputIsConsole() = 0;

  // True when the standard input is the terminal (the console device).
  virtual bool standardInputIsConsole() = 0;

  // Writes bytes to the standard output; failures (a closed pipe included)
  // are ignored, with the same two-second bound as writeDisplay.
  virtual void writeStandardOutput(std::string_view bytes) = 0;

  // Writes bytes to the standard error, with the same bound; nothing when
  // it is closed.
  virtual void writeStandardError(std::string_view bytes) = 0;

  // --- Files ---------------------------------------------------------------

  // The process's working directory, as an absolute host path; "." in the
  // rare case that the host cannot name it (it has been removed).
  virtual std::string currentDirectory() = 0;

  // The kind of the entry at path, following symbolic links.
  virtual EntryKind entryKind(const std::string& path) = 0;

  // The name of the group that owns the entry at path (following links),
  // for advice such as "the port belongs to group dialout"; nullopt when it
  // cannot be learnt.
  virtual std::optional<std::string> groupOf(const std::string& path) = 0;

  // The login name of the user that owns the entry at path (following
  // links), for advice such as "the file belongs to user bbs"; nullopt when
  // it cannot be learnt.
  virtual std::optional<std::string> ownerOf(const std::string& path) = 0;

  // The login name of the user the process runs as; empty when unknown.
  virtual std::string userName() = 0;

  // The target stored in the symbolic link at path (relative to the link's
  // directory when it does not begin with "/"); nullopt when path is not a
  // symbolic link.
  virtual std::optional<std::string> symbolicLinkTarget(const std::string& path) = 0;

  // The names in a directory (without "." and ".."), in no particular order;
  // nullopt when it cannot be listed.
  virtual std::optional<std::vector<std::string>> listDirectory(
      const std::string& path) = 0;

  // Opens a file or device for reading only, never waiting for a device or
  // a FIFO writer and never making a terminal our controlling terminal. A
  // regular file that another process holds under an exclusive lock is
  // refused with kLocked; a directory with kIsDirectory.
  virtual OpenOutcome openForReading(const std::string& path) = 0;

  // True when the handle is a character device.
  virtual bool isCharacterDevice(FileHandle handle) = 0;

  // Switches a character device to raw (uncooked) input; kNone when it is
  // not a terminal. The settings are put back when the handle is closed.
  virtual HostError setRawMode(FileHandle handle) = 0;

  // Reads up to `size` bytes. On a device or FIFO the read waits at most
  // timeoutMillis for the first byte and then gives kTimedOut; a
  // termination request that is pending, or arrives while it waits, ends
  // it at once with kInterrupted.
  virtual ReadOutcome read(FileHandle handle, char* buffer, std::size_t size,
                           int timeoutMillis) = 0;

  // Opens a file or device for writing, creating a regular file with the
  // name as given when it is missing. Never waits for carrier or a reader.
  virtual OpenOutcome openForWriting(const std::string& path, WriteMode mode) = 0;

  // On a serial line (a terminal device): sets CLOCAL and clears HUPCL so
  // that neither opening nor closing the port changes the modem's state,
  // and turns the output processing off (OPOST), so that the bytes written
  // reach the modem exactly; the close turns it on again when it was on.
  // Does nothing on anything else.
  virtual void prepareSerialLine(FileHandle handle) = 0;

  // Writes all bytes, waiting at most timeoutMillis in all; kTimedOut when
  // the device did not take them in time.
  virtual HostError write(FileHandle handle, std::string_view bytes,
                          int timeoutMillis) = 0;

  // On a terminal device: waits at most timeoutMillis for the output to
  // drain, then discards what is left, so that close returns at once.
  // kNone when nothing was left (and on anything that is not a terminal);
  // kTimedOut when bytes were still queued at the end and were discarded
  // (flow control held by a modem that is off, XOFF, output stopped).
  virtual HostError drainOutput(FileHandle handle, int timeoutMillis) = 0;

  virtual HostError close(FileHandle handle) = 0;

  // Removes a regular file (never a directory or a device).
  virtual HostError removeFile(const std::string& path) = 0;

  // --- Locks and processes -------------------------------------------------

  // The identity of the open file (fstat), or of the entry at path (stat,
  // following symbolic links); nullopt when it cannot be had.
  virtual std::optional<FileIdentity> identityOf(FileHandle handle) = 0;
  virtual std::optional<FileIdentity> identityAt(const std::string& path) = 0;

  // The absolute path with every symbolic link, "." and ".." resolved
  // (realpath); nullopt when the entry or a directory on the way is missing.
  virtual std::optional<std::string> resolvedPath(const std::string& path) = 0;

  // True when the handle is a terminal device.
  virtual bool isTerminal(FileHandle handle) = 0;

  // True when the handle is the program's own console: the terminal of the
  // standard input, output or error, or the controlling terminal (also when
  // opened as /dev/tty).
  virtual bool isConsoleTerminal(FileHandle handle) = 0;

  // Creates the file at path holding bytes, atomically: it appears whole or
  // not at all (readers never see it half written), and an entry that is
  // there already is left alone (kExists).
  virtual CreateOutcome createExclusiveFile(const std::string& path,
                                            std::string_view bytes) = 0;

  // This process's id and its parent's.
  virtual int processId() = 0;
  virtual int parentProcessId() = 0;

  // True when a process of that id exists, also one that we may not signal.
  virtual bool processExists(int pid) = 0;

  // The program name of a running process ("minicom"), for words such as
  // "in use by minicom (process 1234)"; empty when it cannot be learnt.
  virtual std::string processName(int pid) = 0;

  // Takes an exclusive flock on the open device and a shared record lock
  // (fcntl F_RDLCK, whole file) that names this process to probeDeviceLocks
  // of other processes; never waits. kLocked, with neither lock taken, when
  // another open file holds a conflicting lock. Both locks end when the
  // handle is closed (the record lock when this process closes any handle
  // of the device).
  virtual HostError lockDevice(FileHandle handle) = 0;

  // What others hold on the device open at handle: whether another open
  // file has an exclusive flock (this process's own through another handle
  // counts), and the id of a process holding a record lock (never this
  // one). Takes nothing and never waits.
  virtual DeviceLocks probeDeviceLocks(FileHandle handle) = 0;

  // --- System log ----------------------------------------------------------

  // Writes one line to the system log: facility LOG_USER, identity
  // "varnoke", with the process id. Control bytes of the message (below 32,
  // and 127) are written escaped ("\x08"), so that no text can forge a line.
  // Never waits: a missing or full log socket loses the line silently.
  virtual void writeSystemLog(LogPriority priority, std::string_view message) = 0;

  // --- Processes and environment -------------------------------------------

  // The environment, "NAME=value" entries in their stored order.
  virtual std::vector<std::string> environment() = 0;

  // The directory that holds this program's own executable, as the kernel
  // names it; empty when that cannot be learnt (no /proc), since no other
  // directory (the working directory least of all) may stand in for it.
  virtual std::string programDirectory() = 0;

  // Starts the program and waits until it has ended. The program runs in a
  // process group of its own, the terminal's foreground while it runs when
  // the terminal is ours: the terminal's interrupt and quit keys are its
  // and do not end this process (as with system(3)), and its suspend key
  // stops the program only, which is continued at once, so that the
  // command completes; the same signals sent from outside (kill) are
  // termination requests as ever, noted and reported by the next wait or
  // check. Bounded: still running kCommandGraceNanos after a termination
  // request (or after its start, when detached), the program's group gets
  // SIGTERM, then SIGKILL (command_bound.h), and its end says so. With captureOutput, onOutput
  // receives its output. The watched device is taken in meanwhile, and
  // onRedraw (when set) is called at each resize of the display.
  virtual LaunchOutcome launch(
      const LaunchRequest& request,
      const std::function<void(std::string_view)>& onOutput) = 0;

  // How the program of the last launch that gave kRan ended; an exit code
  // of 0 before any such launch.
  virtual ProgramEnd lastProgramEnd() = 0;

  // --- Termination ---------------------------------------------------------

  // Installs the handling of SIGTERM, SIGHUP, SIGINT and SIGQUIT (noted as a
  // termination request that waits report; SIGHUP, SIGINT and SIGQUIT that
  // the caller set to be ignored stay ignored, in launched programs too), of SIGWINCH (a redraw), and of
  // job control: a SIGTSTP puts the terminal back (modes, colours, cursor)
  // and stops the program; on SIGCONT in the foreground the raw mode comes
  // back and the next waitForKey returns kRedraw. Ignores SIGPIPE.
  virtual void installSignalHandling() = 0;

  // The signal of the first termination request that has arrived, or 0.
  // Once noted it stays noted: every later wait reports it.
  virtual int pendingTerminationSignal() = 0;

  // Installs the last-resort reports of a low-level fault: a division fault
  // (SIGFPE) writes divideByZeroText, a memory fault (SIGSEGV, SIGBUS, taken
  // on a stack of its own so that a stack overflow is caught too) writes
  // stackOverflowText. Either handler writes its text to the standard
  // output, puts the terminal modes back, resets the display's colours and
  // shows its cursor, and ends the process with exit code 255. The texts
  // are copied; later changes of the caller's strings do not matter.
  virtual void installFaultReports(std::string_view divideByZeroText,
                                   std::string_view stackOverflowText) = 0;

  // Ends the process by the given signal, with its default action. The
  // terminal modes are put back first.
  [[noreturn]] virtual void endBySignal(int signal) = 0;

  // Ends the process with the exit code.
  [[noreturn]] virtual void exitProcess(int code) = 0;
};

}  // namespace varnoke
