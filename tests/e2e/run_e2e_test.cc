// The whole run of the real varnoke, with varnoke-command beside it, on an
// 80x25 pseudo-terminal read back through libvterm. A second
// pseudo-terminal stands in for the modem's serial port: its port side is
// named in VARNOKE.CFG and the test reads what arrives on the other side.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/failure/location.h"
#include "support/paging_run.h"
#include "support/pty_screen.h"
#include "support/terminal_modes.h"

namespace varnoke {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildExit;
using testing::PtyScreen;
using testing::TerminalColour;
using testing::expectModesAsFound;
using testing::answerKeyWait;
using testing::pagerSymbolsOf;
using testing::plainWordsLine;
using Clock = std::chrono::steady_clock;

// The PC colours of the run as the terminal shows them (SGR 9x are the
// bright indexed colours 8-15, in the terminal's order of red, green, blue).
const TerminalColour kLightRed = TerminalColour::indexed(9);
const TerminalColour kYellow = TerminalColour::indexed(11);
const TerminalColour kLightBlue = TerminalColour::indexed(12);
const TerminalColour kBlack = TerminalColour::indexed(0);

const std::string kTitle = "Varnoke v1.20g";
const std::string kPagerNumber = "555";

// The modem's port, read as one stream of bytes.
class ModemPort : public testing::ModemPort {
 public:
  // Everything that has arrived so far.
  const std::string& arrived() {
    update();
    return received();
  }

  // What has arrived once `expected` is there or the time is up; a little
  // longer when it is there, so that bytes after it show too.
  std::string arrivedWithin(const std::string& expected, std::chrono::milliseconds within) {
    testing::eventually([&] { return arrived().size() >= expected.size(); }, within);
    std::this_thread::sleep_for(100ms);
    return arrived();
  }
};

// The board's directory: the run's working directory, with its settings
// file and page request file, which may stand in a folder of their own.
class BoardDirectory : public testing::RunDirectory {
 public:
  void write(const fs::path& name, std::string_view bytes) const {
    fs::create_directories((path() / name).parent_path());
    RunDirectory::write(name.string(), bytes);
  }
  // Every entry's path below the directory, with the regular files' bytes.
  std::set<std::pair<std::string, std::string>> listing() const {
    std::set<std::pair<std::string, std::string>> entries;
    for (const auto& entry : fs::recursive_directory_iterator(path())) {
      std::string name = fs::relative(entry.path(), path()).string();
      entries.emplace(name, entry.is_regular_file() ? contents(name).value_or("") : "<dir>");
    }
    return entries;
  }
};

std::string settingsFile(const std::string& port, const std::string& pageFile,
                         const std::string& pagerNumber = kPagerNumber) {
  return port + "\r\n" + pageFile + "\r\n" + pagerNumber + "\r\n";
}

// The test's environment without what would change the run: no COMSPEC, so
// varnoke-command beside varnoke is the interpreter, and no COLORTERM, so the
// colours come as the 16 indexed ones.
std::vector<std::string> runEnvironment() {
  std::vector<std::string> environment = PtyScreen::inheritedEnvironment();
  std::erase_if(environment, [](const std::string& entry) {
    return entry.starts_with("COMSPEC=") || entry.starts_with("COLORTERM=");
  });
  return environment;
}

std::unique_ptr<PtyScreen> startVarnoke(const fs::path& directory) {
  return PtyScreen::start(
      PtyScreen::Program{VARNOKE_PROGRAM, {}, runEnvironment(), directory.string()});
}

bool inRunsRawMode(const PtyScreen& screen) {
  return (screen.terminalModes().c_lflag & (ICANON | ECHO)) == 0;
}

// The beginning of a full report line: the message, the module and the
// segment of the source file whose call failed. The offset is that call's
// line, four upper-case hexadecimal digits.
std::string reportStart(const std::string& message, const std::string& sourceFile) {
  char segment[8];
  std::snprintf(segment, sizeof segment, "%04X", unsigned{segmentOf(sourceFile)});
  return message + " in module VARNOKE  at address " + segment + ":";
}

void expectReportLine(const std::string& row, const std::string& message,
                      const std::string& sourceFile) {
  const std::string start = reportStart(message, sourceFile);
  EXPECT_TRUE(row.size() == start.size() + 4 && row.starts_with(start) &&
              std::regex_match(row.substr(start.size()), std::regex("[0-9A-F]{4}")))
      << "report line: \"" << row << "\", expected \"" << start << "hhhh\"";
}

using Check = std::function<bool()>;

// Cuts the pause that the run is in once `during` shows it, by a key sent
// while the terminal is in the run's raw mode (during a command the
// terminal echoes), and waits until `after` shows that the run has gone on.
// A key that arrives before the pause has counted the queued keys does not
// end it; another one is sent then.
bool cutPause(PtyScreen& screen, const char* pause, const Check& during, const Check& after) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!screen.waitUntil(
            [&](const PtyScreen& s) { return after() || (during() && inRunsRawMode(s)); }, 10s)) {
      ADD_FAILURE() << "the run never reached the pause: " << pause;
      return false;
    }
    if (after()) return true;
    screen.send(" ");
    if (screen.waitUntil([&](const PtyScreen&) { return after(); }, 1500ms)) return true;
  }
  if (screen.waitUntil([&](const PtyScreen&) { return after(); }, 35s)) return true;
  ADD_FAILURE() << "the run did not go on after the pause: " << pause;
  return false;
}

