// A small terminal that takes the bytes the console's mirror sends and
// refuses everything outside the mirror's vocabulary:
// - ESC [ ? 7 l / h (autowrap off / on), ESC [ ? 25 l / h (cursor hidden /
//   shown), ESC [ row ; column H inside the grid, ESC [ 0 m and the
//   colour form ESC [ 0 ; fg ; bg [; 5] m (indexed, or 38;2;r;g;b and
//   48;2;r;g;b with the VGA palette);
// - BEL;
// - ESC [ 2 J (clear the terminal) in the terminal's own colours;
// - a code page 437 glyph (its UTF-8, or on an 8-bit terminal one byte
//   outside 0x80-0x9F), written only while autowrap is off, at a known
//   cursor inside the terminal, in a known colour.
// No other byte below 0x20, no DEL, no C1 control and no broken UTF-8 may
// come. What it shows can then be compared with the console's grid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "services/console/cp437.h"
#include "services/console/screen_grid.h"

namespace varnoke::fuzz {

class TerminalModel {
 public:
  struct Shown {
    char32_t glyph = 0;
    std::uint8_t attribute = 0;
    bool set = false;
  };

  // eightBit: the terminal works in an 8-bit character set, where every
  // byte is one character and 0x80-0x9F are C1 controls; a cell's glyph is
  // then that byte.
  explicit TerminalModel(bool trueColour, bool eightBit = false)
      : trueColour_(trueColour), eightBit_(eightBit) {
    for (int code = 0; code < 256; ++code) {
      glyphs_.insert(cp437CodePoint(static_cast<std::uint8_t>(code)));
    }
  }

  void resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
  }

