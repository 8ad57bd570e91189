// The console's whole redraws, 8-bit terminals and a terminal whose output
// is stopped, on real pseudo-terminals.
#include <chrono>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "services/console/console.h"
#include "services/system/posix_system.h"
#include "support/paging_run.h"
#include "support/pty_screen.h"

namespace varnoke {
namespace {

using testing::PtyScreen;
using namespace std::chrono_literals;

void useLocale(const char* lang) {
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  setenv("LANG", lang, 1);
}

// Waits (at most two seconds) for the terminal to have the size.
bool awaitSize(int rows, int columns) {
  for (int tries = 0; tries < 200; ++tries) {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row == rows &&
        size.ws_col == columns) {
      return true;
    }
    usleep(10'000);
  }
  return false;
}

// The shell's text beside and below where the grid goes, then the grid.
int shellTextThenGrid() {
  useLocale("C.UTF-8");
  if (!awaitSize(30, 100)) return 3;
  const char shell[] = "\x1b[1;85Hbeside\x1b[28;1Hbelow\r\n";
  if (write(STDOUT_FILENO, shell, sizeof shell - 1) < 0) return 4;
  PosixSystem system;
  Console console(system);
  console.printText("grid");
  console.restoreDisplayForExit();
  return 0;
}

TEST(RedrawOnATerminal, TheFirstDrawingClearsALargerTerminal) {
  auto screen = PtyScreen::start(shellTextThenGrid);
  screen->resize(30, 100);
  auto exit = screen->waitForExit();
  ASSERT_TRUE(exit && exit->exited);
  ASSERT_EQ(exit->code, 0);
  EXPECT_EQ(screen->rowText(1), "grid");
  EXPECT_EQ(screen->cellText(1, 85), " ") << "nothing of the shell beside the grid";
  EXPECT_EQ(screen->cellText(28, 1), " ") << "nor below it";
}

// A command's hand-over during which the keyboard is cooked and echoes.
int keysTypedDuringACommand() {
  useLocale("C.UTF-8");
  PosixSystem system;
  Console console(system);
  console.clearWindow();
  console.setTextWindow(4, 20);
  console.printLine("Before the command");
  console.pauseSeconds(1);
  console.handOverForCommand();
  console.writeCommandOutput("Command ran\r\n");
  usleep(1'000'000);  // the keys are typed now
  console.takeBackAfterCommand();
  console.printText("After");
  console.pauseSeconds(30);
  console.restoreDisplayForExit();
  system.discardTypedKeys();
  return 0;
}

TEST(RedrawOnATerminal, KeysEchoedDuringACommandAreGoneAfterIt) {
  auto screen = PtyScreen::start(keysTypedDuringACommand);
  ASSERT_TRUE(screen->waitForText("Command ran"));
  ASSERT_TRUE(screen->waitUntil([](const PtyScreen& s) {
    return (s.terminalModes().c_lflag & ECHO) != 0;
  }));
  screen->send("Write3fault");
  ASSERT_TRUE(screen->waitForText("Write3fault", 900ms)) << "the terminal echoed them";
  ASSERT_TRUE(screen->waitForText("After", 3s));
  EXPECT_FALSE(testing::showsText(*screen, "Write3fault"));
  EXPECT_TRUE(testing::showsText(*screen, "Before the command"));
  EXPECT_TRUE(testing::showsText(*screen, "Command ran"));
  // "After" stands before the pause begins, and a key typed before it is
  // discarded: keys are typed until the pause has taken one.
  auto exit = testing::typeUntilExit(*screen, "k");
  ASSERT_TRUE(exit && exit->exited);
  EXPECT_EQ(exit->code, 0);
}

// The window is resized in the middle of the call's 30 seconds: the whole
// grid is drawn again at once, and the call goes on.
TEST(RedrawOnATerminal, AResizeDuringTheCallIsRedrawnWithinASecond) {
  testing::RunDirectory directory;
  testing::ModemPort port;
  testing::preparePage(directory, port.path());
  auto screen = testing::startVarnoke(directory);
  ASSERT_TRUE(testing::waitForPortLines(*screen, port, 3));
  testing::letTimePass(*screen, 300ms);
  const std::size_t before = testing::wholeDrawingsIn(screen->received());

  screen->resize(30, 100);
  EXPECT_TRUE(screen->waitUntil(
      [&](const PtyScreen& s) { return testing::wholeDrawingsIn(s.received()) > before; }, 1s))
      << "not drawn again within a second";
  EXPECT_TRUE(screen->waitForText("Now Paging SysOp With Number: 42", 1s));
  EXPECT_EQ(screen->rowText(1), "Varnoke v1.20g");
  port.update();
  EXPECT_EQ(port.lines().size(), 3u) << "the call goes on";
  std::optional<testing::ChildExit> ended = testing::finishRunFromTheCall(*screen);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 0);
}

// Waits for one key on the terminal, typed once its output is stopped, so
// that nothing is drawn before the stop.
bool awaitGo() {
  termios cooked{};
  if (tcgetattr(STDIN_FILENO, &cooked) != 0) return false;
  termios oneKey = cooked;
  oneKey.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  oneKey.c_cc[VMIN] = 1;
  oneKey.c_cc[VTIME] = 0;
  char key = 0;
  bool got = tcsetattr(STDIN_FILENO, TCSANOW, &oneKey) == 0 && read(STDIN_FILENO, &key, 1) == 1;
  return tcsetattr(STDIN_FILENO, TCSANOW, &cooked) == 0 && got;
}

// Twenty console operations on a terminal whose output was stopped; exit
// code 3 when they took more than four seconds.
int operationsOnAStoppedTerminal() {
  if (!awaitGo()) return 4;
  useLocale("C.UTF-8");
  PosixSystem system;
  Console console(system);
  std::chrono::nanoseconds start = system.monotonicNanos();
  console.clearWindow();
  for (int line = 0; line < 20; ++line) console.printLine("a line no one sees");
  std::chrono::nanoseconds took = system.monotonicNanos() - start;
  return took >= 1900ms && took < 4s ? 0 : 3;
}

TEST(RedrawOnATerminal, AStoppedTerminalCostsTwoSecondsOnce) {
  auto screen = PtyScreen::start(operationsOnAStoppedTerminal);
  screen->stopOutput();
  screen->send("g");  // the child starts drawing only now
  auto exit = screen->waitForExit(10s);
  screen->resumeOutput();
  ASSERT_TRUE(exit && exit->exited);
  EXPECT_EQ(exit->code, 0) << "the operations waited more than once, or not at all";
}

// A whole run on a terminal whose output is stopped from the start: the
// display is given up once, after two seconds, and the run takes its usual
// 45 seconds of pauses (no key cuts them) plus those two, not two seconds
// for each of its console operations.
TEST(RedrawRealTime, AWholeRunOnAStoppedTerminalTakesItsUsualTime) {
  testing::RunDirectory directory;
  testing::ModemPort port;
  testing::preparePage(directory, port.path());
  const auto start = PtyScreen::Clock::now();
  auto screen = testing::startVarnoke(directory);
  screen->stopOutput();
  std::optional<testing::ChildExit> ended = screen->waitForExit(80s);
  const auto took = PtyScreen::Clock::now() - start;
  screen->resumeOutput();
  ASSERT_TRUE(ended.has_value()) << "still running after 80 s";
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 0);
  EXPECT_GT(took, 44s);
  EXPECT_LT(took, 52s) << "the stalled display cost more than once";
  port.update();
  EXPECT_EQ(port.lines(),
            (std::vector<std::string>{"ATH", "ATH1", "ATDT 555,,,42*116*588", "ATH"}));
}

