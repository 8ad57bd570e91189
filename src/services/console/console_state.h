// ConsoleState: the console's one record for the whole program. Part of it
// is read outside the console: the command launch takes the display's
// cursor back into it, the failure report reads the redirection flag and
// the cursor.
#pragma once

#include <cstdint>

namespace varnoke {

struct ConsoleState {
  std::uint8_t screenRows = 25;     // R; fixed at start
  std::uint8_t screenColumns = 80;  // C; fixed at start
  std::uint8_t cursorRow = 1;       // 1 to R
  // 1 to C + 1. C + 1: the last cell of the row has just been written, and
  // the next character goes to column 1 of the next row (deferred wrap).
  std::uint8_t cursorColumn = 1;
  std::uint8_t windowTop = 1;       // 1 <= windowTop <= windowBottom <= R
  std::uint8_t windowBottom = 24;
  std::uint8_t foreground = 7;      // 0 to 31; 16 to 31 blink
  std::uint8_t background = 0;      // 0 to 15; 8 to 15 show as 0 to 7
  // Given to every character written and every cell blanked from now on:
  // bits 0-3 foreground, bits 4-6 background, bit 7 blink.
  std::uint8_t attribute = 7;
  bool outputRedirected = false;    // the standard output is not the console
  bool pauseWaiting = false;        // a pause is in progress
  bool pauseTimed = false;          // ... and it has a tick limit
  std::uint32_t pauseTicksLeft = 0; // ticks still to come before it ends

  // The display's own cursor mark, always hidden while the program runs.
  // It follows the cursor at every cursor placement, line end and control
  // code, but not after ordinary characters or the wrap inside a text; the
  // failure report starts where it stands.
  std::uint8_t markRow = 1;
  std::uint8_t markColumn = 1;

  friend bool operator==(const ConsoleState&, const ConsoleState&) = default;
};

}  // namespace varnoke
