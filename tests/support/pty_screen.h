// PtyScreen: runs a child process on a pseudo-terminal of 25 rows by 80
// columns and reads back what it draws, through libvterm, for end-to-end
// tests.
//
// The child is either a function (the child runs it and _exits with its
// result: handy for console scenarios inside the test binary) or a program.
// Its standard input, output and error are the terminal, which is its
// controlling terminal, in the modes a new terminal has (cooked, echo).
//
// Everything the child writes is fed to libvterm whenever the harness waits
// or is asked for the screen, so the child never blocks on a full terminal.
// Every wait has a timeout; waitForExit kills the child when it runs out,
// and the destructor kills a child that is still running.
//
// The harness keeps the terminal's slave side open itself, so the terminal
// outlives the child: its modes and its unread input can be looked at after
// the child has ended.
//
// Rows and columns count from 1, as on the console.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace varnoke::testing {

// A cell's colour as the terminal holds it.
struct TerminalColour {
  enum class Kind { kDefault, kIndexed, kRgb };
  Kind kind = Kind::kDefault;
  int index = -1;  // 0 to 255 when indexed
  int red = 0, green = 0, blue = 0;  // when RGB

  static TerminalColour indexed(int index) { return {Kind::kIndexed, index}; }
  static TerminalColour rgb(int red, int green, int blue) {
    return {Kind::kRgb, -1, red, green, blue};
  }
  friend bool operator==(const TerminalColour&, const TerminalColour&) = default;
  // As a failed expectation shows it.
  friend void PrintTo(const TerminalColour& colour, std::ostream* out) {
    if (colour.kind == Kind::kDefault) {
      *out << "the terminal's own";
    } else if (colour.kind == Kind::kIndexed) {
      *out << "colour " << colour.index;
    } else {
      *out << "rgb(" << colour.red << ", " << colour.green << ", " << colour.blue << ")";
    }
  }
};

struct TerminalCursor {
  int row = 1;
  int column = 1;
  bool visible = true;
};

// How the child ended: exited with a code, or killed by a signal.
struct ChildExit {
  bool exited = false;
  int code = 0;    // when exited
  int signal = 0;  // when killed
};

class PtyScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

  struct Program {
    std::string path;
    std::vector<std::string> arguments;    // argv[1..]
    std::vector<std::string> environment;  // the whole environment, "NAME=value"
    std::string workingDirectory;          // empty: the test's own
  };

  // Starts the function in the child. It must not use gtest assertions:
  // its result (the exit code) is what it reports. Throws
  // std::runtime_error when no terminal or process can be had.
  static std::unique_ptr<PtyScreen> start(std::function<int()> body);
  // Starts the program in the child (exit code 127 when it cannot be run).
  static std::unique_ptr<PtyScreen> start(const Program& program);

  // The test process's own environment, to pass on (and change) in a Program.
  static std::vector<std::string> inheritedEnvironment();

  ~PtyScreen();
  PtyScreen(const PtyScreen&) = delete;
  PtyScreen& operator=(const PtyScreen&) = delete;

  pid_t pid() const { return pid_; }

  // Types bytes on the terminal's keyboard.
  void send(std::string_view keys);

  // Closes the terminal, as closing its window does: the kernel hangs it
  // up (SIGHUP to the session's leader and its foreground job). Nothing is
  // read or sent afterwards; waitForExit still works.
  void hangUp();

  // Gives the terminal a new size (the child gets SIGWINCH), and the screen
  // that reads it back the same. Cells past row 25 or column 80 are read
  // with cellText.
  void resize(int rows, int columns);
  // Stops the terminal's output, as an XOFF does: the child's writes wait
  // (or find no room) until resumeOutput.
  void stopOutput();
  void resumeOutput();

  // Waits until the predicate holds on the screen; false when the timeout
  // passed, or the child ended and its last output did not make it hold.
  bool waitUntil(const std::function<bool(const PtyScreen&)>& predicate,
                 std::chrono::milliseconds timeout = kDefaultTimeout);
  // Waits until the text stands somewhere on one row of the screen.
  bool waitForText(std::string_view text,
                   std::chrono::milliseconds timeout = kDefaultTimeout);
  // Reads whatever the child has written by now into the screen.
  void update();

  // --- The screen, as of the last wait or update -------------------------

  // The cell's character as UTF-8; " " for an empty cell.
  std::string cellText(int row, int column) const;
  // The cell's (first) character; U' ' for an empty cell.
  char32_t cellCharacter(int row, int column) const;
  TerminalColour foreground(int row, int column) const;
  TerminalColour background(int row, int column) const;
  bool blinking(int row, int column) const;
  bool bold(int row, int column) const;
  // The row's text, trailing blanks cut.
  std::string rowText(int row) const;
  TerminalCursor cursor() const;
  // The colours that text written now would be drawn in (the pen).
  TerminalColour penForeground() const;
  TerminalColour penBackground() const;
  // Everything the child has written, raw.
  const std::string& received() const { return received_; }
  int bells() const { return bells_; }
  // Rows that the terminal scrolled off its top.
  int rowsScrolledOff() const { return rowsScrolledOff_; }
  bool alternateScreenUsed() const { return alternateScreenUsed_; }

  // --- The child and its terminal ------------------------------------------

  // Waits for the child to end, reading its output meanwhile. On timeout
  // the child is killed and nullopt returned.
  std::optional<ChildExit> waitForExit(std::chrono::milliseconds timeout = kDefaultTimeout);
  // The terminal's current settings (the slave side's).
  termios terminalModes() const;
  // Bytes typed on the keyboard that nobody has read yet.
  int queuedInput() const;

 private:
  PtyScreen(int master, int slave, pid_t pid);
  static std::unique_ptr<PtyScreen> launch(const std::function<void()>& child);
  // Reads what is there into the screen, waiting at most timeoutMillis for
  // the first bytes; false when nothing came.
  bool pump(int timeoutMillis);
  bool reap(bool block);
  VTermScreenCell cellAt(int row, int column) const;

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::optional<ChildExit> exit_;
  VTerm* terminal_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  std::string received_;
  bool cursorVisible_ = true;
  bool alternateScreenUsed_ = false;
  int bells_ = 0;
  int rowsScrolledOff_ = 0;
};

}  // namespace varnoke::testing
