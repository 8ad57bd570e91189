/*
 * Forks a child onto a new pseudo-terminal and turns what it writes into a screen that tests can
 * query. Bytes travel from the master side through pump into the raw log and libvterm, whose
 * callbacks keep the bell, scroll, cursor and alternate-screen state. The waits repeat one cycle:
 * drain the output, look at the child with waitpid, then sleep briefly in poll. The screen getters
 * never read the terminal, so they show the state left by the last drain.
 */
#include "support/pty_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace varnoke::testing {
namespace {

// The leading byte carries the top bits and each later byte six more. U+20AC takes the three-byte
// branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, giving E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Clamped at 0 because poll takes a negative timeout as "wait for ever". The cast cuts fractions,
// so less than one millisecond left already counts as run out.
int millisLeft(PtyScreen::Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - PtyScreen::Clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// A new process expects default signal handling and nothing blocked; the
// test runner may have changed either.
void resetSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Ignored signals, like the mask, survive execve, so a program would inherit them without this
  // loop. SIGKILL and SIGSTOP cannot be changed.
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) std::signal(signal, SIG_DFL);
  }
}

// waitpid is called without WUNTRACED, so a stopped child never arrives here. An exit with 3 gives
// exited and code 3; a SIGKILL leaves exited false and signal 9.
ChildExit decode(int status) {
  ChildExit exit;
  if (WIFEXITED(status)) {
    exit.exited = true;
    exit.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
  }
  return exit;
}

// The default flag is tested first because libvterm sets it beside an ordinary indexed or RGB
// value, which would otherwise be reported as a chosen colour. The caller tests it, since
// foreground and background have separate flags.
TerminalColour colourOf(const VTermColor& colour, bool isDefault) {
  if (isDefault) return TerminalColour{};
  if (VTERM_COLOR_IS_INDEXED(&colour)) return TerminalColour::indexed(colour.indexed.idx);
  return TerminalColour::rgb(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

}  // namespace

std::unique_ptr<PtyScreen> PtyScreen::launch(const std::function<void()>& child) {
  winsize size{};
  size.ws_row = kRows;
  size.ws_col = kColumns;
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  // Other children started later must not hold this terminal open.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  std::fflush(nullptr);  // or the child would write the test's buffers again
  pid_t pid = fork();
  if (pid < 0) {
    close(master);
    close(slave);
    throw std::runtime_error("no child process");
  }
  // The child never returns from this branch: leaving with _exit keeps it from running the test
  // binary's exit handlers and static destructors.
  if (pid == 0) {
    close(master);
    // A session of its own, with the terminal as its controlling terminal
    // and as its standard input, output and error.
    if (login_tty(slave) != 0) _exit(126);
    resetSignals();
    child();
    _exit(127);
  }
  // pump reads until the master has no more to give; on a blocking descriptor that last read would
  // hang. The child's side stays blocking.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<PtyScreen>(new PtyScreen(master, slave, pid));
}

std::unique_ptr<PtyScreen> PtyScreen::start(std::function<int()> body) {
  // Capturing by reference works because the child runs the lambda inside launch, before this
  // call's arguments go away.
  return launch([&body] {
    int result = 125;  // an exception escaped the body
    try {
      result = body();
    } catch (...) {
    }
    // _exit does not flush stdio, so output still buffered by the body would be lost.
    std::fflush(nullptr);
    _exit(result);
  });
}

std::unique_ptr<PtyScreen> PtyScreen::start(const Program& program) {
  return launch([&program] {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.path.c_str()));
    for (const std::string& argument : program.arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : program.environment) {
      envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    // The directory changes before execve, so a relative path is resolved from there: "bin/x" with
    // "/srv" runs /srv/bin/x. PATH is not searched.
    if (!program.workingDirectory.empty() && chdir(program.workingDirectory.c_str()) != 0) {
      _exit(127);
    }
    execve(program.path.c_str(), argv.data(), envp.data());
    _exit(127);
  });
}

std::vector<std::string> PtyScreen::inheritedEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

