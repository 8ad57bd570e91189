/*
 * Turns the raw bytes of a port into a verdict and a report, however the bytes are cut into
 * pieces. hear gathers a line until a CR or LF and hands it to endLine, which drops it, marks
 * noise, or notes an OK and keeps it. cameBack words the result from the kept lines, or from the
 * first bytes when there was noise or no line to keep.
 */
#include "check/at_answer.h"

#include <algorithm>
#include <cctype>

#include "paging/modem_answers.h"
#include "services/text/printable.h"

namespace varnoke::check {

namespace {

constexpr std::size_t kShownBytes = 48;
constexpr std::size_t kKeptLines = 4;

std::string trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool isWords(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ' ' || c == '/';
  });
}

}  // namespace

void AtAnswer::hear(std::string_view bytes) {
  for (char byte : bytes) {
    ++total_;
    if (first_.size() < kShownBytes) first_ += byte;
    if (byte == '\r' || byte == '\n') {
      endLine();
    } else if (line_.size() <= kMaxAnswerLength) {
      // Grows to one byte past the limit, so that endLine can tell an overlong line from one that
      // just fits.
      line_ += byte;
    }
  }
}

void AtAnswer::endLine() {
  std::string line = trimmed(line_);
  line_.clear();
  // The LF of a CR LF ends an empty line, which must not count as noise.
  if (line.empty()) return;
  if (line.size() > kMaxAnswerLength || !isWords(line)) {
    noise_ = true;
    return;
  }
  const std::string code = upper(line);
  if (code == "AT") return;  // the modem's echo of the line
  if (code == "OK" || code == "0") ready_ = true;
  // Past four lines only the report stops growing: an OK on the fifth still sets ready_ above.
  if (lines_.size() < kKeptLines) lines_.push_back(line);
}

std::string AtAnswer::cameBack() const {
  if (answeredInWords()) {
    std::string words = "it answered ";
    for (std::size_t i = 0; i < lines_.size(); ++i) words += (i > 0 ? ", " : "") + lines_[i];
    return words;
  }
  if (total_ == 0) return "nothing came back";
  std::string words = "\"";
  words += printableAscii(first_);
  words += "\" came back";
  if (total_ > first_.size()) {
    words += " and more (";
    words += std::to_string(total_);
    words += " bytes heard)";
  }
  return words;
}

}  // namespace varnoke::check
