// What came back from the modem to the check's "AT" line, and whether it is
// the answer of a modem that is there and ready: an OK line (or 0, its
// numeric form), whatever else came with it (the echo of the line, a RING
// of a call coming in). ERROR, BUSY, RING alone, NO CARRIER, noise or an
// endless stream without an OK is no such answer. What is kept is bounded
// whatever the port sends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnoke::check {

class AtAnswer {
 public:
  // Takes bytes as they came from the port.
  void hear(std::string_view bytes);
  // True once an OK (or 0) line has come.
  bool ready() const { return ready_; }
  // True once any byte came.
  bool anything() const { return total_ > 0; }
  // True when what came back is lines of words (result codes), no noise.
  bool answeredInWords() const { return !lines_.empty() && !noise_; }
  // What came back, for the report: the lines heard besides the echo
  // ("ERROR", "RING"), or when none is a line of words the first bytes as
  // they came, bytes outside printable ASCII as \xNN, with how many bytes
  // were heard when that is more than is shown.
  std::string cameBack() const;

 private:
  void endLine();

  std::string line_;
  std::vector<std::string> lines_;  // at most a few, each bounded
  std::string first_;               // the first bytes, as they came
  std::size_t total_ = 0;
  bool noise_ = false;              // a line that is no result code
  bool ready_ = false;
};

}  // namespace varnoke::check