  // Takes the bytes and requires each to be in the vocabulary.
  void take(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      unsigned char byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1b) {
        i = takeSequence(bytes, i);
      } else if (byte == 0x07) {
        ++bells_;
        ++i;
      } else {
        require(byte >= 0x20 && byte != 0x7f, "no raw control byte reaches the terminal",
                bytes.substr(i, 8));
        i = takeGlyph(bytes, i);
      }
    }
  }

  const Shown& at(int row, int column) const {
    return cells_[static_cast<std::size_t>((row - 1) * kScreenColumns + (column - 1))];
  }
  int bells() const { return bells_; }
  // Whether the cursor's visibility was ever set, and what it is.
  std::optional<bool> cursorShown() const { return cursorShown_; }
  std::optional<GridPosition> cursor() const { return cursor_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  std::size_t takeSequence(std::string_view bytes, std::size_t start) {
    require(start + 1 < bytes.size() && bytes[start + 1] == '[',
            "an escape starts a control sequence", bytes.substr(start, 16));
    std::size_t i = start + 2;
    while (i < bytes.size() &&
           std::string_view("0123456789;?").find(bytes[i]) != std::string_view::npos) {
      ++i;
    }
    require(i < bytes.size(), "a control sequence is complete", bytes.substr(start, 32));
    std::string_view parameters = bytes.substr(start + 2, i - start - 2);
    char final = bytes[i];
    if (final == 'h' || final == 'l') {
      bool on = final == 'h';
      if (parameters == "?7") {
        autowrap_ = on;
      } else if (parameters == "?25") {
        cursorShown_ = on;
      } else {
        require(false, "only autowrap and the cursor are switched", bytes.substr(start, 16));
      }
    } else if (final == 'H') {
      takeCursorPosition(parameters);
    } else if (final == 'm') {
      takeColours(parameters);
    } else if (final == 'J') {
      require(parameters == "2", "only the whole terminal is cleared", bytes.substr(start, 16));
      require(!attribute_.has_value(), "the terminal is cleared in its own colours");
      cells_.fill(Shown{});
    } else {
      require(false, "only h, l, H and m sequences are sent", bytes.substr(start, 16));
    }
    return i + 1;
  }

  static std::vector<int> numbers(std::string_view parameters) {
    std::vector<int> values;
    std::string digits;
    for (std::size_t i = 0; i <= parameters.size(); ++i) {
      if (i < parameters.size() && parameters[i] != ';') {
        require(parameters[i] >= '0' && parameters[i] <= '9' && digits.size() < 4,
                "parameters are short numbers", parameters);
        digits += parameters[i];
      } else {
        require(!digits.empty(), "no parameter is left out", parameters);
        values.push_back(std::stoi(digits));
        digits.clear();
      }
    }
    return values;
  }

  void takeCursorPosition(std::string_view parameters) {
    std::vector<int> at = numbers(parameters);
    require(at.size() == 2, "a cursor position has a row and a column", parameters);
    // A terminal clamps a position past its edge; only glyphs must land
    // inside it.
    require(at[0] >= 1 && at[0] <= kScreenRows && at[1] >= 1 && at[1] <= kScreenColumns,
            "the cursor is placed inside the grid", parameters);
    cursor_ = GridPosition{at[0], at[1]};
  }

  // The PC colour of a VGA palette entry.
  static std::optional<int> vgaColour(int red, int green, int blue) {
    constexpr int kVga[16][3] = {
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
        {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
        {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
    };
    for (int colour = 0; colour < 16; ++colour) {
      if (kVga[colour][0] == red && kVga[colour][1] == green && kVga[colour][2] == blue) {
        return colour;
      }
    }
    return std::nullopt;
  }

  void takeColours(std::string_view parameters) {
    std::vector<int> values = numbers(parameters);
    require(!values.empty() && values[0] == 0, "colours start from a reset", parameters);
    if (values.size() == 1) {
      attribute_.reset();  // the terminal's own colours
      return;
    }
    // The terminal numbers red in bit 0 and blue in bit 2, the PC the other
    // way round; the swap is its own inverse.
    constexpr int kSwap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::optional<int> foreground, background;
    std::size_t next = 1;
    if (trueColour_) {
      require(values.size() >= 11 && values[1] == 38 && values[2] == 2 && values[6] == 48 &&
                  values[7] == 2,
              "24-bit colours are sent as 38;2 and 48;2", parameters);
      foreground = vgaColour(values[3], values[4], values[5]);
      background = vgaColour(values[8], values[9], values[10]);
      next = 11;
    } else {
      require(values.size() >= 3, "indexed colours give a foreground and a background",
              parameters);
      int fg = values[1], bg = values[2];
      if (fg >= 30 && fg <= 37) foreground = kSwap[fg - 30];
      if (fg >= 90 && fg <= 97) foreground = 8 + kSwap[fg - 90];
      if (bg >= 40 && bg <= 47) background = kSwap[bg - 40];
      next = 3;
    }
    require(foreground.has_value() && background.has_value() && *background < 8,
            "the colours are PC colours", parameters);
    bool blink = next < values.size() && values[next] == 5;
    require(values.size() == next + (blink ? 1 : 0), "nothing follows but blinking",
            parameters);
    attribute_ = static_cast<std::uint8_t>((blink ? 0x80 : 0) | *background << 4 | *foreground);
  }

  std::size_t takeGlyph(std::string_view bytes, std::size_t start) {
    unsigned char lead = static_cast<unsigned char>(bytes[start]);
    if (eightBit_) {
      require(lead < 0x80 || lead >= 0xA0, "no C1 control reaches an 8-bit terminal",
              bytes.substr(start, 1));
      return paint(lead, start + 1);
    }
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
    require(length != 0 && start + length <= bytes.size(), "glyphs are whole UTF-8",
            bytes.substr(start, 4));
    char32_t glyph = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & 0x0F;
    for (std::size_t i = 1; i < length; ++i) {
      unsigned char next = static_cast<unsigned char>(bytes[start + i]);
      require((next & 0xC0) == 0x80, "glyphs are whole UTF-8", bytes.substr(start, 4));
      glyph = glyph << 6 | (next & 0x3F);
    }
    require(glyphs_.count(glyph) != 0, "every character is a code page 437 glyph",
            bytes.substr(start, length));
    return paint(glyph, start + length);
  }

  std::size_t paint(char32_t glyph, std::size_t next) {
    require(!autowrap_, "glyphs are written with autowrap off, so nothing scrolls");
    require(cursor_.has_value() && attribute_.has_value(),
            "a glyph is written at a known place in known colours");
    require(cursor_->row <= std::min(rows_, kScreenRows) &&
                cursor_->column <= std::min(columns_, kScreenColumns),
            "a glyph lands inside the grid and the terminal");
    Shown& cell = cells_[static_cast<std::size_t>((cursor_->row - 1) * kScreenColumns +
                                                  (cursor_->column - 1))];
    cell = Shown{glyph, *attribute_, true};
    // With autowrap off the cursor stays on the last column.
    cursor_->column = std::min(cursor_->column + 1, std::min(columns_, kScreenColumns));
    return next;
  }

  bool trueColour_;
  bool eightBit_;
  std::set<char32_t> glyphs_;
  int rows_ = kScreenRows;
  int columns_ = kScreenColumns;
  std::array<Shown, kScreenRows * kScreenColumns> cells_{};
  bool autowrap_ = true;  // as a terminal starts
  std::optional<bool> cursorShown_;
  std::optional<GridPosition> cursor_;
  std::optional<std::uint8_t> attribute_;
  int bells_ = 0;
};

}  // namespace varnoke::fuzz
