// The console over arbitrary texts and window states. A run of operations
// (window, cursor and colour changes with arguments in and out of range,
// printText and printLine of arbitrary bytes, clearing, line advances, a
// command's output, terminal resizes) is applied to a Console on a
// FakeSystem, and after each one:
// - the state keeps its bounds: 1 <= windowTop <= windowBottom <= 25,
//   cursor and mark on rows 1-25 and columns 1-81, colours in range and the
//   attribute made from them;
// - a checked operation fails with 5 exactly when its arguments are out of
//   range, and then changes nothing: state, grid and display;
// - everything sent to the display is in the mirror's vocabulary, with no
//   byte 0x80-0x9F in a locale that is not UTF-8
//   (terminal_model.h), and the terminal then shows every written cell of
//   the grid in its glyph and colours, with a bell for each code 7, its
//   cursor hidden, or shown at the mark while a command runs;
// - with the standard output redirected, what is printed goes there with
//   NUL dropped and each CR and LF as CR LF.
//
// Input: two header bytes, then operations.
//   0: bit 0 the standard output redirected, bit 1 no display, bit 2 24-bit
//      colour, bits 3-7 the start-up cursor's row
//   1: the start-up cursor's column
//   2: the locale (byte % 4): UTF-8, C, ISO-8859-1, KOI8-R. In the 8-bit
//      ones no byte 0x80-0x9F may reach the terminal, and every cell shows
//      as its one byte in that character set.
//   Each operation: one byte (its kind, byte % 9), then its arguments.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "services/console/console.h"
#include "services/console/glyph_charset.h"
#include "services/system/fake_system.h"
#include "terminal_model.h"

namespace varnoke::fuzz {
namespace {

enum class Operation {
  kSetTextWindow,
  kMoveCursor,
  kSetColors,
  kPrintText,
  kPrintLine,
  kClearWindow,
  kNewLine,
  kCommand,
  kResize,
};

struct Snapshot {
  ConsoleState state;
  std::array<Cell, kScreenRows * kScreenColumns> cells{};
  std::size_t displayBytes = 0;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshotOf(const Console& console, FakeSystem& system) {
  Snapshot s{console.state(), {}, system.displayBytes().size()};
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      s.cells[static_cast<std::size_t>((row - 1) * kScreenColumns + column - 1)] =
          console.screen().at(row, column);
    }
  }
  return s;
}

void requireStateBounds(const ConsoleState& s) {
  require(s.screenRows == 25 && s.screenColumns == 80, "the screen stays 25 by 80");
  require(1 <= s.windowTop && s.windowTop <= s.windowBottom && s.windowBottom <= 25,
          "1 <= windowTop <= windowBottom <= 25");
  require(s.cursorRow >= 1 && s.cursorRow <= 25, "the cursor's row is 1 to 25");
  require(s.cursorColumn >= 1 && s.cursorColumn <= 81, "the cursor's column is 1 to 81");
  require(s.markRow >= 1 && s.markRow <= 25 && s.markColumn >= 1 && s.markColumn <= 81,
          "the mark stays on the screen");
  require(s.foreground <= 31 && s.background <= 15, "the colours stay in range");
  require(s.attribute == ((s.foreground >= 16 ? 0x80 : 0) | (s.background % 8) << 4 |
                          (s.foreground % 16)),
          "the attribute is made from the colours");
}

// Checks what a redirected print wrote: the text's bytes with NUL dropped,
// each CR and LF written as CR LF, TAB as itself, every other byte as its
// glyph in the locale's character set, and at most one more line break
// before them (the fit rule) and one after (printLine). Whatever the text,
// no control byte but CR, LF and TAB, no DEL and (in UTF-8) no C1 control
// reaches the output.
void requireRedirectedPrint(std::string_view text, std::string_view written, bool line,
                            const GlyphCharset& charset) {
  require(written.find('\0') == std::string_view::npos, "a NUL is dropped on the way out");
  for (std::size_t i = 0; i < written.size(); ++i) {
    const auto byte = static_cast<unsigned char>(written[i]);
    require(byte >= 0x20 || byte == '\r' || byte == '\n' || byte == '\t',
            "no control byte from the text reaches the output", written);
    require(byte != 0x7F, "no DEL reaches the output", written);
    // In an 8-bit locale 0x80-0x9F may be the character set's own glyphs
    // (KOI8-R's box drawing); in UTF-8 they are C1 controls.
    require(!charset.isUtf8() ||
                !(byte == 0xC2 && i + 1 < written.size() &&
                  static_cast<unsigned char>(written[i + 1]) >= 0x80 &&
                  static_cast<unsigned char>(written[i + 1]) <= 0x9F),
            "no C1 control reaches the output", written);
  }
  std::string rest;
  std::size_t breaks = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\r' && i + 1 < written.size() && written[i + 1] == '\n') {
      ++breaks;
      ++i;
    } else {
      require(written[i] != '\r' && written[i] != '\n', "line ends go out as CR LF", written);
      rest += written[i];
    }
  }
  std::string kept;
  std::size_t lineEnds = line ? 1 : 0;
  for (char byte : text) {
    if (byte == '\r' || byte == '\n') ++lineEnds;
    if (byte == '\t') {
      kept += byte;
    } else if (byte != '\0' && byte != '\r' && byte != '\n') {
      kept += charset.glyph(static_cast<std::uint8_t>(byte));
    }
  }
  require(rest == kept, "every other byte goes out as its glyph", written);
  require(breaks == lineEnds || breaks == lineEnds + 1,
          "line breaks: the text's, printLine's and at most one of the fit rule", written);
  if (line) require(written.size() >= 2 && written.substr(written.size() - 2) == "\r\n",
                    "printLine ends with CR LF");
}