class RunTest : public ::testing::Test {
 protected:
  BoardDirectory board_;
  ModemPort port_;
};

// --- First phase: title, notice, summary ------------------------------------

struct SummaryCase {
  const char* name;
  std::string settings;           // "@" stands for the port's path
  std::vector<std::string> rows;  // rows 4 on, "@" for the port's path
};

std::string withPort(std::string text, const std::string& port) {
  for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, port);
  return text;
}

// A failing case is named by its name alone.
void PrintTo(const SummaryCase& c, std::ostream* out) { *out << c.name; }

class RunSummaryTest : public RunTest, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(RunSummaryTest, TitleNoticeThenTheSettingsAsRead) {
  const SummaryCase& c = GetParam();
  board_.write("VARNOKE.CFG", withPort(c.settings, port_.path()));
  auto screen = startVarnoke(board_.path());

  ASSERT_TRUE(screen->waitUntil([](const PtyScreen& s) {
    return s.rowText(4) == "Looking up configuration file...";
  })) << "the notice on row 4";
  EXPECT_TRUE(screen->foreground(4, 1) == kLightRed);
  ASSERT_TRUE(screen->waitForText("Initializing...", 10s));

  EXPECT_EQ(screen->rowText(1), kTitle);
  EXPECT_FALSE(screen->rowText(2).empty()) << "the author's credit";
  EXPECT_EQ(screen->rowText(3), "");
  for (int row = 1; row <= 2; ++row) {
    EXPECT_TRUE(screen->foreground(row, 1) == kLightBlue) << "row " << row;
    EXPECT_TRUE(screen->background(row, 1) == kBlack) << "row " << row;
  }
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const int row = 4 + static_cast<int>(i);
    EXPECT_EQ(screen->rowText(row), withPort(c.rows[i], port_.path())) << "row " << row;
    EXPECT_TRUE(screen->foreground(row, 1) == kLightRed) << "row " << row;
    EXPECT_TRUE(screen->background(row, 1) == kBlack) << "row " << row;
  }
}

const std::string kLongPageFile = "C:\\BOARD\\" + std::string(61, 'P');  // label + 70
const std::string kRowPageFile = "C:\\BOARD\\" + std::string(56, 'P');   // label + 65 = 80

