// What is checked is what is used, end to end: the port's name leads to the
// node it led to when the run began for every modem line (a link re-pointed
// or removed mid-run gets nothing, no file is made, and a call whose hang-up
// line could not go out is ended by closing the port), the port and the page
// request file's name are each one name, and the request deleted is the one
// paged. The real varnoke and its interpreter run on an 80x25
// pseudo-terminal, with pseudo-terminals as the modems.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The words that say the call was ended without its hang-up line.
constexpr std::string_view kCallEnded = "a modem set to ignore DTR may still be off hook";

// An interpreter of the old kind, as COMSPEC may name one: it appends the
// words of "Echo WORDS >> NAME" to whatever NAME leads to, making a file
// when nothing is there, and knows nothing of the run's port.
std::string plainInterpreter(const RunDirectory& directory) {
  const std::string path = (directory / "command.sh").string();
  std::ofstream script(path);
  script << "#!/bin/sh\n"
         << "line=$2\n"
         << "case $line in\n"
         << "  Echo*'>> '*) words=${line#Echo }; printf '%s\\r\\n' \"${words% >> *}\" >> "
            "\"${line##*>> }\" ;;\n"
         << "esac\n";
  script.close();
  chmod(path.c_str(), 0755);
  return path;
}

// The port is a symbolic link in the board's directory, as
// /dev/serial/by-id/... is one to the modem's device; it changes while the
// run goes on.
struct PortChange {
  std::string name;
  bool comspec;             // COMSPEC is plainInterpreter
  std::size_t afterLines;   // acted on once this many lines reached the modem
  bool duringTheCall;       // the call's pauses are cut short after the act
  std::function<void(const RunDirectory&, const ModemPort& second)> act;
  bool fileInPlace;                     // act leaves a regular file at the port's name
  std::vector<std::string> modemLines;  // what the run's modem received
};

void PrintTo(const PortChange& c, std::ostream* out) { *out << c.name; }

class PortThatChanges : public ::testing::TestWithParam<PortChange> {};

TEST_P(PortThatChanges, GetsNothingMoreAndTheCallIsEndedByClosingThePort) {
  const PortChange& c = GetParam();
  RunDirectory directory;
  ModemPort modem;
  ModemPort second;
  fs::create_symlink(modem.path(), directory / "modem");
  directory.writeSettings("modem", kPageFile, "555");
  directory.write(kPageFile, kPageRequest);
  std::vector<std::string> environment = varnokeEnvironment();
  if (c.comspec) environment.push_back("COMSPEC=" + plainInterpreter(directory));
  auto screen = startVarnoke(directory, environment);

  ASSERT_TRUE(waitForPortLines(*screen, modem, c.afterLines));
  c.act(directory, second);
  if (c.duringTheCall) {
    cutPause(*screen, [] { return true; });  // the call's 30 seconds
    cutPause(*screen, [] { return true; });  // and its last second
  }
  ASSERT_TRUE(screen->waitForText("Hit any key to return to system", 30s)) << screen->rowText(9);
  std::optional<ShownReport> report = reportOnScreen(*screen);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->message, "Device unavailable");
  std::optional<ChildExit> ended = answerKeyWait(*screen);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 1);

  modem.update();
  second.update();
  EXPECT_EQ(modem.lines(), c.modemLines);
  EXPECT_EQ(second.received(), "") << "the other modem got a line";
  if (fs::symlink_status(directory / "modem").type() == fs::file_type::regular) {
    EXPECT_TRUE(c.fileInPlace) << "a file was made in the port's place";
    EXPECT_EQ(directory.contents("modem"), "") << "a byte reached the file in the port's place";
  }
  EXPECT_EQ(directory.contents(kPageFile), kPageRequest) << "the request is kept";
  EXPECT_NE(screen->received().find(kCallEnded), std::string::npos)
      << "the standard error does not say how the call was ended";
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
}

std::vector<PortChange> portChanges() {
  // A regular file where the link was.
  auto fileInPlace = [](const RunDirectory& directory, const ModemPort&) {
    fs::remove(directory / "modem");
    directory.write("modem", "");
  };
  auto removed = [](const RunDirectory& directory, const ModemPort&) {
    fs::remove(directory / "modem");  // a USB modem unplugged: udev removes its link
  };
  auto rePointed = [](const RunDirectory& directory, const ModemPort& second) {
    fs::remove(directory / "modem");
    fs::create_symlink(second.path(), directory / "modem");
  };
  const std::vector<std::string> reset = {"ATH"};
  const std::vector<std::string> dialled = {"ATH", "ATH1", "ATDT 555,,,42*116*588"};
  return {
      {"SwappedForAFileBeforeTheOffHookLine", false, 1, false, fileInPlace, true, reset},
      {"RemovedDuringTheCall", false, 3, true, removed, false, dialled},
      {"RePointedToAnotherModemDuringTheCall", false, 3, true, rePointed, false, dialled},
      // A COMSPEC interpreter writes wherever the name leads: the run
      // compares the node itself before each line.
      {"SwappedForAFileUnderAComspecInterpreter", true, 1, false, fileInPlace, true, reset},
      {"RemovedUnderAComspecInterpreter", true, 3, true, removed, false, dialled},
  };
}

