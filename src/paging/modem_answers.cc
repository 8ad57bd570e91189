/*
 * Splits the modem's bytes into lines and keeps the first one that means a refusal. hear gathers
 * bytes up to a CR or LF, endLine hands the finished line and the dial flag to refusalOf, and
 * refusalOf looks it up in a table. The unfinished line stays between calls, so an answer may
 * arrive in pieces. The dial flag is read when a line ends, so it must be set before the end of an
 * ERROR line that is to count.
 */
#include "paging/modem_answers.h"

#include <cctype>

namespace varnoke {
namespace {

struct ResultCode {
  std::string_view verbose;
  std::string_view numeric;
  bool onlyAfterDial;
  std::string_view meaning;
};

// Before the dial line an ERROR answers a reset line and says nothing about
// the call. NO CARRIER is no refusal: a modem also says it when the hang-up
// ends a dial that went out.
constexpr ResultCode kRefusals[] = {
    {"ERROR", "4", true, "the modem refused the dial command"},
    {"NO DIALTONE", "6", false, "no dial tone: is the telephone line plugged into the modem?"},
    {"BUSY", "7", false, "the pager service's line is busy"},
    {"NO ANSWER", "8", false, "the pager service did not answer"},
    {"DELAYED", "", false, "the modem holds back a dial to this number for now (delayed)"},
    {"BLACKLISTED", "", false, "the modem refuses to dial this number again (blacklisted)"},
};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The casts matter: toupper is undefined for a negative char, and line noise can hold bytes above
// 127.
bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<ModemRefusal> refusalOf(std::string_view line, bool dialSent) {
  std::string_view code = trimmed(line);
  if (code.empty()) return std::nullopt;
  for (const ResultCode& refusal : kRefusals) {
    if (refusal.onlyAfterDial && !dialSent) continue;
    // The whole line must match, so "BUSYBOX" or an echoed dial line with a 7 in it is passed
    // over.
    if (sameLetters(code, refusal.verbose) || code == refusal.numeric) {
      return ModemRefusal{std::string(code), std::string(refusal.meaning)};
    }
  }
  return std::nullopt;
}

void ModemAnswers::hear(std::string_view bytes) {
  if (!bytes.empty()) heardAnything_ = true;
  for (char byte : bytes) {
    if (byte == '\r' || byte == '\n') {
      endLine();
    } else if (line_.size() < kMaxAnswerLength) {
      line_ += byte;
    } else {
      // Byte 41 and later ones are dropped, but the line is marked so that its first 40 are not
      // judged as an answer.
      overlong_ = true;
    }
  }
}

void ModemAnswers::endLine() {
  // A refusal already held stays, whatever follows it.
  if (!overlong_ && !refusal_) refusal_ = refusalOf(line_, dialSent_);
  line_.clear();
  overlong_ = false;
}

}  // namespace varnoke
