// What the end-to-end tests of a whole paging run share: a pseudo-terminal
// that stands in for the modem's serial port, a run directory holding the
// settings file and the page request file, and the varnoke program started
// on a PtyScreen from terminal modes that a user had set.
//
// Rows and columns count from 1, as on the console.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/pty_screen.h"

namespace varnoke::testing {

// The modem's port: a pseudo-terminal pair. The port side (the path the
// settings name) is raw, so bytes arrive exactly as written, and the test
// keeps it open, so that the other side sees no hang-up between commands.
// The test reads the other side.
class ModemPort {
 public:
  ModemPort();  // throws std::runtime_error when no pseudo-terminal can be had
  ~ModemPort();
  ModemPort(const ModemPort&) = delete;
  ModemPort& operator=(const ModemPort&) = delete;

  const std::string& path() const { return path_; }

  // Takes in what has arrived by now (nothing once closed).
  void update();
  // Everything that arrived, as of the last update.
  const std::string& received() const { return received_; }
  // The complete lines that arrived, each without its CR LF.
  std::vector<std::string> lines() const;

  // Stops reading and fills the port's queue, so that the next writer
  // finds no room.
  void fillQueue();
  // Stops the port's output (as XOFF does): what a writer hands it is held
  // back and never reaches the side the test reads.
  void stopOutput();
  // Gives the port side Linux's default output processing (opost onlcr),
  // as a port never set up with stty has; true when it has it now.
  void processOutput();
  bool outputProcessed() const;
  // Takes the device away: the side the test reads is closed, which
  // removes the port's device node at once. The port side stays open in the
  // test until the end, so that its number is not handed out to another
  // terminal while the run still names it.
  void unplug();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string received_;
};

// A fresh directory under the temporary directory, removed with everything
// in it at the end.
class RunDirectory {
 public:
  RunDirectory();
  ~RunDirectory();
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  void write(std::string_view name, std::string_view bytes) const;
  // VARNOKE.CFG of one group of three lines, each ended by CR LF.
  void writeSettings(std::string_view port, std::string_view pageFile,
                     std::string_view pagerNumber) const;
  // The file's bytes; nullopt when it is not there or cannot be read.
  std::optional<std::string> contents(std::string_view name) const;
  // True when an entry of that name is there (a dangling link counts).
  bool has(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// --- The usual page ---------------------------------------------------------------------------

// The page most runs here make: PAGE.TXT holding 42, for pager number 555,
// and the lines it sends the port, in order.
inline constexpr const char* kPageFile = "PAGE.TXT";
inline constexpr const char* kPageRequest = "42\r\n";
inline const std::vector<std::string> kUsualPageLines = {"ATH", "ATH1", "ATDT 555,,,42*116*588",
                                                         "ATH"};

// Writes VARNOKE.CFG (the port, PAGE.TXT, 555) and the page request.
void preparePage(const RunDirectory& directory, const std::string& port);

// Of a page number, what the dial line carries: its digits, "*" and "#".
std::string pagerSymbolsOf(std::string_view number);

// How often the terminal was cleared in what it received: each whole
// drawing of the grid begins so.
std::size_t wholeDrawingsIn(std::string_view sent);

// The environment varnoke is started with: the test's own without COMSPEC,
// so that the interpreter beside the program is used, and in the locale
// C.UTF-8 whatever the test's own.
std::vector<std::string> varnokeEnvironment();

// In a child that is set up to be varnoke: runs the program with that
// environment and no arguments. It never returns: when the program cannot
// be started the child ends with 127.
[[noreturn]] void execVarnoke(const std::vector<std::string>& environment);
// The same with the program at that path (a copy of this build's).
[[noreturn]] void execVarnokeAt(const std::string& program,
                                const std::vector<std::string>& environment);

// The terminal modes a user had set before starting varnoke: a new
// terminal's, with changes that no reset to the usual defaults brings back.
termios userTerminalModes();

// Holds when the terminal's modes are exactly userTerminalModes().
::testing::AssertionResult modesAsFound(const termios& now);

// Starts varnoke in the directory on a fresh 80x25 terminal, whose modes are
// userTerminalModes() when the program starts.
std::unique_ptr<PtyScreen> startVarnoke(
    const RunDirectory& directory, const std::vector<std::string>& environment = varnokeEnvironment());

// An unprivileged user of this system (nobody) that a test, run as root,
// starts varnoke as. Nothing is made for it: the test only drops to it.
struct TestUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
};
// nobody, when the test runs as root and the system has it; otherwise
// nullopt, with the reason for skipping in whyNot.
std::optional<TestUser> unprivilegedUser(std::string* whyNot);

// startVarnoke as the user: the child drops every group and takes the
// user's own (setgroups, setgid, setuid) before it runs the program, a copy
// of this build's that the user can reach (reachable_programs.h).
std::unique_ptr<PtyScreen> startVarnokeAs(
    const TestUser& user, const RunDirectory& directory,
    const std::vector<std::string>& environment = varnokeEnvironment());

// startVarnokeAs in a working directory entered before the user is taken,
// so it is inherited even where the user may not search its ancestors.
std::unique_ptr<PtyScreen> startVarnokeAsIn(
    const TestUser& user, const std::filesystem::path& workingDirectory,
    const std::vector<std::string>& environment = varnokeEnvironment());

// True while the terminal is in the run's own raw mode (no line editing):
// the program is pausing or drawing, not running a command.
bool inRunMode(const PtyScreen& screen);

// Polls the condition until it holds or the timeout has passed (when it is
// looked at once more); whether it held. For state that another process
// changes (its files, what reaches a port), whether or not a screen's child
// still runs.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Reads the child's output and nothing else for the time.
void letTimePass(PtyScreen& screen, std::chrono::milliseconds time);

// Types one key into the pause that is running once `ready` holds: it waits
// for the run's raw mode, gives the pause a moment to begin and types. A
// key typed before a pause begins does not end it, so this only shortens
// the run; a pause that it misses runs its time. Call it only where no
// command follows the pause at once, so the key is never typed into a
// command's cooked terminal, which would echo it. False when `ready` did
// not hold in time.
bool cutPause(PtyScreen& screen, const std::function<bool()>& ready,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

// True when the text stands on one row of the screen as last read.
bool showsText(const PtyScreen& screen, std::string_view text);

// Waits until `count` complete lines have arrived at the port.
bool waitForPortLines(PtyScreen& screen, ModemPort& port, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15));

// Drives a run whose dial line is on its way to its end: waits for the dial
// line, then cuts the pauses of the call, of "Page Successful!", of "Done!"
// and of the closing credits (the pauses before a command are left to run
// their time), and waits for the end. nullopt when the run did not end in
// time.
std::optional<ChildExit> finishRun(PtyScreen& screen, ModemPort& port);
// The same for a run that is in the call already (its dial line handed to
// the interpreter, which may have failed to reach the port).
std::optional<ChildExit> finishRunFromTheCall(PtyScreen& screen);

// A failure report as the screen shows it.
struct ShownReport {
  int row = 0;
  std::string message;
  unsigned segment = 0;
  unsigned offset = 0;
};
// The first row that holds "<message> in module VARNOKE  at address
// hhhh:hhhh".
std::optional<ShownReport> reportOnScreen(const PtyScreen& screen);

// The segment that a report gives for a failure at a call in the source
// file, named as under src/ ("paging/run.cc").
unsigned segmentOfSource(std::string_view sourceName);

// Types the key again and again (every 300 ms) until the child ends: a key
// typed before a pause or key wait begins is discarded, a later one ends
// it. nullopt when the child did not end within the timeout.
std::optional<ChildExit> typeUntilExit(PtyScreen& screen, std::string_view key,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits for the key wait's prompt and answers it with a key (again, in case
// the first came before the wait discarded the typed keys), then waits for
// the end. nullopt when the prompt or the end did not come in time.
std::optional<ChildExit> answerKeyWait(PtyScreen& screen,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The controls in what the program sent to its terminal that the console's
// own drawing never sends: an escape sequence other than cursor placement,
// colours, autowrap and cursor visibility; a C0 control other than ESC and
// BEL; a C1 control; bytes that are not UTF-8. Each is given in a printable
// form, with its offset. The lines that the end leaves on the standard
// error once the terminal is put back ("varnoke: ...", CR LF, at the very
// end: a failure's diagnostic, notes) are not the drawing's, and are
// passed over.
std::vector<std::string> foreignControls(std::string_view sent);

// That diagnostic line as the terminal received it, without its line end;
// empty when there is none.
std::string plainWordsLine(std::string_view sent);

}  // namespace varnoke::testing
