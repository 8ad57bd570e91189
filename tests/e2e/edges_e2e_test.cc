// The edges a new operator meets first, end to end on an 80x25
// pseudo-terminal: a port that leads nowhere a modem can be, and settings
// whose DEL line could not run. Each ends the run before the first modem
// line with its report, exit 1, the request kept, nothing made anywhere and
// one diagnostic line that says what is wrong.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "support/paging_run.h"

namespace varnoke::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> entriesOf(const fs::path& directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
    names.insert(fs::relative(entry.path(), directory).string());
  }
  return names;
}

struct RefusedRun {
  std::string name;
  // Prepares the directory, given the modem's port; returns the port and
  // the page file the settings name.
  std::function<std::pair<std::string, std::string>(const RunDirectory&, const std::string&)>
      prepare;
  std::string message;
  std::string plainWords;  // within the standard error's line
};

void PrintTo(const RefusedRun& c, std::ostream* out) { *out << c.name; }

class RefusedBeforeTheFirstModemLine : public ::testing::TestWithParam<RefusedRun> {};

TEST_P(RefusedBeforeTheFirstModemLine, EndsWithTheReportAndKeepsTheRequest) {
  const RefusedRun& c = GetParam();
  RunDirectory directory;
  ModemPort modem;  // the board's modem: never reached
  auto [portName, pageFile] = c.prepare(directory, modem.path());
  directory.writeSettings(portName, pageFile, "555");
  directory.write(pageFile, kPageRequest);
  const std::set<std::string> before = entriesOf(directory.path());
  auto screen = startVarnoke(directory);

  ASSERT_TRUE(screen->waitForText("Hit any key to return to system", 15s)) << screen->rowText(9);
  std::optional<ShownReport> report = reportOnScreen(*screen);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->message, c.message);
  EXPECT_EQ(report->segment, segmentOfSource("paging/run.cc"));
  EXPECT_TRUE(showsText(*screen, "Initializing...")) << "the summary stands";
  EXPECT_FALSE(showsText(*screen, "Write fault")) << "no modem line was run";
  std::optional<ChildExit> ended = answerKeyWait(*screen);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 1);
  modem.update();
  EXPECT_EQ(modem.received(), "");
  EXPECT_EQ(entriesOf(directory.path()), before) << "no file made";
  EXPECT_EQ(directory.contents(pageFile), kPageRequest) << "the request is kept";
  EXPECT_NE(plainWordsLine(screen->received()).find(c.plainWords), std::string::npos)
      << plainWordsLine(screen->received());
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
}

std::string unusedPseudoTerminal() {
  int number = 4000;
  while (fs::exists("/dev/pts/" + std::to_string(number))) ++number;
  return "/dev/pts/" + std::to_string(number);
}

// A page file name of `length` characters (at least 14) that keeps every
// naming rule (subdirectories whose names the rules take, then
// PPPPPPPP.TXT), so that only its length stands in the way.
std::string pageFileOfLength(const RunDirectory& directory, std::size_t length) {
  const std::string last = "PPPPPPPP.TXT";
  std::string name;
  while (length - name.size() - last.size() > 9 + 2) name += "DIRECTRY/";
  name += std::string(length - name.size() - last.size() - 1, 'D') + "/";
  fs::create_directories(directory / name);
  return name + last;
}

