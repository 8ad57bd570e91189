/*
 * Simulates the command side of a Hayes modem without a clock of its own: the caller passes in the
 * time along with the bytes. receive echoes and gathers bytes up to a CR, answerLine then carries
 * out the gathered line, and send puts the result code into the form the current modes ask for and
 * logs it. A dial leaves its answer in dialAnswer_, from where takeDueAnswer hands it out once,
 * unless a further byte drops it first. modes_ holds what the commands have set, options_ the
 * start-up values that ATZ restores.
 */
#include "demo/hayes_modem.h"

#include <cctype>
#include <cstdio>

namespace varnoke::demo {
namespace {

struct ResultCode {
  Result result;
  std::string_view text;
  int code;
};

// The entry at index 2 has to stay kError, because codeOf falls back on it by position.
constexpr ResultCode kResultCodes[] = {
    {Result::kOk, "OK", 0},
    {Result::kNoCarrier, "NO CARRIER", 3},
    {Result::kError, "ERROR", 4},
    {Result::kNoDialtone, "NO DIALTONE", 6},
    {Result::kBusy, "BUSY", 7},
    {Result::kNoAnswer, "NO ANSWER", 8},
};

const ResultCode& codeOf(Result result) {
  for (const ResultCode& entry : kResultCodes) {
    if (entry.result == result) return entry;
  }
  return kResultCodes[2];
}

std::string upper(std::string_view text) {
  std::string result(text);
  // toupper is undefined for negative values, which bytes from 0x80 up are where char is signed;
  // hence the cast.
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What a dial string does: digits before the first comma are the number
// dialled; each comma is a pause; what follows is sent as tones.
std::string describeDial(std::string_view dial) {
  std::size_t comma = dial.find(',');
  std::string number(dial.substr(0, comma));
  if (comma == std::string_view::npos) return "dial " + number;
  std::size_t tones = dial.find_first_not_of(',', comma);
  // In "555,,,42" the first comma is at 3 and the tones start at 6, which makes 3 pauses. In
  // "555,," nothing follows the commas, so the size stands in for the tones: 5 - 3 = 2.
  std::size_t pauses = (tones == std::string_view::npos ? dial.size() : tones) - comma;
  std::string result = "dial " + number + ", pause " + std::to_string(pauses) +
                       (pauses == 1 ? " time" : " times");
  if (tones != std::string_view::npos) result += ", tones " + std::string(dial.substr(tones));
  return result;
}

// The number after a command letter (none reads as 0), as a modem reads it.
int readNumber(const std::string& command, std::size_t& at) {
  int value = 0;
  while (at < command.size() && isDigit(command[at])) {
    // Growth stops once the value reaches 1000, so it cannot overflow, but the digits are still
    // consumed: "12345" gives 1234, and the 5 is not left over to be read as a command.
    value = value < 1000 ? value * 10 + (command[at] - '0') : value;
    ++at;
  }
  return value;
}

void addMeaning(std::string& meaning, std::string_view part) {
  if (!meaning.empty()) meaning += ", ";
  meaning += part;
}

}  // namespace

std::string_view verboseText(Result result) { return codeOf(result).text; }
int numericCode(Result result) { return codeOf(result).code; }

std::int64_t dialAnswerDelay(const ModemOptions& options) {
  // A delay set in the options wins over the defaults, even when it is 0.
  if (options.answerDelayMillis) return *options.answerDelayMillis;
  if (!options.dialAnswer) return 0;
  switch (*options.dialAnswer) {
    case Result::kOk:
    case Result::kError:
      return 0;
    default:
      return kLateAnswerMillis;
  }
}

HayesModem::HayesModem(ModemOptions options)
    : options_(options), modes_{options.echo, options.numeric, options.quiet} {}

std::string HayesModem::receive(std::string_view bytes, std::int64_t millis) {
  // An answer that fell due before these bytes came went out before them.
  std::string answer = takeDueAnswer(millis);
  for (char c : bytes) {
    // A modem aborts a dial at the first character it receives; the line
    // end of the dial line itself does not count.
    if (dialAnswer_ && c != '\r' && c != '\n') dialAnswer_.reset();
    // The echo comes before the byte is acted on, so the CR that ends an ATE0 line is still
    // echoed, while nothing of the line that turns echo on is.
    if (modes_.echo) answer += c;
    if (c == '\r') {
      answer += answerLine(pending_, millis);
      // An LF is echoed but never stored, so the LF of a CR LF does not begin the next line. Bytes
      // past the 256th are dropped until the CR, which keeps the buffer bounded when no CR comes.
      pending_.clear();
    } else if (c != '\n' && pending_.size() < 256) {
      pending_ += c;
    }
  }
  return answer;
}

std::optional<std::int64_t> HayesModem::answerDueAt() const {
  if (!dialAnswer_) return std::nullopt;
  return dialAnswer_->dueAt;
}

// An answer is due from the very millisecond of dueAt on. It is cleared before it is sent, so it
// goes out at most once. In quiet mode it is used up as well, and the hook state still changes,
// although no bytes come back.
std::string HayesModem::takeDueAnswer(std::int64_t millis) {
  if (!dialAnswer_ || dialAnswer_->dueAt > millis) return "";
  Result result = dialAnswer_->result;
  dialAnswer_.reset();
  // A call that failed leaves the modem on hook.
  if (result != Result::kOk) offHook_ = false;
  return send(result, millis);
}

std::string HayesModem::send(Result result, std::int64_t millis) {
  // Returning here also skips the log, which thus holds only answers that were really sent.
  if (modes_.quiet) return "";
  const ResultCode& code = codeOf(result);
  ModemLogEntry entry{ModemLogEntry::Kind::kAnswer, millis, std::string(code.text), ""};
  std::string bytes;
  if (modes_.numeric) {
    // The meaning is filled in numeric form only; formatLogEntry tells the two forms apart by it.
    entry.meaning = std::to_string(code.code);
    bytes = entry.meaning + "\r";
  } else {
    bytes = "\r\n" + std::string(code.text) + "\r\n";
  }
  log_.push_back(std::move(entry));
  return bytes;
}

// Works on an upper-case copy without trailing blanks, while the log keeps the line as it was
// received. A blank line gets neither an answer nor a log entry. The command is logged before send
// is called, so it stands ahead of its answer in the log.
std::string HayesModem::answerLine(const std::string& line, std::int64_t millis) {
  std::string command = upper(line);
  while (!command.empty() && command.back() == ' ') command.pop_back();
  if (command.empty()) return "";
  ModemLogEntry entry{ModemLogEntry::Kind::kCommand, millis, line, ""};
  if (command.rfind("AT", 0) != 0) {
    entry.meaning = "not a command";
    log_.push_back(std::move(entry));
    return send(Result::kError, millis);
  }

  // The commands of the line, one after the other, as a modem carries them
  // out; the first it does not know ends the line with ERROR.
  bool understood = true;
  bool dialled = false;
  // Starts behind "AT". Commands take effect as they are read and are not undone by a later error:
  // "ATE1E7" leaves echo on and answers ERROR.
  for (std::size_t at = 2; at < command.size() && understood && !dialled;) {
    char letter = command[at++];
    if (letter == ' ') continue;
    if (letter == 'D') {
      // A T or P right after the D is skipped, and the rest of the line belongs to the dial
      // string, so no command can follow a dial.
      if (at < command.size() && (command[at] == 'T' || command[at] == 'P')) ++at;
      std::string dial = command.substr(at);
      dial.erase(0, dial.find_first_not_of(' '));
      addMeaning(entry.meaning, describeDial(dial));
      dialled = true;
      continue;
    }
    if (letter == '&') {
      understood = at < command.size() && std::isupper(static_cast<unsigned char>(command[at]));
      // For a bare "AT&" this steps one past the end; readNumber checks the bound, and understood
      // is already false, so the loop ends.
      ++at;
      readNumber(command, at);
      addMeaning(entry.meaning, "command");
      continue;
    }
    // A register must be queried or set: "S7?" and "S7=50" pass, a bare "S7" is an error. The
    // value is read only to move past it; nothing is stored.
    if (letter == 'S') {
      readNumber(command, at);
      if (at < command.size() && command[at] == '?') {
        ++at;
      } else if (at < command.size() && command[at] == '=') {
        ++at;
        readNumber(command, at);
      } else {
        understood = false;
      }
      addMeaning(entry.meaning, "register");
      continue;
    }
    if (letter < 'A' || letter > 'Z') {
      understood = false;
      continue;
    }
    int value = readNumber(command, at);
    switch (letter) {
      case 'E':
      case 'V':
      case 'Q':
      case 'H':
        // These four are switches, so only 0, 1 or no number (read as 0) is taken; "E7" is
        // refused.
        if (value > 1) {
          understood = false;
          break;
        }
        if (letter == 'E') {
          modes_.echo = value == 1;
          addMeaning(entry.meaning, value == 1 ? "echo on" : "echo off");
        } else if (letter == 'V') {
          // The sense is reversed here: V0, or a bare V, turns numeric codes on.
          modes_.numeric = value == 0;
          addMeaning(entry.meaning, value == 0 ? "numeric result codes" : "verbose result codes");
        } else if (letter == 'Q') {
          modes_.quiet = value == 1;
          addMeaning(entry.meaning, value == 1 ? "quiet" : "result codes on");
        } else {
          offHook_ = value == 1;
          addMeaning(entry.meaning, value == 1 ? "off hook" : "hang up");
        }
        break;
      case 'Z':
        // The rest of the line still runs after the reset, so "ATZE1" ends with echo on.
        modes_ = {options_.echo, options_.numeric, options_.quiet};
        offHook_ = false;
        addMeaning(entry.meaning, "reset");
        break;
      // Other letters are accepted with any number and only logged, so "X4" gets OK.
      default:
        addMeaning(entry.meaning, "command");
        break;
    }
  }
  if (!understood) {
    // Replaces whatever the earlier commands of the line had added.
    entry.meaning = "not understood";
    log_.push_back(std::move(entry));
    return send(Result::kError, millis);
  }
  if (entry.meaning.empty()) entry.meaning = "attention";
  log_.push_back(std::move(entry));
  // A dial gets no OK of its own here; its only result code is the one chosen in the options.
  if (!dialled) return send(Result::kOk, millis);

  offHook_ = true;
  if (!options_.dialAnswer) return "";
  dialAnswer_ = PendingAnswer{millis + dialAnswerDelay(options_), *options_.dialAnswer};
  // With a delay of 0 the answer is due already and goes back with the dial line itself; otherwise
  // this returns nothing and the answer waits for a later call.
  return takeDueAnswer(millis);
}

std::string formatLogEntry(const ModemLogEntry& entry) {
  char time[32];
  std::snprintf(time, sizeof time, "%7.3f s", static_cast<double>(entry.millisSinceStart) / 1000.0);
  if (entry.kind == ModemLogEntry::Kind::kAnswer) {
    // "7 (BUSY)" when the code went out as a number, plain "BUSY" when it went out as text.
    std::string answer = entry.meaning.empty() ? entry.text : entry.meaning + " (" + entry.text + ")";
    return std::string(time) + "  answered " + answer;
  }
  return std::string(time) + "  " + entry.text + "  (" + entry.meaning + ")";
}

}  // namespace varnoke::demo
