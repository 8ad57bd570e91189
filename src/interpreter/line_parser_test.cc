/*
 * Checks the parser on literal text in two layers. Whole lines go through parseLine, and the verb,
 * remainder and redirections are compared field by field; then remainders of the kind parseLine
 * leaves go straight to parseEchoArguments and splitParameters. The tables are walked in a loop
 * with a trace of the current text, so a failing row shows the input that caused it.
 */
#include "interpreter/line_parser.h"

#include <gtest/gtest.h>

namespace varnoke::interpreter {
namespace {

// One line and the single command it must give. An empty optional means that no redirection was
// found, while an optional holding "" means a sign with no name behind it, as in "Echo ATH >> ".
struct ParseCase {
  std::string_view line;
  Verb verb;
  std::string_view rest;
  std::optional<std::string_view> input;
  std::optional<std::string_view> output;
  // Compared only when output is set; in the other rows the value has no effect.
  bool append;
};

TEST(ParseLine, CommandWordRestAndRedirections) {
  const ParseCase cases[] = {
      // The run's own lines: the blank before ">>" goes with the sign.
      {"Echo ATH >> COM2", Verb::kEcho, " ATH", {}, "COM2", true},
      {"Echo ATDT 555,,,42*116*588 >> COM2", Verb::kEcho, " ATDT 555,,,42*116*588", {}, "COM2",
       true},
      {"DEL page.txt", Verb::kDelete, " page.txt", {}, {}, false},
      {"erase PAGE.TXT", Verb::kDelete, " PAGE.TXT", {}, {}, false},
      {"eChO hi", Verb::kEcho, " hi", {}, {}, false},
      {"  echo hi", Verb::kEcho, " hi", {}, {}, false},
      {"exit", Verb::kExit, "", {}, {}, false},
      // An empty port leaves ">> " with no name behind it.
      {"Echo ATH >> ", Verb::kEcho, " ATH", {}, "", true},
      {"echo a>f b", Verb::kEcho, " a b", {}, "f", false},
      {"echo>f hi", Verb::kEcho, " hi", {}, "f", false},
      {"echo hi > a > b", Verb::kEcho, " hi", {}, "b", false},
      {"echo hi >a >>b", Verb::kEcho, " hi", {}, "b", true},
      {"echo hi < in.txt >> out", Verb::kEcho, " hi", "in.txt", "out", true},
      {"echo hi >> /dev/serial/by-id/usb-FTDI_x-if00-port0", Verb::kEcho, " hi", {},
       "/dev/serial/by-id/usb-FTDI_x-if00-port0", true},
      {"echo.", Verb::kEcho, ".", {}, {}, false},
      {"echo:hi", Verb::kEcho, ":hi", {}, {}, false},
      {"echoes hi", Verb::kUnknown, " hi", {}, {}, false},
      {"echo-hi", Verb::kUnknown, "", {}, {}, false},
      {"format c:", Verb::kUnknown, " c:", {}, {}, false},
      {"", Verb::kNone, "", {}, {}, false},
      {" \t ", Verb::kNone, "", {}, {}, false},
      {".", Verb::kUnknown, ".", {}, {}, false},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    std::vector<Command> commands = parseLine(c.line);
    // The rows hold no "|", so one command is due even for a blank line. The assertion ends the
    // test before commands[0] could be read from an empty vector.
    ASSERT_EQ(commands.size(), 1u);
    const Command& command = commands[0];
    EXPECT_EQ(command.verb, c.verb);
    EXPECT_EQ(command.rest, c.rest);
    EXPECT_EQ(command.input, c.input ? std::optional<std::string>(*c.input) : std::nullopt);
    // Has to stop the test on a mismatch, since the name and the append flag below are read
    // through the optional.
    ASSERT_EQ(command.output.has_value(), c.output.has_value());
    if (c.output) {
      EXPECT_EQ(command.output->name, *c.output);
      EXPECT_EQ(command.output->append, c.append);
    }
  }
}

TEST(ParseLine, BarSplitsIntoCommandsInOrder) {
  // The blanks around the bars stay with their pieces: the second is " del y ", whose leading
  // blank is skipped before DEL and whose trailing one survives in the remainder " y ". The
  // redirection in the first piece ends at the bar, giving "x".
  std::vector<Command> commands = parseLine("echo a >x| del y |frob");
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].verb, Verb::kEcho);
  ASSERT_TRUE(commands[0].output);
  EXPECT_EQ(commands[0].output->name, "x");
  EXPECT_EQ(commands[1].verb, Verb::kDelete);
  EXPECT_EQ(commands[1].rest, " y ");
  EXPECT_EQ(commands[2].verb, Verb::kUnknown);
}

TEST(ParseEchoArguments, WordsStateAndSwitches) {
  using Kind = EchoArguments::Kind;
  const struct {
    // A switch has to be the whole remainder apart from blanks: " OFF  " turns the echo off, but "
    // offline" and " on off" are words to write.
    std::string_view rest;
    Kind kind;
    std::string_view words;
  } cases[] = {
      {"", Kind::kShowState, ""},
      {"   ", Kind::kShowState, ""},
      {" ATH ", Kind::kWords, "ATH "},
      {"   two  blanks ", Kind::kWords, "two  blanks "},
      {".", Kind::kWords, ""},
      {".  keep", Kind::kWords, "  keep"},
      {":on", Kind::kWords, "on"},
      {" on", Kind::kTurnOn, ""},
      {" OFF  ", Kind::kTurnOff, ""},
      {" offline", Kind::kWords, "offline"},
      {" on off", Kind::kWords, "on off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rest));
    EchoArguments arguments = parseEchoArguments(c.rest);
    EXPECT_EQ(arguments.kind, c.kind);
    EXPECT_EQ(arguments.words, c.words);
  }
}

TEST(SplitParameters, SeparatorsAreBlanksCommasSemicolonsAndEquals) {
  EXPECT_EQ(splitParameters(" page.txt "), std::vector<std::string>{"page.txt"});
  // Both kinds of blank separate, the space in front of "a" and the tab between "d" and "e".
  EXPECT_EQ(splitParameters(" a,b;c=d\te"),
            (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // Adjacent separators enclose no parameter, so the result is an empty vector and not one of
  // empty strings.
  EXPECT_TRUE(splitParameters(" ,; ").empty());
}

}  // namespace
}  // namespace varnoke::interpreter