std::vector<RefusedRun> refusedRuns() {
  const std::string aPort = "; a port is COM1-COM4, NUL or a device path such as /dev/ttyS1";
  return {
      {"COM5",
       [](const RunDirectory&, const std::string&) { return std::pair<std::string, std::string>{"COM5", kPageFile}; },
       "Device unavailable", "COM5: not a device (a regular file would be made in "},
      {"BareTtyName",
       [](const RunDirectory&, const std::string&) { return std::pair<std::string, std::string>{"ttyS1", kPageFile}; },
       "Device unavailable", "ttyS1: not a device (a regular file would be made in "},
      {"RegularFile",
       [](const RunDirectory& directory, const std::string&) {
         directory.write("modem.log", "");
         return std::pair<std::string, std::string>{"modem.log", kPageFile};
       },
       "Device unavailable", " is a regular file)" + aPort},
      {"Directory",
       [](const RunDirectory& directory, const std::string&) {
         fs::create_directory(directory / "modems");
         return std::pair<std::string, std::string>{"modems", kPageFile};
       },
       "Device unavailable", " is a directory)" + aPort},
      {"MissingDevicePath",
       [](const RunDirectory&, const std::string&) {
         return std::pair<std::string, std::string>{unusedPseudoTerminal(), kPageFile};
       },
       "Device unavailable", ": no such device (is the modem plugged in, is the port right?)"},
      // A link kept in the board's directory to a modem that has gone:
      // never a file made through the link.
      {"LinkWhoseDeviceHasGone",
       [](const RunDirectory& directory, const std::string&) {
         fs::create_symlink(unusedPseudoTerminal(), directory / "modem");
         return std::pair<std::string, std::string>{"modem", kPageFile};
       },
       "Device unavailable", "modem ("},
      // "DEL " and 121 characters: the DEL line could not run after the
      // page, so the page does not go out.
      {"PageFileOf121Characters",
       [](const RunDirectory& directory, const std::string& modem) {
         return std::pair<std::string, std::string>{modem, pageFileOfLength(directory, 121)};
       },
       "Illegal function call", "the DEL line would be 125 characters"},
  };
}

INSTANTIATE_TEST_SUITE_P(Edges, RefusedBeforeTheFirstModemLine,
                         ::testing::ValuesIn(refusedRuns()),
                         [](const ::testing::TestParamInfo<RefusedRun>& info) {
                           return info.param.name;
                         });

// --- A user outside the port's group -------------------------------------------------------

// The device's group as the words should name it.
std::string groupNamed(gid_t gid) {
  struct group* entry = getgrgid(gid);
  return entry == nullptr ? std::to_string(gid) : std::string(entry->gr_name);
}

TEST(PortOfAnotherGroup, PermissionDeniedNamesTheGroupAndTheFix) {
  std::string whyNot;
  std::optional<TestUser> user = unprivilegedUser(&whyNot);
  if (!user) GTEST_SKIP() << whyNot;
  struct group* dialout = getgrnam("dialout");
  const gid_t group = dialout != nullptr ? dialout->gr_gid : 20;
  RunDirectory directory;
  ModemPort modem;
  ASSERT_EQ(chown(modem.path().c_str(), 0, group), 0);
  ASSERT_EQ(chmod(modem.path().c_str(), 0660), 0);
  ASSERT_EQ(chmod(directory.path().c_str(), 0755), 0);
  preparePage(directory, modem.path());
  auto screen = startVarnokeAs(*user, directory);

  ASSERT_TRUE(screen->waitForText("Hit any key to return to system", 15s)) << screen->rowText(9);
  std::optional<ChildExit> ended = answerKeyWait(*screen);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 1);
  modem.update();
  EXPECT_EQ(modem.received(), "");
  EXPECT_EQ(directory.contents(kPageFile), kPageRequest);
  EXPECT_EQ(plainWordsLine(screen->received()),
            "varnoke: " + modem.path() + ": permission denied; the port belongs to group " +
                groupNamed(group) + ": adduser " + user->name + " " + groupNamed(group) +
                ", then log in again");
}

// --- A file this user may not read ------------------------------------------------------------

// The settings or the request is root's and mode 0600: the words name the
// file's owner and group and the fix, and the request is kept.
class FileOfAnotherUser : public ::testing::TestWithParam<bool> {};

