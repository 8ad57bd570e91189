// What the modem says on its port while the run goes on: its result codes
// (ended by CR, or CR LF; the echo of E1 alike), split into lines, and the
// one kind of answer that matters to the run, a refusal: an answer that means
// the page cannot have gone out (NO DIALTONE, BUSY, NO ANSWER, DELAYED,
// BLACKLISTED, numeric 6-8; ERROR and 4 once the dial line has gone out).
// Everything else is heard and passed over. What is kept is bounded whatever
// the modem sends: the line being heard, cut at kMaxAnswerLength, and the
// first refusal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnoke {

// The longest line that can be a result code; a longer one is noise.
inline constexpr std::size_t kMaxAnswerLength = 40;

// An answer that ended the page: as the modem said it, and what it means
// to the operator.
struct ModemRefusal {
  std::string answer;   // "BUSY", "7"
  std::string meaning;  // "the pager service's line is busy"
};

class ModemAnswers {
 public:
  // Takes bytes as they came from the port.
  void hear(std::string_view bytes);
  // From now on ERROR and 4 answer the dial line.
  void dialLineSent() { dialSent_ = true; }
  // The first refusal heard, if any.
  const std::optional<ModemRefusal>& refusal() const { return refusal_; }
  // True once any byte at all came from the port.
  bool heardAnything() const { return heardAnything_; }

 private:
  void endLine();

  std::string line_;
  bool overlong_ = false;
  bool dialSent_ = false;
  bool heardAnything_ = false;
  std::optional<ModemRefusal> refusal_;
};

// The refusal that one result code line means, or nothing. `dialSent` says
// whether the dial line has gone out. Blanks around the line and the case
// of its letters do not matter.
std::optional<ModemRefusal> refusalOf(std::string_view line, bool dialSent);

}  // namespace varnoke