PtyScreen::PtyScreen(int master, int slave, pid_t pid)
    : master_(master), slave_(slave), pid_(pid) {
  terminal_ = vterm_new(kRows, kColumns);
  vterm_set_utf8(terminal_, 1);
  // Answers to the child's queries (device attributes and the like).
  vterm_output_set_callback(
      terminal_,
      [](const char* bytes, std::size_t length, void* self) {
        // Replies go in at the master, so the child reads them as if they had been typed. This
        // runs inside vterm_input_write, that is, during pump.
        ssize_t ignored = ::write(static_cast<PtyScreen*>(self)->master_, bytes, length);
        (void)ignored;
      },
      this);
  screen_ = vterm_obtain_screen(terminal_);
  // libvterm keeps pointers to callbacks_ and to this object, so both must stay at one address
  // until vterm_free.
  callbacks_.settermprop = [](VTermProp property, VTermValue* value, void* user) {
    auto* self = static_cast<PtyScreen*>(user);
    if (property == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = value->boolean != 0;
    // Only switching on is recorded, so the answer stays true after the child goes back to the
    // main screen.
    if (property == VTERM_PROP_ALTSCREEN && value->boolean != 0) {
      self->alternateScreenUsed_ = true;
    }
    return 1;
  };
  callbacks_.bell = [](void* user) {
    ++static_cast<PtyScreen*>(user)->bells_;
    return 1;
  };
  callbacks_.sb_pushline = [](int, const VTermScreenCell*, void* user) {
    ++static_cast<PtyScreen*>(user)->rowsScrolledOff_;
    return 1;
  };
  vterm_screen_set_callbacks(screen_, &callbacks_, this);
  // Without this libvterm does not honour a switch to the alternate screen, and the callback above
  // would not hear of one.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

PtyScreen::~PtyScreen() {
  // Once the child has been reaped its pid may belong to another process, so it must not be
  // signalled again.
  if (!exit_) {
    kill(pid_, SIGKILL);
    reap(true);
  }
  vterm_free(terminal_);
  close(master_);
  close(slave_);
}

void PtyScreen::hangUp() {
  // Output not yet read is lost when the master closes, so it is taken first.
  update();
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  // poll skips a negative descriptor, so pump then merely sleeps out its timeout and waitForExit
  // keeps its pace. A write fails at once, which ends send.
  master_ = slave_ = -1;
}

void PtyScreen::resize(int rows, int columns) {
  // Output already written was meant for the old size and must be interpreted at that size.
  update();
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_, TIOCSWINSZ, &size);
  vterm_set_size(terminal_, rows, columns);
}

void PtyScreen::stopOutput() { tcflow(slave_, TCOOFF); }

void PtyScreen::resumeOutput() { tcflow(slave_, TCOON); }

void PtyScreen::send(std::string_view keys) {
  // One deadline covers the whole call and progress does not extend it. When it runs out, the
  // remaining keys are dropped without notice.
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!keys.empty()) {
    ssize_t written = ::write(master_, keys.data(), keys.size());
    if (written > 0) {
      keys.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    } else if (millisLeft(deadline) == 0) {
      return;  // nobody reads the keyboard
    } else {
      update();  // the child may be waiting for its output to be taken
      pollfd ready{master_, POLLOUT, 0};
      poll(&ready, 1, 10);
    }
  }
}

// The slave side held open here means the child's end causes no hang-up on the master. False
// therefore says only that nothing came, and callers need reap to learn of an exit.
bool PtyScreen::pump(int timeoutMillis) {
  pollfd ready{master_, POLLIN, 0};
  if (poll(&ready, 1, timeoutMillis) <= 0) return false;
  bool any = false;
  char buffer[16384];
  for (;;) {
    ssize_t count = ::read(master_, buffer, sizeof buffer);
    if (count > 0) {
      received_.append(buffer, static_cast<std::size_t>(count));
      // A character or escape sequence may be split between two reads; libvterm keeps its parsing
      // state from one call to the next.
      vterm_input_write(terminal_, buffer, static_cast<std::size_t>(count));
      any = true;
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      return any;
    }
  }
}

void PtyScreen::update() {
  while (pump(0)) {
  }
}

// A child can be collected only once, so its status is kept in exit_ and later calls answer from
// there. With WNOHANG a result of 0 means that it is still running.
bool PtyScreen::reap(bool block) {
  if (exit_) return true;
  int status = 0;
  pid_t result;
  do {
    result = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result != pid_) return false;
  exit_ = decode(status);
  return true;
}

