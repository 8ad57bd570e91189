// The first minutes of a Linux operator, end to end: the real programs'
// options (answered before anything is touched: the modem port receives
// nothing and the page request stays), and a run whose settings file and
// page request were written on Linux (LF line ends, a byte-order mark).
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/paging_run.h"
#include "support/plain_program.h"

namespace varnoke::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Two table-driven suites run the built programs, each case in its own RunDirectory with its own
// ModemPort. Options runs a program through runPlain, then checks its exit code, both output
// streams, the port and the directory. WrittenOnLinux instead starts varnoke on a screen, leads it
// to its end with finishRun and compares the lines the port got. A row's name labels the case both
// in failure messages and in the test's name.
struct OptionCase {
  const char* name;
  std::string program;
  std::vector<std::string> arguments;
  int exitCode;
  std::string standardOutputStart;  // "" for nothing at all
  std::string standardError;        // a part of it; "" for nothing at all
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OptionCase.
void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, AnswerWithoutTouchingTheModemOrAFile) {
  const OptionCase& c = GetParam();
  RunDirectory directory;
  ModemPort port;
  // Complete settings and a waiting request give a program that ignored its option something to
  // page, so the checks on port and files below can fail.
  directory.writeSettings(port.path(), "PAGE.TXT", "555");
  directory.write("PAGE.TXT", "42\r\n");

  PlainProgram program{{c.program}, varnokeEnvironment(), directory.path().string(), {}, {}};
  // The program itself is argv[0]; the case's words follow it, as in varnoke COM2 --version.
  program.argv.insert(program.argv.end(), c.arguments.begin(), c.arguments.end());
  const PlainEnding run = runPlain(program, 10s);
  // Fatal, because the exit code checked next means something only for a run that exited by
  // itself.
  ASSERT_TRUE(run.exited) << "ended by a signal, or still running after 10 s: it made a page";
  EXPECT_EQ(run.code, c.exitCode);
  // Empty needs an exact comparison: every string starts with "" and contains "", so the matchers
  // would accept any output.
  if (c.standardOutputStart.empty()) {
    EXPECT_EQ(run.standardOutput, "");
  } else {
    EXPECT_THAT(run.standardOutput, StartsWith(c.standardOutputStart));
  }
  if (c.standardError.empty()) {
    EXPECT_EQ(run.standardError, "");
  } else {
    EXPECT_THAT(run.standardError, HasSubstr(c.standardError));
  }
  port.update();
  EXPECT_EQ(port.received(), "");
  EXPECT_EQ(directory.contents("PAGE.TXT"), "42\r\n");
  // The whole listing is compared, so a file left behind under any name fails the case. Directory
  // order is unspecified, hence the sort.
  std::vector<std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory.path())) {
    entries.push_back(entry.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"PAGE.TXT", "VARNOKE.CFG"}));
}

const std::string kVarnoke = VARNOKE_PROGRAM;
const std::string kInterpreter = VARNOKE_COMMAND_PROGRAM;
const std::string kUsage = "Usage: varnoke [-C DIR] [--check] [--help] [--version] [--]\n";

// Two rows pin down the order of evaluation: --version still answers after the plain word COM2,
// while -x ends the run with code 2 although --help follows. Row names become test name suffixes,
// so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    FrontDoor, Options,
    ::testing::Values(
        OptionCase{"Help", kVarnoke, {"--help"}, 0, "Usage: varnoke", ""},
        OptionCase{"ShortHelp", kVarnoke, {"-h"}, 0, "Usage: varnoke", ""},
        OptionCase{"Version", kVarnoke, {"--version"}, 0, "Varnoke v1.20g\n", ""},
        OptionCase{"VersionAfterAWord", kVarnoke, {"COM2", "--version"}, 0, "Varnoke v1.20g\n", ""},
        OptionCase{"UnknownLongOption", kVarnoke, {"--bogus"}, 2, "",
                   "varnoke: unknown option '--bogus'\n" + kUsage},
        OptionCase{"UnknownShortOption", kVarnoke, {"-x", "--help"}, 2, "", kUsage},
        OptionCase{"LoneDash", kVarnoke, {"-"}, 2, "", kUsage},
        OptionCase{"InterpreterHelp", kInterpreter, {"--help"}, 0, "Usage: varnoke-command", ""},
        OptionCase{"InterpreterVersion", kInterpreter, {"--version"}, 0, "varnoke-command 1.20g\n",
                   ""},
        // After /C it is a command's word like any other.
        OptionCase{"InterpreterEchoesHelp", kInterpreter, {"/C", "ECHO", "--help"}, 0,
                   "--help\r\n", ""}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// --- Files written on Linux -----------------------------------------------------------------

struct LinuxFiles {
  const char* name;
  std::string settingsBefore, settingsAfter;  // around the port's name
  std::string pageRequest;
  std::string dialed;  // the page number in the dial line
};

void PrintTo(const LinuxFiles& c, std::ostream* out) { *out << c.name; }

class WrittenOnLinux : public ::testing::TestWithParam<LinuxFiles> {};

TEST_P(WrittenOnLinux, PagesTheLastRequest) {
  const LinuxFiles& c = GetParam();
  RunDirectory directory;
  ModemPort port;
  // Written directly rather than through writeSettings, so that the line ends and leading bytes
  // are exactly the row's own.
  directory.write("VARNOKE.CFG", c.settingsBefore + port.path() + c.settingsAfter);
  directory.write("PAGE.TXT", c.pageRequest);

  auto screen = startVarnoke(directory);
  // The port's name must appear without the byte-order mark before it or a line end after it.
  EXPECT_TRUE(screen->waitForText("Using port " + port.path() + ".", 10s));
  std::optional<ChildExit> ended = finishRun(*screen, port);
  ASSERT_TRUE(ended.has_value()) << "the run did not end";
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 0);
  // With the number 555 and the request "42\n43\n" this is "ATDT 555,,,43*116*588": the last line
  // is paged. The exact list below also rules out a second dial line for 42.
  const std::string dial = "ATDT 555,,," + c.dialed + "*116*588";
  EXPECT_EQ(port.lines(), (std::vector<std::string>{"ATH", "ATH1", dial, "ATH"}));
  EXPECT_FALSE(directory.has("PAGE.TXT"));
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
}

// The second row mixes both line ends in one request, "42\r\n43\n", so a reader that settles on
// one style for the whole file would not do.
INSTANTIATE_TEST_SUITE_P(
    FrontDoor, WrittenOnLinux,
    ::testing::Values(
        LinuxFiles{"LineFeedsAndAByteOrderMark", "\xEF\xBB\xBF", "\nPAGE.TXT\n555\n", "42\n43\n",
                   "43"},
        LinuxFiles{"DosSettingsAndARequestAppendedWithALineFeed", "", "\r\nPAGE.TXT\r\n555\r\n",
                   "42\r\n43\n", "43"}),
    [](const ::testing::TestParamInfo<LinuxFiles>& info) { return info.param.name; });

}  // namespace
}  // namespace varnoke::testing