INSTANTIATE_TEST_SUITE_P(OnePort, PortThatChanges, ::testing::ValuesIn(portChanges()),
                         [](const ::testing::TestParamInfo<PortChange>& info) {
                           return info.param.name;
                         });

// --- Settings that are one name ----------------------------------------------------------------

struct NotOneName {
  std::string name;
  std::string port;  // "MODEM" stands for the link to the modem
  std::string pageFile;
  std::string message;
  std::string words;  // in the standard error's line
};

void PrintTo(const NotOneName& c, std::ostream* out) { *out << c.name; }

class SettingOfTwoWords : public ::testing::TestWithParam<NotOneName> {};

TEST_P(SettingOfTwoWords, SendsNothingAndKeepsTheRequest) {
  const NotOneName& c = GetParam();
  RunDirectory directory;
  ModemPort modem;
  fs::create_symlink(modem.path(), directory / "MODEM");
  directory.writeSettings(c.port, c.pageFile, "555");
  directory.write(kPageFile, kPageRequest);
  auto screen = startVarnoke(directory);

  ASSERT_TRUE(screen->waitForText("Hit any key to return to system", 30s)) << screen->rowText(9);
  std::optional<ShownReport> report = reportOnScreen(*screen);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->message, c.message);
  EXPECT_TRUE(showsText(*screen, "Using port " + c.port + ".")) << "the settings as read";
  std::optional<ChildExit> ended = answerKeyWait(*screen);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 1);
  modem.update();
  EXPECT_EQ(modem.received(), "") << "a byte reached the modem";
  EXPECT_EQ(directory.contents(kPageFile), kPageRequest);
  EXPECT_NE(plainWordsLine(screen->received()).find(c.words), std::string::npos)
      << plainWordsLine(screen->received());

  // The check applies the same rule, and sends nothing to a port that is
  // not one name (the request's name does not keep it from the modem).
  PlainProgram check;
  check.argv = {VARNOKE_PROGRAM, "--check"};
  check.environment = varnokeEnvironment();
  check.workingDirectory = directory.path().string();
  PlainEnding checked = runPlain(check);
  EXPECT_EQ(checked.code, 1);
  EXPECT_NE(checked.standardOutput.find(c.words), std::string::npos) << checked.standardOutput;
  modem.update();
  EXPECT_EQ(modem.received(), c.message == "Device unavailable" ? "" : "AT\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    OneName, SettingOfTwoWords,
    ::testing::Values(
        NotOneName{"TheLineSpeedBesideThePort", "MODEM 115200", kPageFile, "Device unavailable",
                   "'MODEM 115200' is not one name; the line speed is the port's own setting: "
                   "stty -F "},
        NotOneName{"ADialCommandBesideThePort", "MODEM DT5551234", kPageFile,
                   "Device unavailable", "every modem line would carry 'DT5551234'"},
        NotOneName{"ABlankInTheRequestsName", "MODEM", "page req.txt", "Bad file name",
                   "page request file 'page req.txt': not one name"}),
    [](const ::testing::TestParamInfo<NotOneName>& info) { return info.param.name; });

// Blanks around a name are not part of it: the port with trailing blanks
// gets exactly the usual lines, and " PAGE.TXT" is PAGE.TXT, for the read as
// for the DEL line, so the file deleted is the file paged.
TEST(OneName, BlanksAroundTheNamesAreNotPartOfThem) {
  RunDirectory directory;
  ModemPort modem;
  directory.writeSettings(modem.path() + "  \t", " PAGE.TXT", "555");
  directory.write("PAGE.TXT", "99\r\n");
  directory.write(" PAGE.TXT", "42\r\n");
  auto screen = startVarnoke(directory);

  std::optional<ChildExit> ended = finishRun(*screen, modem);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 0);
  EXPECT_EQ(modem.lines(),
            (std::vector<std::string>{"ATH", "ATH1", "ATDT 555,,,99*116*588", "ATH"}));
  EXPECT_FALSE(directory.has("PAGE.TXT")) << "the file paged is the file deleted";
  EXPECT_EQ(directory.contents(" PAGE.TXT"), "42\r\n");
}

}  // namespace
}  // namespace varnoke::testing