constexpr const char* kLocales[] = {"LANG=en_US.UTF-8", "LANG=C", "LANG=de_DE.ISO-8859-1",
                                    "LC_ALL=ru_RU.KOI8-R"};

class ConsoleRun {
 public:
  explicit ConsoleRun(ByteReader& input)
      : input_(input),
        flags_(input.byte()),
        redirected_((flags_ & 1) != 0),
        display_((flags_ & 2) == 0),
        trueColour_((flags_ & 4) != 0),
        startRow_(flags_ >> 3),
        startColumn_(input.byte()),
        locale_(kLocales[input.byte() % 4]),
        charset_(GlyphCharset::forEnvironment({locale_})),
        terminal_(trueColour_, !charset_.isUtf8()) {
    system_.setStandardOutputIsConsole(!redirected_);
    system_.setDisplay(display_);
    std::vector<std::string> environment{locale_};
    if (trueColour_) environment.push_back("COLORTERM=truecolor");
    system_.setEnvironment(environment);
  }

  void run() {
    Console console(system_, GridPosition{startRow_, startColumn_});
    requireStateBounds(console.state());
    while (!input_.empty()) {
      step(console, static_cast<Operation>(input_.byte() % 9));
      requireStateBounds(console.state());
    }
    console.restoreDisplayForExit();
    takeDisplay();
    if (display_ && terminal_.cursorShown().has_value()) {
      require(*terminal_.cursorShown(), "the cursor is shown at the end");
    }
  }

