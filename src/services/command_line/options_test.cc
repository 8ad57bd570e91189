/*
 * Checks how the arguments of both programs are sorted into run, help, version or refusal, and the
 * exact texts where they matter. Two tables of argument lists go through kindOf, which reduces an
 * answer to one of four kinds; separate tests then look at the noted directories, the output
 * streams, the exit statuses and the escaping of raw bytes. printAnswer is not exercised here.
 */
#include "services/command_line/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace varnoke {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Arguments = std::vector<std::string_view>;

enum class Answer { kRun, kHelp, kVersion, kRefused };

// Status 2 is tested before the text, because a refusal has an empty standard output and would
// otherwise pass for a version. Whatever is neither a refusal nor starts with "Usage:" counts as a
// version, so the version texts need the tests of their own further down.
Answer kindOf(const std::optional<OptionAnswer>& answer) {
  if (!answer) return Answer::kRun;
  if (answer->exitStatus == 2) return Answer::kRefused;
  return answer->standardOutput.starts_with("Usage:") ? Answer::kHelp : Answer::kVersion;
}

// The arguments are views, here of string literals, which live as long as the program does.
struct OptionCase {
  Arguments arguments;
  Answer answer;
};

// Pairs in both orders show that the first deciding argument wins: "--help" before "--bogus" is
// help, the reverse a refusal. The near misses ("-H", "--HELP", "--help=x", "-hv") pin down that
// names are compared whole and with their case.
TEST(VarnokeOptionsTest, TheFirstArgumentWithADashDecides) {
  const OptionCase cases[] = {
      {{}, Answer::kRun},
      {{"COM2", "anything", ""}, Answer::kRun},  // ignored, as under DOS
      {{"--help"}, Answer::kHelp},
      {{"-h"}, Answer::kHelp},
      {{"--version"}, Answer::kVersion},
      {{"word", "--version"}, Answer::kVersion},
      {{"--help", "--bogus"}, Answer::kHelp},
      {{"--bogus", "--help"}, Answer::kRefused},
      {{"--bogus"}, Answer::kRefused},
      {{"-"}, Answer::kRefused},
      {{"--"}, Answer::kRun},
      {{"--", "--bogus", "-h"}, Answer::kRun},  // "--" ends the options
      {{"--check", "--version"}, Answer::kVersion},
      {{"-C", "/srv/bbs", "--bogus"}, Answer::kRefused},
      {{"-C"}, Answer::kRefused},  // without its directory
      {{"-C", ""}, Answer::kRefused},
      {{"-H"}, Answer::kRefused},
      {{"--HELP"}, Answer::kRefused},
      {{"--help=x"}, Answer::kRefused},
      {{"-hv"}, Answer::kRefused},
      {{"/C"}, Answer::kRun},
  };
  for (const OptionCase& c : cases) {
    // The failed case's arguments are added to the message, as the loop would otherwise not tell
    // which row went wrong.
    EXPECT_EQ(kindOf(varnokeOptions(c.arguments)), c.answer)
        << testing::PrintToString(std::vector<std::string>(c.arguments.begin(), c.arguments.end()));
  }
}

TEST(VarnokeOptionsTest, NotesTheDirectoriesAndTheCheckUpToTheEndOfTheOptions) {
  // The first -C takes "/srv", "COM2" is skipped, "-Cbbs" gives "bbs", and "--" stops the walk.
  // Had it gone on, "/x" would be a third directory and "--help" would set the answer.
  VarnokeInvocation invocation =
      varnokeInvocation({"-C", "/srv", "COM2", "--check", "-Cbbs", "--", "-C", "/x", "--help"});
  EXPECT_FALSE(invocation.answer);
  EXPECT_TRUE(invocation.check);
  EXPECT_EQ(invocation.directories, (std::vector<std::string>{"/srv", "bbs"}));

  // The check request is an option like the others, so behind "--" it is not noted either.
  VarnokeInvocation plain = varnokeInvocation({"--", "--check"});
  EXPECT_FALSE(plain.check);
  EXPECT_TRUE(plain.directories.empty());

  // A byte from the path never reaches the standard error raw, a C1 byte
  // (0x9B is CSI to an 8-bit terminal) no more than ESC.
  OptionAnswer refused = directoryRefusal("/no\x1b\x9b", "no such directory");
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(refused.standardOutput, "");
  // Only the beginning is compared, since the usage line follows the message.
  EXPECT_THAT(refused.standardError,
              ::testing::StartsWith("varnoke: -C /no\\x1b\\x9b: no such directory\n"));
}

TEST(VarnokeOptionsTest, HelpAndVersionGoToTheStandardOutput) {
  std::optional<OptionAnswer> help = varnokeOptions({"--help"});
  ASSERT_TRUE(help);
  EXPECT_EQ(help->exitStatus, 0);
  EXPECT_EQ(help->standardError, "");
  EXPECT_THAT(help->standardOutput, HasSubstr("VARNOKE.CFG"));
  EXPECT_THAT(help->standardOutput, HasSubstr("man varnoke"));

  std::optional<OptionAnswer> version = varnokeOptions({"--version"});
  ASSERT_TRUE(version);
  EXPECT_EQ(version->exitStatus, 0);
  // MatchesRegex has to match the whole text, so this also demands the single line end and allows
  // nothing after it.
  EXPECT_THAT(version->standardOutput, MatchesRegex("Varnoke v[0-9]+\\.[0-9]+[a-z]?\n"));
}

// ESC and DEL lie at either end of the range of printable ASCII, and both must come out as \x and
// two hex digits, while the "[2J" between them stays readable.
TEST(VarnokeOptionsTest, RefusesAnUnknownOptionOnTheStandardErrorShownSafely) {
  std::optional<OptionAnswer> refused = varnokeOptions({"--x\x1b[2J\x7f"});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->exitStatus, 2);
  EXPECT_EQ(refused->standardOutput, "");
  EXPECT_EQ(refused->standardError,
            "varnoke: unknown option '--x\\x1b[2J\\x7f'\n"
            "Usage: varnoke [-C DIR] [--check] [--help] [--version] [--]\n");
}

// Unlike varnoke, the interpreter refuses nothing at this stage: "-h" and "--bogus" give no answer
// and are left to the run, as is "--help" once "/C" stands before it.
TEST(InterpreterOptionsTest, OnlyHelpAndVersionAsTheFirstArgument) {
  const OptionCase cases[] = {
      {{}, Answer::kRun},
      {{"--help"}, Answer::kHelp},
      {{"--version"}, Answer::kVersion},
      {{"/C", "--help"}, Answer::kRun},  // ECHO --help is a command like any
      {{"/c", "ECHO", "x"}, Answer::kRun},
      {{"-h"}, Answer::kRun},  // the interpreter's own refusal
      {{"--bogus"}, Answer::kRun},
  };
  for (const OptionCase& c : cases) {
    EXPECT_EQ(kindOf(interpreterOptions(c.arguments)), c.answer)
        << testing::PrintToString(std::vector<std::string>(c.arguments.begin(), c.arguments.end()));
  }
  std::optional<OptionAnswer> version = interpreterOptions({"--version"});
  ASSERT_TRUE(version);
  // kindOf would accept any other text with status 0 as a version, so the program's name and the
  // number's form are checked here.
  EXPECT_THAT(version->standardOutput, MatchesRegex("varnoke-command [0-9]+\\.[0-9]+[a-z]?\n"));
}

}  // namespace
}  // namespace varnoke