bool PtyScreen::waitUntil(const std::function<bool(const PtyScreen&)>& predicate,
                          std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    update();
    // Tested before the child and the clock are looked at, so even a zero timeout gives the
    // current screen one chance.
    if (predicate(*this)) return true;
    if (reap(false)) {
      update();  // what it wrote just before it ended
      return predicate(*this);
    }
    int left = millisLeft(deadline);
    if (left == 0) return false;
    // The child's exit does not wake poll, so the wait is cut into slices of at most 20 ms.
    pump(std::min(left, 20));  // and look at the child again now and then
  }
}

// Text that wraps onto a second row is not found. Nor are blanks at a row's end, which rowText
// cuts: "ready " does not match a row ending in "ready".
bool PtyScreen::waitForText(std::string_view text, std::chrono::milliseconds timeout) {
  return waitUntil(
      [text](const PtyScreen& screen) {
        for (int row = 1; row <= kRows; ++row) {
          if (screen.rowText(row).find(text) != std::string::npos) return true;
        }
        return false;
      },
      timeout);
}

std::optional<ChildExit> PtyScreen::waitForExit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!reap(false)) {
    int left = millisLeft(deadline);
    if (left == 0) {
      kill(pid_, SIGKILL);
      // This records the status in exit_ although the call returns nullopt, so a later waitForExit
      // returns it at once.
      reap(true);
      update();
      return std::nullopt;
    }
    pump(std::min(left, 20));
  }
  update();
  return exit_;
}

VTermScreenCell PtyScreen::cellAt(int row, int column) const {
  VTermScreenCell cell{};
  // libvterm counts from 0: row 1, column 1 here is its cell {0, 0}.
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  return cell;
}

std::string PtyScreen::cellText(int row, int column) const {
  VTermScreenCell cell = cellAt(row, column);
  std::string text;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    if (cell.chars[i] == static_cast<std::uint32_t>(-1)) break;  // right half of a wide one
    appendUtf8(text, cell.chars[i]);
  }
  // The right half of a wide character also ends up empty and reads as " ", so rowText shows a
  // blank after each wide character.
  return text.empty() ? " " : text;
}

char32_t PtyScreen::cellCharacter(int row, int column) const {
  VTermScreenCell cell = cellAt(row, column);
  return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

TerminalColour PtyScreen::foreground(int row, int column) const {
  VTermScreenCell cell = cellAt(row, column);
  return colourOf(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
}

TerminalColour PtyScreen::background(int row, int column) const {
  VTermScreenCell cell = cellAt(row, column);
  return colourOf(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
}

bool PtyScreen::blinking(int row, int column) const { return cellAt(row, column).attrs.blink != 0; }

bool PtyScreen::bold(int row, int column) const { return cellAt(row, column).attrs.bold != 0; }

std::string PtyScreen::rowText(int row) const {
  std::string text;
  for (int column = 1; column <= kColumns; ++column) text += cellText(row, column);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

TerminalCursor PtyScreen::cursor() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(terminal_), &position);
  return TerminalCursor{position.row + 1, position.col + 1, cursorVisible_};
}

TerminalColour PtyScreen::penForeground() const {
  VTermValue value{};
  vterm_state_get_penattr(vterm_obtain_state(terminal_), VTERM_ATTR_FOREGROUND, &value);
  return colourOf(value.color, VTERM_COLOR_IS_DEFAULT_FG(&value.color));
}

TerminalColour PtyScreen::penBackground() const {
  VTermValue value{};
  vterm_state_get_penattr(vterm_obtain_state(terminal_), VTERM_ATTR_BACKGROUND, &value);
  return colourOf(value.color, VTERM_COLOR_IS_DEFAULT_BG(&value.color));
}

// After hangUp the call fails and the modes come back all zero.
termios PtyScreen::terminalModes() const {
  termios modes{};
  tcgetattr(slave_, &modes);
  return modes;
}

// In cooked mode Linux counts finished lines only: "abc" gives 0 until Enter is typed, then 4.
// After hangUp the result is -1.
int PtyScreen::queuedInput() const {
  int count = 0;
  if (ioctl(slave_, FIONREAD, &count) != 0) return -1;
  return count;
}

}  // namespace varnoke::testing