 private:
  void step(Console& console, Operation operation) {
    const ConsoleState& s = console.state();
    // Only the checked operations are compared with what stood before.
    Snapshot before;
    if (operation <= Operation::kSetColors) before = snapshotOf(console, system_);
    switch (operation) {
      case Operation::kSetTextWindow: {
        int top = input_.signedByte(), bottom = input_.signedByte();
        bool valid = 1 <= top && top <= bottom && bottom <= 25;
        Error error = failureOf([&] { console.setTextWindow(top, bottom); });
        if (redirected_) {
          require(error == 0 && snapshotOf(console, system_) == before,
                  "with output redirected, setTextWindow does nothing at all");
          return;
        }
        if (!checked(error, valid, before, console)) return;
        require(s.windowTop == top && s.windowBottom == bottom && s.cursorRow == top &&
                    s.cursorColumn == 1,
                "setTextWindow sets the window and puts the cursor on its top row");
        break;
      }
      case Operation::kMoveCursor: {
        int row = input_.signedByte(), column = input_.signedByte();
        bool valid = row >= 1 && ((row >= s.windowTop && row <= s.windowBottom) || row == 25) &&
                     column >= 1 && column <= 80;
        Error error = failureOf([&] { console.moveCursor(row, column); });
        if (!checked(error, valid, before, console)) return;
        require(s.cursorRow == row && s.cursorColumn == column && s.markRow == row &&
                    s.markColumn == column,
                "moveCursor puts the cursor and the mark there");
        break;
      }
      case Operation::kSetColors: {
        int foreground = input_.signedByte(), background = input_.signedByte();
        bool valid = foreground >= 0 && foreground <= 31 && background >= 0 && background <= 15;
        Error error = failureOf([&] { console.setColors(foreground, background); });
        if (!checked(error, valid, before, console)) return;
        require(s.foreground == foreground && s.background == background,
                "setColors keeps the numbers");
        break;
      }
      case Operation::kPrintText:
      case Operation::kPrintLine: {
        std::string_view text = input_.take(input_.byte());
        bool line = operation == Operation::kPrintLine;
        std::size_t outputBefore = system_.standardOutputBytes().size();
        if (line) {
          console.printLine(text);
        } else {
          console.printText(text);
        }
        if (redirected_) {
          requireRedirectedPrint(text, std::string_view(system_.standardOutputBytes()).substr(outputBefore),
                                 line, charset_);
        } else {
          bells_ += std::count(text.begin(), text.end(), '\a');
        }
        break;
      }
      case Operation::kClearWindow: {
        console.clearWindow();
        require(s.cursorRow == s.windowTop && s.cursorColumn == 1,
                "clearWindow puts the cursor on the window's top row");
        for (int row = 1; row <= kScreenRows; ++row) {
          if ((row < s.windowTop || row > s.windowBottom) && row != kScreenRows) continue;
          for (int column = 1; column <= kScreenColumns; ++column) {
            require(console.screen().at(row, column) == Cell{' ', s.attribute},
                    "clearWindow blanks the window and the last row");
          }
        }
        break;
      }
      case Operation::kNewLine:
        console.newLine();
        break;
      case Operation::kCommand: {
        std::string_view output = input_.take(input_.byte());
        console.handOverForCommand();
        console.writeCommandOutput(output);
        bells_ += std::count(output.begin(), output.end(), '\a');
        takeDisplay();
        if (display_) {
          require(terminal_.cursorShown() == true, "a command sees the cursor");
          int row = std::min({int{s.markRow}, kScreenRows, terminal_.rows()});
          int column = std::min({int{s.markColumn}, kScreenColumns, terminal_.columns()});
          require(terminal_.cursor() == GridPosition{row, column},
                  "the cursor is shown at the mark");
        }
        console.takeBackAfterCommand();
        break;
      }
      case Operation::kResize: {
        int rows = 1 + input_.byte() % 40, columns = 1 + input_.byte() % 120;
        system_.resizeDisplay(rows, columns);
        terminal_.resize(rows, columns);
        // The terminal is drawn again at the next operation.
        stale_ = true;
        return;
      }
    }
    stale_ = false;
    requireDisplayShowsGrid(console);
  }

  // A checked operation: fails with 5 exactly when its arguments are out of
  // range, and then changes nothing. True when it succeeded.
  bool checked(Error error, bool valid, const Snapshot& before, const Console& console) {
    require(error == (valid ? 0 : errors::kIllegalFunctionCall),
            "a checked operation fails with 5 exactly when out of range",
            std::to_string(error));
    if (error == 0) return true;
    require(snapshotOf(console, system_) == before, "a failed check changes nothing");
    return false;
  }

  void takeDisplay() {
    terminal_.take(system_.displayBytes());
    system_.clearDisplayBytes();
  }

  void requireDisplayShowsGrid(const Console& console) {
    takeDisplay();
    if (!display_) {
      require(terminal_.bells() == 0 && !terminal_.cursorShown().has_value(),
              "without a display nothing is sent");
      return;
    }
    require(terminal_.bells() == bells_, "each code 7 rings the bell once");
    require(terminal_.cursorShown() == false, "the terminal's cursor stays hidden");
    if (stale_) return;
    const int rows = std::min(kScreenRows, terminal_.rows());
    const int columns = std::min(kScreenColumns, terminal_.columns());
    for (int row = 1; row <= rows; ++row) {
      for (int column = 1; column <= columns; ++column) {
        if (!console.screen().written(row, column)) continue;
        const Cell& cell = console.screen().at(row, column);
        const TerminalModel::Shown& shown = terminal_.at(row, column);
        char32_t glyph = charset_.isUtf8()
                             ? cp437CodePoint(cell.code)
                             : static_cast<unsigned char>(charset_.glyph(cell.code)[0]);
        require(shown.set && shown.glyph == glyph && shown.attribute == cell.attribute,
                "the terminal shows every written cell as the grid holds it");
      }
    }
  }

  ByteReader& input_;
  const std::uint8_t flags_;
  const bool redirected_;
  const bool display_;
  const bool trueColour_;
  const int startRow_;
  const int startColumn_;
  const std::string locale_;
  const GlyphCharset charset_;
  FakeSystem system_;
  TerminalModel terminal_;
  long bells_ = 0;
  bool stale_ = false;
};

}  // namespace
}  // namespace varnoke::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnoke;
  fuzz::ByteReader input(data, size);
  ThrowingFailureHandler handler;
  fuzz::ConsoleRun(input).run();
  return 0;
}
