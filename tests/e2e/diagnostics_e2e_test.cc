// The diagnostic after a failure report, with the real program: the line
// on the standard error names the host path and the cause, for the operator
// who reads a log. A settings file of one Linux line, and a copy of varnoke
// without its interpreter beside it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/paging_run.h"

namespace varnoke::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct WordsCase {
  const char* name;
  // Prepares the run directory; returns the program to start.
  std::function<std::string(const RunDirectory&, const ModemPort&)> prepare;
  std::string message;  // the report's
  std::string words;    // the diagnostic, without "varnoke: "
};

void PrintTo(const WordsCase& c, std::ostream* out) { *out << c.name; }

class DiagnosticsRun : public ::testing::TestWithParam<WordsCase> {};

TEST_P(DiagnosticsRun, TheLastLineNamesTheHostPathAndTheCause) {
  const WordsCase& c = GetParam();
  RunDirectory directory;
  ModemPort port;
  const std::string program = c.prepare(directory, port);
  const std::string where = directory.path().string();
  auto screen = PtyScreen::start(PtyScreen::Program{program, {}, varnokeEnvironment(), where});

  ASSERT_TRUE(screen->waitForText(c.message, 10s));
  std::optional<ChildExit> ended = answerKeyWait(*screen);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 1);
  std::string words = c.words;
  if (std::size_t at = words.find("@DIR"); at != std::string::npos) words.replace(at, 4, where);
  EXPECT_EQ(plainWordsLine(screen->received()), "varnoke: " + words);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, DiagnosticsRun,
    ::testing::Values(
        WordsCase{"OneLinuxLine",
                  [](const RunDirectory& directory, const ModemPort& port) {
                    directory.write("VARNOKE.CFG", port.path() + "\n");
                    return std::string(VARNOKE_PROGRAM);
                  },
                  "Input past end of file",
                  "VARNOKE.CFG: 1 line, but a group needs 3: the port, the page request file "
                  "and the pager number"},
        WordsCase{"CopyWithoutItsInterpreter",
                  [](const RunDirectory& directory, const ModemPort& port) {
                    directory.writeSettings(port.path(), "PAGE.TXT", "555");
                    fs::copy_file(VARNOKE_PROGRAM, directory / "varnoke");
                    return (directory / "varnoke").string();
                  },
                  "Illegal function call",
                  "varnoke-command not found beside @DIR/varnoke; set COMSPEC or reinstall"}),
    [](const ::testing::TestParamInfo<WordsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace varnoke::testing