TEST_P(FileOfAnotherUser, PermissionDeniedNamesTheOwnerAndTheFix) {
  const bool settings = GetParam();
  std::string whyNot;
  std::optional<TestUser> user = unprivilegedUser(&whyNot);
  if (!user) GTEST_SKIP() << whyNot;
  RunDirectory directory;
  ModemPort modem;
  ASSERT_EQ(chmod(modem.path().c_str(), 0666), 0);
  ASSERT_EQ(chmod(directory.path().c_str(), 0755), 0);
  preparePage(directory, modem.path());
  const std::string refused = settings ? "VARNOKE.CFG" : kPageFile;
  ASSERT_EQ(chown((directory / refused).c_str(), 0, 0), 0);
  ASSERT_EQ(chmod((directory / refused).c_str(), 0600), 0);
  auto screen = startVarnokeAs(*user, directory);

  ASSERT_TRUE(screen->waitForText("Hit any key to return to system", 15s)) << screen->rowText(9);
  std::optional<ChildExit> ended = answerKeyWait(*screen);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 1);
  EXPECT_EQ(directory.contents(kPageFile), kPageRequest) << "the request is kept";
  const std::string label = settings ? "" : "page request file ";
  EXPECT_EQ(plainWordsLine(screen->received()),
            "varnoke: " + label + refused + " (" + (directory / refused).string() +
                "): permission denied; the file belongs to user root, group " + groupNamed(0) +
                ": chmod or chown it so that " + user->name + " may read it");
}

INSTANTIATE_TEST_SUITE_P(Edges, FileOfAnotherUser, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Settings" : "PageRequest");
                         });

// --- A request that cannot be deleted --------------------------------------------------------

// The board's directory is not the user's: the page goes out, the run ends
// with 0, and the standard error says the request was kept and will be paged
// again.
TEST(RequestOfAnotherUser, ThePageGoesOutAndTheRecordSaysTheRequestWasKept) {
  std::string whyNot;
  std::optional<TestUser> user = unprivilegedUser(&whyNot);
  if (!user) GTEST_SKIP() << whyNot;
  RunDirectory directory;
  ModemPort modem;
  ASSERT_EQ(chmod(modem.path().c_str(), 0666), 0);
  ASSERT_EQ(chmod(directory.path().c_str(), 0755), 0);
  preparePage(directory, modem.path());
  auto screen = startVarnokeAs(*user, directory);

  std::optional<ChildExit> ended = finishRun(*screen, modem);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 0) << "the page went out";
  modem.update();
  EXPECT_EQ(modem.lines(), kUsualPageLines);
  EXPECT_EQ(directory.contents(kPageFile), kPageRequest) << "the request is kept";
  const std::string& sent = screen->received();
  EXPECT_NE(sent.find("varnoke: the page went out; the page request file PAGE.TXT was kept: DEL "
                      "could not remove it (Access denied: may this user write to its "
                      "directory?), so the next run will page it again\r\n"),
            std::string::npos);
  EXPECT_NE(sent.find("varnoke: warning: the modem on " + modem.path() + " never answered"),
            std::string::npos)
      << "a port that never answered is said on the standard error too";
  EXPECT_TRUE(foreignControls(sent).empty());
}

// --- A board under a directory this user may not search ------------------------------------

// The board's directory lies in one of root's that the user may not search
// (0700), entered before the user was taken, as a login hands a working
// directory down: names without a root are found from the working
// directory, never through its ancestors, so the settings are read, the
// page goes out and the interpreter's DEL removes the request that was read.
TEST(BoardUnderAClosedDirectory, ThePageGoesOutAndTheRequestIsDeleted) {
  std::string whyNot;
  std::optional<TestUser> user = unprivilegedUser(&whyNot);
  if (!user) GTEST_SKIP() << whyNot;
  RunDirectory directory;
  ModemPort modem;
  ASSERT_EQ(chmod(modem.path().c_str(), 0666), 0);
  const fs::path board = directory / "bbs";
  fs::create_directory(board);
  ASSERT_EQ(chown(board.c_str(), user->uid, user->gid), 0);
  ASSERT_EQ(chmod(board.c_str(), 0755), 0);
  directory.write("bbs/VARNOKE.CFG", modem.path() + "\r\n" + kPageFile + "\r\n555\r\n");
  directory.write(std::string("bbs/") + kPageFile, kPageRequest);
  ASSERT_EQ(chmod(directory.path().c_str(), 0700), 0);
  ASSERT_EQ(access((board / kPageFile).c_str(), F_OK), 0);
  auto screen = startVarnokeAsIn(*user, board);

  std::optional<ChildExit> ended = finishRun(*screen, modem);
  ASSERT_TRUE(ended.has_value()) << screen->rowText(5);
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 0) << plainWordsLine(screen->received());
  modem.update();
  EXPECT_EQ(modem.lines(), kUsualPageLines);
  EXPECT_FALSE(fs::exists(board / kPageFile)) << "the request was not deleted";
}

