/*
 * Drives the simulated modem with made-up times, so no test has to wait for a delay. The first
 * test runs a table of conversations, each on a fresh modem, and compares the exact bytes sent
 * back at every step. The other two look at what those bytes do not show: when a dial's answer is
 * due, the hook state, and the log with its formatted lines.
 */
#include "demo/hayes_modem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnoke::demo {
namespace {

constexpr std::string_view kOk = "\r\nOK\r\n";
constexpr std::string_view kError = "\r\nERROR\r\n";

// Bytes that reach the modem at a time, and what it sends back at once. A
// step without bytes asks for the dial's answer that is due by then.
struct Step {
  // Empty bytes make the test loop call takeDueAnswer in place of receive.
  std::string_view bytes;
  std::int64_t at;
  std::string_view answer;
};

struct ModemCase {
  const char* name;
  ModemOptions options;
  std::vector<Step> steps;
};

// Named values for the three bools of modes(), which could not be told apart at the call.
constexpr bool kOn = true;
constexpr bool kOff = false;

ModemOptions modes(bool echo, bool numeric, bool quiet,
                   std::optional<Result> answer = Result::kOk) {
  ModemOptions options;
  options.echo = echo;
  options.numeric = numeric;
  options.quiet = quiet;
  options.dialAnswer = answer;
  return options;
}

// Leaving delay unset keeps dialAnswerDelay's default: 3000 ms for a failed call, none for OK and
// ERROR.
ModemOptions dialling(std::optional<Result> answer, bool numeric = false,
                      std::optional<std::int64_t> delay = std::nullopt) {
  ModemOptions options;
  options.dialAnswer = answer;
  options.numeric = numeric;
  options.answerDelayMillis = delay;
  return options;
}

TEST(HayesModemTest, AnswersAsEachModeDoes) {
  // The expected strings fix the order of echo and answer. With echo on, "ATH\r\n" gives "ATH\r",
  // then "\r\nOK\r\n", then a lone "\n": the line is answered at its CR, before its LF is echoed.
  // "AT E1 V0 ..." is already answered "0\r", since V0 holds for the answer to its own line. The
  // busy case asks one millisecond before the answer is due, at that time, and long after it, to
  // show that it comes neither early nor twice.
  const ModemCase cases[] = {
      {"verbose without echo, lines in pieces with CR LF ends",
       {},
       {{"ATH \r", 5, kOk}, {"\nATH", 1000, ""}, {"1\r\n", 1001, kOk},
        {"ATDT 555,,,42*116*588 \r\n", 2000, kOk}, {"hello\r", 2500, kError},
        {"\r\r\n  \r", 2600, ""}}},
      {"echo of every byte before the answer",
       modes(kOn, kOff, kOff),
       {{"ATH\r\n", 0, "ATH\r\r\nOK\r\n\n"}, {"frob\r", 10, "frob\r\r\nERROR\r\n"}}},
      {"numeric result codes without line ends before them",
       modes(kOff, kOn, kOff),
       {{"ATH\r\n", 0, "0\r"}, {"hello\r", 10, "4\r"}, {"ATE7\r", 20, "4\r"}}},
      {"quiet: no result codes, not even for a failed dial",
       modes(kOff, kOff, kOn, Result::kBusy),
       {{"ATH\r\n", 0, ""}, {"ATDT555\r\n", 10, ""}, {"", 5000, ""}}},
      {"quiet with echo: the echo alone",
       modes(kOn, kOff, kOn),
       {{"ATH1\r", 0, "ATH1\r"}}},
      // A setting takes effect after its line: the line that turns echo on
      // is not echoed, the one that turns it off is.
      {"settings switched at run time and reset by ATZ",
       {},
       {{"ATE1\r", 0, kOk}, {"ATV0\r", 10, "ATV0\r0\r"}, {"ATQ1\r", 20, "ATQ1\r"},
        {"ATH\r", 30, "ATH\r"}, {"ATZ\r", 40, "ATZ\r\r\nOK\r\n"}, {"ATH\r", 50, kOk}}},
      {"ATZ goes back to the start-up options, not to the defaults",
       modes(kOn, kOn, kOff),
       {{"ATE0V1\r", 0, "ATE0V1\r\r\nOK\r\n"}, {"ATZ\r", 10, "0\r"},
        {"ATH\r", 20, "ATH\r0\r"}}},
      {"several commands on one line; the first it does not know is an error",
       {},
       {{"AT E1 V0 &F S7=50 X4\r", 0, "0\r"}, {"AT+FCLASS=1\r", 10, "AT+FCLASS=1\r4\r"},
        {"ATS7\r", 20, "ATS7\r4\r"}, {"AT\r", 30, "AT\r0\r"}}},
      {"busy after its default delay",
       dialling(Result::kBusy),
       {{"ATH1\r\n", 0, kOk}, {"ATDT 555,,,42*116*588\r\n", 1000, ""},
        {"", 1000 + kLateAnswerMillis - 1, ""}, {"", 1000 + kLateAnswerMillis, "\r\nBUSY\r\n"},
        {"", 90000, ""}}},
      {"no dial tone in numeric form",
       dialling(Result::kNoDialtone, true),
       {{"ATDT555\r\n", 0, ""}, {"", kLateAnswerMillis, "6\r"}}},
      {"no answer in numeric form",
       dialling(Result::kNoAnswer, true),
       {{"ATD555\r\n", 0, ""}, {"", kLateAnswerMillis, "8\r"}}},
      {"no carrier",
       dialling(Result::kNoCarrier),
       {{"ATDP555\r\n", 0, ""}, {"", kLateAnswerMillis, "\r\nNO CARRIER\r\n"}}},
      {"an error at once",
       dialling(Result::kError),
       {{"ATDT555\r\n", 0, kError}, {"", 90000, ""}}},
      {"no answer to the dial at all",
       dialling(std::nullopt),
       {{"ATDT555\r\n", 0, ""}, {"", 90000, ""}, {"ATH\r\n", 90001, kOk}}},
      {"OK after a delay that was asked for",
       dialling(Result::kOk, false, 500),
       {{"ATDT555\r\n", 0, ""}, {"", 499, ""}, {"", 500, kOk}}},
      {"an ATH before the answer aborts the dial",
       dialling(Result::kBusy, false, 40000),
       {{"ATDT555\r\n", 2000, ""}, {"ATH\r\n", 33000, kOk}, {"", 60000, ""}}},
      {"an answer that fell due goes out before the bytes that came later",
       dialling(Result::kBusy),
       {{"ATDT555\r\n", 0, ""}, {"ATH\r\n", 5000, "\r\nBUSY\r\n\r\nOK\r\n"}}},
  };
  for (const ModemCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The modem keeps its modes, half a line and a pending answer from step to step, so the steps
    // of a case depend on their order, and each case needs a modem of its own.
    HayesModem modem(c.options);
    for (const Step& step : c.steps) {
      std::string answer =
          step.bytes.empty() ? modem.takeDueAnswer(step.at) : modem.receive(step.bytes, step.at);
      // EXPECT lets the later steps run after a mismatch, so one early failure may bring others
      // after it.
      EXPECT_EQ(answer, step.answer) << "at " << step.at;
    }
  }
}

TEST(HayesModemTest, TheDialAnswerIsDueUntilSentOrAborted) {
  HayesModem modem(dialling(Result::kBusy));
  EXPECT_EQ(modem.answerDueAt(), std::nullopt);
  // Two lines in one call: both are carried out at time 100, so the answer is due at 3100.
  modem.receive("ATH1\r\nATDT555\r\n", 100);
  EXPECT_TRUE(modem.offHook());
  EXPECT_EQ(modem.answerDueAt(), 100 + kLateAnswerMillis);
  modem.takeDueAnswer(100 + kLateAnswerMillis);
  EXPECT_EQ(modem.answerDueAt(), std::nullopt);
  EXPECT_FALSE(modem.offHook()) << "a call that failed leaves the line on hook";

  // This answer would be due at 8000. The single "A" at 5001 drops it, though no whole command has
  // arrived.
  modem.receive("ATDT555\r\n", 5000);
  modem.receive("A", 5001);
  EXPECT_EQ(modem.answerDueAt(), std::nullopt);
}

TEST(HayesModemTest, LogsEveryCommandAndEveryAnswer) {
  HayesModem modem(dialling(Result::kBusy, true));
  modem.receive("ATH1\r\n", 1001);
  // Dialled at 2000 with the default delay of 3000, so asking at 5000 is just in time.
  modem.receive("ATDT 555,,,42*116*588 \r\n", 2000);
  modem.takeDueAnswer(5000);
  modem.receive("hello\r", 6000);
  const auto& log = modem.log();
  // Three commands and three answers. ASSERT stops the test here, because the lines below index
  // into the log.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(formatLogEntry(log[0]), "  1.001 s  ATH1  (off hook)");
  EXPECT_EQ(formatLogEntry(log[1]), "  1.001 s  answered 0 (OK)");
  // Three blanks stand before the bracket: the one that ended the received line, which the log
  // keeps, and the two that the format adds.
  EXPECT_EQ(formatLogEntry(log[2]),
            "  2.000 s  ATDT 555,,,42*116*588   (dial 555, pause 3 times, tones 42*116*588)");
  EXPECT_EQ(formatLogEntry(log[3]), "  5.000 s  answered 7 (BUSY)");
  EXPECT_EQ(log[4].meaning, "not a command");
  // The text is the verbose name even though the modem sent "4".
  EXPECT_EQ(log[5].text, "ERROR");

  HayesModem verbose;
  // Quiet is already on when the result of its own line is due, so ATQ1 logs one entry; ATQ0 logs
  // two, itself and its OK.
  verbose.receive("ATQ1\r", 0);
  verbose.receive("ATQ0\r", 1);
  ASSERT_EQ(verbose.log().size(), 3u) << "a quiet modem sends, and logs, no answer";
  EXPECT_EQ(formatLogEntry(verbose.log()[2]), "  0.001 s  answered OK");
}

}  // namespace
}  // namespace varnoke::demo
