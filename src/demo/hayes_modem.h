// A small simulated Hayes modem for the demonstration run and the tests: it
// takes AT command lines ended by CR and answers each as a modem would, in
// the modes a modem has (echo, verbose or numeric result codes, quiet), and
// answers a dial as it is told to: OK, or the answer of a call that failed
// (BUSY, NO DIALTONE, ...), or nothing. It keeps a log of every command and
// every answer with the time it came. It never dials anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnoke::demo {

// The result codes it sends.
enum class Result { kOk, kNoCarrier, kError, kNoDialtone, kBusy, kNoAnswer };

// "NO DIALTONE"; its numeric code (6) in numericCode.
std::string_view verboseText(Result result);
int numericCode(Result result);

// The modes at start-up; ATZ goes back to them.
struct ModemOptions {
  bool echo = false;     // E1: every byte received is sent back
  bool numeric = false;  // V0: "0\r" in place of "\r\nOK\r\n"
  bool quiet = false;    // Q1: no result codes at all
  // The answer to a dial (ATD...); nullopt: none at all.
  std::optional<Result> dialAnswer = Result::kOk;
  // How long after the dial line the answer comes; unset: dialAnswerDelay's
  // default.
  std::optional<std::int64_t> answerDelayMillis;
};

// The default delay of a dial's answer: an answer a modem only knows after
// dialling (BUSY, NO DIALTONE, NO ANSWER, NO CARRIER) comes after
// kLateAnswerMillis, OK and ERROR at once.
inline constexpr std::int64_t kLateAnswerMillis = 3000;
std::int64_t dialAnswerDelay(const ModemOptions& options);

struct ModemLogEntry {
  enum class Kind { kCommand, kAnswer } kind = Kind::kCommand;
  std::int64_t millisSinceStart = 0;
  // A command: the line as received, without its CR. An answer: the result
  // code's verbose text.
  std::string text;
  // A command: what a real modem would do with it. An answer: its numeric
  // code when it went out in numeric form, else empty.
  std::string meaning;
};

class HayesModem {
 public:
  explicit HayesModem(ModemOptions options = {});

  // Takes bytes from the line at the time given; returns what the modem
  // sends back at once (its echo and its answers, in order). A byte other
  // than CR or LF that comes while a dial's answer is still due aborts the
  // dial: that answer is never sent.
  std::string receive(std::string_view bytes, std::int64_t millisSinceStart);

  // When the answer of a dial is due, while one is.
  std::optional<std::int64_t> answerDueAt() const;
  // The answer that has become due by the time given (empty when none).
  std::string takeDueAnswer(std::int64_t millisSinceStart);

  const std::vector<ModemLogEntry>& log() const { return log_; }
  bool offHook() const { return offHook_; }

 private:
  struct Modes {
    bool echo = false;
    bool numeric = false;
    bool quiet = false;
  };
  struct PendingAnswer {
    std::int64_t dueAt = 0;
    Result result = Result::kOk;
  };

  std::string answerLine(const std::string& line, std::int64_t millis);
  std::string send(Result result, std::int64_t millis);

  ModemOptions options_;
  Modes modes_;
  std::string pending_;
  std::optional<PendingAnswer> dialAnswer_;
  std::vector<ModemLogEntry> log_;
  bool offHook_ = false;
};

// "  12.345 s  ATDT555,,,42*116*588  (dial 555, pause 3 times, tones
// 42*116*588)" for a command, "  15.345 s  answered BUSY" (or "answered 7
// (BUSY)" in numeric form) for an answer.
std::string formatLogEntry(const ModemLogEntry& entry);

}  // namespace varnoke::demo