INSTANTIATE_TEST_SUITE_P(
    Settings, RunSummaryTest,
    ::testing::Values(
        SummaryCase{"Ordinary",
                    "@\r\nPAGE.TXT\r\n5551234\r\n",
                    {"Using port @.", "Using pagefile PAGE.TXT.",
                     "Using sysop pager number 5551234.", "", "Initializing...", ""}},
        SummaryCase{"EmptyFile",
                    "",
                    {"Using port .", "Using pagefile .", "Using sysop pager number .", "",
                     "Initializing..."}},
        SummaryCase{"ValuesWithBlanks",
                    "@\r\n  MY PAGE.TXT \r\n 555 12 34\r\n",
                    {"Using port @.", "Using pagefile   MY PAGE.TXT .",
                     "Using sysop pager number  555 12 34.", "", "Initializing...", ""}},
        SummaryCase{"ValueThatWraps",
                    "@\r\n" + kLongPageFile + "\r\n555\r\n",
                    {"Using port @.", ("Using pagefile " + kLongPageFile).substr(0, 80),
                     std::string(5, 'P') + ".", "Using sysop pager number 555.", "",
                     "Initializing...", ""}},
        SummaryCase{"ValueThatFillsTheRow",
                    "@\r\n" + kRowPageFile + "\r\n555\r\n",
                    {"Using port @.", "Using pagefile " + kRowPageFile, ".",
                     "Using sysop pager number 555.", "", "Initializing...", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A settings file that cannot be read -------------------------------------

TEST_F(RunTest, UnreadableSettingsFileIsReportedAfterTheNotice) {
  const struct {
    const char* name;
    bool directory;  // a directory named VARNOKE.CFG, or nothing of that name
    std::string message;
  } cases[] = {
      {"missing", false, "File not found"},
      {"a directory", true, "Path/File access error"},
  };
  // Settings one directory up must not be taken instead.
  board_.write("VARNOKE.CFG", settingsFile(port_.path(), "PAGE.TXT"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path run = board_.path() / c.name;
    fs::create_directories(c.directory ? run / "VARNOKE.CFG" : run);
    auto screen = startVarnoke(run);

    ASSERT_TRUE(screen->waitUntil(
        [](const PtyScreen& s) { return s.rowText(4) == "Looking up configuration file..."; }));
    const auto shown = Clock::now();
    ASSERT_TRUE(screen->waitForText(c.message, 5s));
    EXPECT_GE(Clock::now() - shown, 800ms) << "the file is opened after the one-second notice";
    ASSERT_TRUE(screen->waitForText("Hit any key to return to system"));

    EXPECT_EQ(screen->rowText(1), kTitle);
    EXPECT_EQ(screen->rowText(4), "") << "the notice cleared";
    expectReportLine(screen->rowText(5), c.message, "paging/settings.cc");
    EXPECT_EQ(screen->rowText(6), "");
    EXPECT_EQ(screen->rowText(7), "Hit any key to return to system");
    EXPECT_EQ(screen->rowText(8), "");

    std::optional<ChildExit> ended = answerKeyWait(*screen);
    ASSERT_TRUE(ended.has_value()) << "the key did not end the wait";
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(ended->code, 1);
    // The diagnostic stand where the shell's prompt follows, naming the
    // directory looked in; the key was not echoed.
    const std::string words =
        c.directory ? "varnoke: VARNOKE.CFG (" + (run / "VARNOKE.CFG").string() +
                          "): it is a directory, not a file"
                    : "varnoke: no VARNOKE.CFG in " + run.string() +
                          "; it needs three lines: the port, the page request file and the "
                          "pager number";
    EXPECT_EQ(plainWordsLine(screen->received()), words);
    EXPECT_TRUE(screen->rowText(8).starts_with("varnoke: ")) << screen->rowText(8);
    expectModesAsFound(screen->terminalModes());
    EXPECT_TRUE(screen->cursor().visible);
    const int wordRows = static_cast<int>((words.size() + PtyScreen::kColumns - 1) /
                                          PtyScreen::kColumns);
    EXPECT_EQ(screen->cursor().row, 8 + wordRows)
        << "a line end after the key and after the diagnostic";
    EXPECT_EQ(screen->cursor().column, 1);
    EXPECT_EQ(port_.arrivedWithin("", 0ms), "") << "nothing sent to the port";
  }
}

TEST_F(RunTest, MissingSettingsFileWithRedirectionHasNoKeyWait) {
  const fs::path output = board_.path() / "varnoke.out";
  const struct {
    const char* name;
    bool outputToFile;  // otherwise the standard input alone is /dev/null
  } cases[] = {{"standard output to a file", true}, {"standard input alone", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool toFile = c.outputToFile;
    const fs::path directory = board_.path();
    const std::vector<std::string> environment = runEnvironment();
    auto screen = PtyScreen::start([&]() -> int {
      if (toFile) {
        dup2(open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
      } else {
        dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
      }
      if (chdir(directory.c_str()) != 0) return 126;
      testing::execVarnoke(environment);
    });

    std::optional<ChildExit> ended = screen->waitForExit(5s);  // no key is ever sent
    ASSERT_TRUE(ended.has_value()) << "it waited for a key";
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(ended->code, 1);
    EXPECT_EQ(screen->received().find("Hit any key"), std::string::npos);
    if (toFile) {
      // The printed lines and the report go to the file; the display shows
      // what clearing left.
      const std::string written = board_.contents("varnoke.out").value_or("");
      const std::string start = kTitle + "\r\n";
      const std::string notice = "\r\nLooking up configuration file...\r\n\r\n";
      const std::size_t afterNotice = written.find(notice);
      EXPECT_TRUE(written.starts_with(start)) << written;
      ASSERT_NE(afterNotice, std::string::npos) << written;
      const std::string report = written.substr(afterNotice + notice.size());
      ASSERT_TRUE(report.ends_with("\r\n")) << written;
      expectReportLine(report.substr(0, report.size() - 2), "File not found", "paging/settings.cc");
      // Nothing but the diagnostic on the standard error, the terminal.
      std::string shown;
      for (int row = 1; row <= PtyScreen::kRows; ++row) shown += screen->rowText(row);
      EXPECT_EQ(shown, plainWordsLine(screen->received()));
      EXPECT_TRUE(shown.starts_with("varnoke: no VARNOKE.CFG in " + directory.string() + "; "))
          << shown;
    } else {
      EXPECT_EQ(screen->rowText(1), kTitle);
      expectReportLine(screen->rowText(5), "File not found", "paging/settings.cc");
      EXPECT_TRUE(screen->rowText(6).starts_with("varnoke: no VARNOKE.CFG in "))
          << screen->rowText(6);
    }
    expectModesAsFound(screen->terminalModes());
    EXPECT_TRUE(screen->cursor().visible);
  }
}

// --- The whole run ---------------------------------------------------------

struct PageCase {
  const char* name;
  std::string pageFile;  // as VARNOKE.CFG names it
  std::string hostName;  // the file in the board's directory; empty: none
  std::string contents;
  std::string number;   // what is paged
  std::string delSays;  // what the interpreter shows for the DEL line
};

void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }

class WholeRunTest : public RunTest, public ::testing::WithParamInterface<PageCase> {};


TEST_P(WholeRunTest, PagesDeletesTheRequestAndEndsOnTheCredits) {
  const PageCase& c = GetParam();
  board_.write("VARNOKE.CFG", settingsFile(port_.path(), c.pageFile));
  if (!c.hostName.empty()) board_.write(c.hostName, c.contents);
  auto requestGone = [&] { return c.hostName.empty() || !fs::exists(board_.path() / c.hostName); };
  const std::string dialled =
      "ATDT " + kPagerNumber + ",,," + pagerSymbolsOf(c.number) + "*116*588\r\n";
  const std::string notice = "Now Paging SysOp With Number: " + c.number;
  const std::string deletion = "Deleting Old Paging File '" + c.pageFile + "'.";
  auto screen = startVarnoke(board_.path());
  PtyScreen& s = *screen;
  auto row = [&s](int r) { return s.rowText(r); };
  auto trimmed = [](std::string text) { return text.erase(text.find_last_not_of(' ') + 1); };

  // The paging notice stands below the summary while the call is up. The
  // 1-second pauses are left to run out: the step after each of them is a
  // command, and a key that came during it would be echoed.
  ASSERT_TRUE(cutPause(
      s, "the call",
      [&] {
        return row(8) == "Initializing..." && row(9) == trimmed(notice) &&
               s.foreground(9, 1) == kLightRed &&
               port_.arrived().find(dialled) != std::string::npos;
      },
      [&] { return port_.arrived().ends_with(dialled + "ATH\r\n"); }));

  ASSERT_TRUE(cutPause(
      s, "Page Successful!", [&] { return row(4) == "Page Successful!"; },
      [&] { return row(4) == deletion; }));
  ASSERT_TRUE(cutPause(
      s, "the deletion notice",
      [&] { return row(4) == deletion && row(5) == c.delSays && requestGone(); },
      [&] { return row(4) == "Done!"; }));
  ASSERT_TRUE(cutPause(
      s, "Done!", [&] { return row(4) == "Done!"; },
      [&] { return row(4) != "Done!" && s.foreground(4, 1) == kYellow; }));
  ASSERT_TRUE(cutPause(
      s, "the credits", [&] { return s.foreground(4, 1) == kYellow && row(17).empty(); },
      [&] { return row(17) == "Returing to system..."; }));

  std::optional<ChildExit> ended = s.waitForExit(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 0);

  EXPECT_EQ(port_.arrivedWithin("", 0ms), "ATH\r\nATH1\r\n" + dialled + "ATH\r\n");
  EXPECT_TRUE(requestGone()) << "the page request file deleted";
  EXPECT_TRUE(fs::exists(board_.path() / "VARNOKE.CFG"));

  // The last screen: title, credits in yellow, the last line in light blue.
  EXPECT_EQ(row(1), kTitle);
  EXPECT_TRUE(s.foreground(1, 1) == kLightBlue);
  EXPECT_TRUE(s.foreground(2, 1) == kLightBlue);
  EXPECT_EQ(row(3), "");
  for (int r = 4; r <= 16; ++r) {
    EXPECT_TRUE(s.foreground(r, 1) == kYellow) << "row " << r;
    EXPECT_EQ(row(r).empty(), r == 10 || r == 16) << "row " << r;
    EXPECT_LE(row(r).size(), 70u) << "row " << r;
  }
  for (int r = 11; r <= 15; ++r) {
    // The address lines are padded to 64 characters: yellow blanks up to
    // there, the window's cleared light red after.
    EXPECT_TRUE(s.foreground(r, 64) == kYellow) << "row " << r;
    EXPECT_TRUE(s.foreground(r, 65) == kLightRed) << "row " << r;
  }
  EXPECT_EQ(row(17), "Returing to system...");
  EXPECT_TRUE(s.foreground(17, 1) == kLightBlue);
  // A modem that never answered is said on the standard error, after the
  // terminal is put back, where the shell's prompt would follow; nothing
  // else is.
  const std::string note = "varnoke: warning: the modem on " + port_.path() +
                           " never answered (is it switched off or unplugged?)";
  const int noteRows = static_cast<int>((note.size() + PtyScreen::kColumns - 1) /
                                        PtyScreen::kColumns);
  std::string shownNote;
  for (int r = 18; r < 18 + noteRows; ++r) {
    std::string text = row(r);  // without its trailing blanks
    if (r + 1 < 18 + noteRows) text.resize(PtyScreen::kColumns, ' ');
    shownNote += text;
  }
  EXPECT_EQ(shownNote, note);
  for (int r = 18 + noteRows; r <= PtyScreen::kRows; ++r) EXPECT_EQ(row(r), "") << "row " << r;
  EXPECT_EQ(s.cursor().row, 18 + noteRows);
  EXPECT_EQ(s.cursor().column, 1);
  EXPECT_TRUE(s.cursor().visible);
  EXPECT_EQ(s.rowsScrolledOff(), 0);
  EXPECT_FALSE(s.alternateScreenUsed());
  expectModesAsFound(s.terminalModes());
}

INSTANTIATE_TEST_SUITE_P(
    PageFiles, WholeRunTest,
    ::testing::Values(
        PageCase{"OneNumber", "PAGE.TXT", "PAGE.TXT", "42\r\n", "42", ""},
        PageCase{"EmptyPageFile", "PAGE.TXT", "PAGE.TXT", "", "", ""},
        PageCase{"ThreeLinesPageTheThird", "PAGE.TXT", "PAGE.TXT", "7\r\n12\r\n42\r\n", "42", ""},
        PageCase{"BlanksKept", "PAGE.TXT", "PAGE.TXT", " 4 2 \r\n", " 4 2 ", ""},
        PageCase{"LowerCaseNameFindsTheFile", "page.txt", "PAGE.TXT", "42\r\n", "42", ""},
        PageCase{"LongNamePartFindsItsShortForm", "PAGEREQUEST", "pagerequest", "42\r\n", "42", ""},
        PageCase{"InASubdirectory", "REQUESTS\\PAGE.TXT", "requests/page.txt", "42\r\n", "42", ""},
        // The interpreter refuses to delete the device; its answer stands
        // until "Done!" and the run ends normally all the same.
        PageCase{"NullDevice", "NUL", "", "", "", "Access denied"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Runs that end in a failure report after the modem reset -----------------

struct FailingCase {
  const char* name;
  std::string pagerNumber;
  // The page request file's contents; nullopt: there is none. The function
  // gets the port's path, so that a dial line can be made to any length.
  std::function<std::optional<std::string>(const std::string& port)> pageContents;
  int noticeRow;  // the paging notice's row; 0: not shown
  std::string message;
  std::string sourceFile;
  std::string words;  // stands in the diagnostic on the standard error
};

void PrintTo(const FailingCase& c, std::ostream* out) { *out << c.name; }

class FailingRunTest : public RunTest, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(FailingRunTest, ResetsTheModemThenReportsAndSendsNothingMore) {
  const FailingCase& c = GetParam();
  board_.write("VARNOKE.CFG", settingsFile(port_.path(), "PAGE.TXT", c.pagerNumber));
  const std::optional<std::string> contents = c.pageContents(port_.path());
  if (contents) board_.write("PAGE.TXT", *contents);
  const auto before = board_.listing();
  auto screen = startVarnoke(board_.path());

  ASSERT_TRUE(screen->waitForText("Hit any key to return to system", 10s));
  const int reportRow = (c.noticeRow == 0 ? 9 : c.noticeRow + 1) + 1;
  EXPECT_EQ(screen->rowText(8), "Initializing...");
  if (c.noticeRow != 0) {
    std::string number = contents.value_or("");
    number.erase(number.find_first_of("\r\n"));
    EXPECT_EQ(screen->rowText(c.noticeRow), "Now Paging SysOp With Number: " + number);
  }
  expectReportLine(screen->rowText(reportRow), c.message, c.sourceFile);
  EXPECT_EQ(screen->rowText(reportRow + 2), "Hit any key to return to system");

  std::optional<ChildExit> ended = answerKeyWait(*screen);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 1);
  EXPECT_EQ(port_.arrivedWithin("ATH\r\nATH1\r\nATH\r\n", 1s), "ATH\r\nATH1\r\nATH\r\n")
      << "the reset, nothing dialled, and the hang-up line before the report";
  EXPECT_NE(plainWordsLine(screen->received()).find(c.words), std::string::npos)
      << plainWordsLine(screen->received());
  EXPECT_EQ(board_.listing(), before) << "nothing deleted or changed";
  expectModesAsFound(screen->terminalModes());
}

// The dial line's fixed pieces take 25 characters; with the port's path and
// a pager number of 40 the page number fills it up to `length`.
std::function<std::optional<std::string>(const std::string&)> dialLineOf(std::size_t length) {
  return [length](const std::string& port) -> std::optional<std::string> {
    return std::string(length - 25 - 40 - port.size(), '4') + "\r\n";
  };
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailingRunTest,
    ::testing::Values(FailingCase{"NoPageRequestFile", kPagerNumber,
                                  [](const std::string&) { return std::nullopt; }, 0,
                                  "File not found", "paging/page_request.cc",
                                  "varnoke: no page request file PAGE.TXT in /"},
                      FailingCase{"DialLineOver124Characters", std::string(40, '5'),
                                  dialLineOf(125), 9, "Illegal function call", "paging/modem.cc",
                                  "varnoke: the dial line is 125 characters; the port, the pager "
                                  "number and the page number may hold 99 together"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- In real time, without a terminal ------------------------------------------

struct Spawned {
  std::optional<int> exitCode;  // nullopt: killed when it overran
  std::chrono::milliseconds took{};
};

// Runs varnoke in a session of its own with no terminal at all: standard
// input, output and error /dev/null, no controlling terminal.
Spawned runWithoutTerminal(const fs::path& directory, std::chrono::seconds limit) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  std::vector<std::string> environment = runEnvironment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = VARNOKE_PROGRAM;
  char* argv[] = {program.data(), nullptr};

  Spawned run;
  const auto start = Clock::now();
  pid_t child = -1;
  int spawned = posix_spawn(&child, argv[0], &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return run;
  }
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() - start > limit) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return run;
    }
    std::this_thread::sleep_for(20ms);
  }
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

TEST(RunRealTime, WithoutKeysTheRunTakesItsFortyFiveSecondsOfPauses) {
  BoardDirectory board;
  ModemPort port;
  board.write("VARNOKE.CFG", settingsFile(port.path(), "PAGE.TXT"));
  board.write("PAGE.TXT", "42\r\n");

  Spawned run = runWithoutTerminal(board.path(), 90s);
  ASSERT_TRUE(run.exitCode.has_value()) << "still running after 90 seconds";
  EXPECT_EQ(*run.exitCode, 0);
  EXPECT_GE(run.took, 44s);
  EXPECT_LE(run.took, 60s);
  EXPECT_EQ(port.arrivedWithin("", 0ms), "ATH\r\nATH1\r\nATDT 555,,,42*116*588\r\nATH\r\n");
  EXPECT_FALSE(fs::exists(board.path() / "PAGE.TXT"));
}

}  // namespace
}  // namespace varnoke

namespace varnoke {
namespace {

// A board whose working directory is deeper than PATH_MAX: no whole path of
// it can be given to the kernel, so it is made and entered a component at a
// time. The settings are found, the page goes out and the request is
// deleted, by the program and its interpreter alike.
TEST(RunInADeepDirectory, PagesAndDeletesTheRequest) {
  testing::RunDirectory directory;
  testing::ModemPort port;
  const std::string component(200, 'd');
  int at = ::open(directory.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  std::size_t depth = 0;
  for (std::size_t length = directory.path().string().size(); length <= 5000;
       length += component.size() + 1, ++depth) {
    ASSERT_EQ(mkdirat(at, component.c_str(), 0700), 0);
    int next = openat(at, component.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ::close(at);
    at = next;
  }
  int deepest = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(at);
  ASSERT_GE(deepest, 0);
  auto writeThere = [deepest](const char* name, const std::string& bytes) {
    int fd = openat(deepest, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  };
  writeThere("VARNOKE.CFG", port.path() + "\r\n" + testing::kPageFile + "\r\n555\r\n");
  writeThere(testing::kPageFile, testing::kPageRequest);

  const termios modes = testing::userTerminalModes();
  const std::string top = directory.path().string();
  const std::vector<std::string> environment = testing::varnokeEnvironment();
  auto screen = testing::PtyScreen::start([&]() -> int {
    if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0 || chdir(top.c_str()) != 0) return 126;
    for (std::size_t i = 0; i < depth; ++i) {
      if (chdir(component.c_str()) != 0) return 125;
    }
    testing::execVarnoke(environment);
  });
  std::optional<testing::ChildExit> ended = testing::finishRun(*screen, port);
  struct stat status {};
  const bool requestLeft = fstatat(deepest, testing::kPageFile, &status, 0) == 0;
  ::close(deepest);
  ASSERT_TRUE(ended.has_value()) << screen->rowText(5);
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 0) << testing::plainWordsLine(screen->received());
  EXPECT_EQ(port.lines(), testing::kUsualPageLines);
  EXPECT_FALSE(requestLeft) << "the request was not deleted";
}

}  // namespace
}  // namespace varnoke