// --- Output that is not the screen -------------------------------------------------------

// A page request that a caller filled with a title change, a screen clear, a
// bell and an 8-bit CSI.
constexpr const char* kHostileRequest = "4\x1b]0;owned\x07\x1b[2J\x9b" "2\r\n";

// The bytes that could act on a terminal: every control byte but CR and LF,
// and the C1 range as single bytes (UTF-8 continuation bytes stand only
// after their lead byte).
std::vector<std::string> controlsIn(std::string_view bytes) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    bool control = (byte < 0x20 && byte != '\r' && byte != '\n') || byte == 0x7F;
    bool loneC1 = byte >= 0x80 && byte <= 0x9F &&
                  (i == 0 || static_cast<unsigned char>(bytes[i - 1]) < 0xC0);
    if (control || (loneC1 && (i == 0 || static_cast<unsigned char>(bytes[i - 1]) < 0x80))) {
      found.push_back("byte " + std::to_string(byte) + " at " + std::to_string(i));
    }
  }
  return found;
}

TEST(OutputThatIsNotTheScreen, ARedirectedRunWritesTheRequestAsGlyphs) {
  RunDirectory directory;
  ModemPort modem;
  preparePage(directory, modem.path());
  directory.write(kPageFile, kHostileRequest);
  // The board keeps a log of the run; the keyboard stays the terminal.
  auto screen = PtyScreen::start(PtyScreen::Program{
      "/bin/sh", {"-c", std::string("exec ") + VARNOKE_PROGRAM + " >run.log"},
      varnokeEnvironment(), directory.path().string()});

  std::optional<ChildExit> ended = finishRun(*screen, modem);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 0);
  std::optional<std::string> log = directory.contents("run.log");
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("Now Paging SysOp With Number: 4\u2190]0;owned\u2022\u2190[2J\u00a2" "2\r\n"),
            std::string::npos)
      << *log;
  EXPECT_NE(log->find("Page Successful!\r\n"), std::string::npos);
  for (const std::string& control : controlsIn(*log)) ADD_FAILURE() << control;
}

TEST(OutputThatIsNotTheScreen, ADumbTerminalGetsPlainLines) {
  RunDirectory directory;
  ModemPort modem;
  preparePage(directory, modem.path());
  std::vector<std::string> environment = varnokeEnvironment();
  std::erase_if(environment, [](const std::string& entry) { return entry.rfind("TERM=", 0) == 0; });
  environment.push_back("TERM=dumb");
  auto screen = startVarnoke(directory, environment);

  std::optional<ChildExit> ended = finishRun(*screen, modem);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 0);
  modem.update();
  EXPECT_EQ(modem.lines(), kUsualPageLines);
  const std::string& sent = screen->received();
  EXPECT_EQ(sent.find('\x1b'), std::string::npos) << "no escape sequence at all";
  // Each line whole on a line of its own (the terminal adds its own CR
  // before each LF).
  for (const char* line : {"Varnoke v1.20g", "Initializing...", "Now Paging SysOp With Number: 42",
                           "Page Successful!", "Returing to system..."}) {
    EXPECT_NE(("\n" + sent).find(std::string("\n") + line + "\r"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace varnoke::testing