// --- A page request of high bytes in 8-bit locales ------------------------------------------

struct EightBitLocale {
  const char* lang;
  unsigned char shownForE9;  // what grid byte 0x82 (é) is sent as
};

class EightBitTerminal : public ::testing::TestWithParam<EightBitLocale> {};

TEST_P(EightBitTerminal, NoByteFrom0x80To0x9FReachesTheTerminal) {
  // The C1 bytes themselves, and a few glyphs that are letters in Latin-1
  // (a dial line longer than the interpreter takes would end the run).
  std::string page;
  for (int code = 0x80; code <= 0x9F; ++code) page += static_cast<char>(code);
  page += "\xB0\xBC\xE1\xFF";
  testing::RunDirectory directory;
  testing::ModemPort port;
  directory.writeSettings(port.path(), "PAGE.TXT", "5551234");
  directory.write("PAGE.TXT", page + "\r\n");
  std::vector<std::string> environment = testing::varnokeEnvironment();
  std::erase(environment, std::string("LANG=C.UTF-8"));
  environment.push_back(std::string("LANG=") + GetParam().lang);
  auto screen = testing::startVarnoke(directory, environment);

  std::optional<testing::ChildExit> ended = testing::finishRun(*screen, port);
  ASSERT_TRUE(ended && ended->exited) << "the run did not end";
  const std::string& sent = screen->received();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    auto byte = static_cast<unsigned char>(sent[i]);
    ASSERT_FALSE(byte >= 0x80 && byte <= 0x9F) << "byte " << int{byte} << " at " << i;
  }
  EXPECT_EQ(sent.find(static_cast<char>(GetParam().shownForE9)) != std::string::npos, true);
  EXPECT_NE(sent.find("Now Paging SysOp With Number:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Locales, EightBitTerminal,
                         ::testing::Values(EightBitLocale{"C", '?'},
                                           EightBitLocale{"en_US.ISO-8859-1", 0xE9}),
                         [](const auto& info) {
                           return std::string(info.param.lang[0] == 'C' ? "C" : "Latin1");
                         });

}  // namespace
}  // namespace varnoke
