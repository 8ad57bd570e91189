// A page that did not go out is never reported as sent: the real varnoke
// against the simulated Hayes modem, which answers as a real modem does.
// An answer that means nobody was paged ends the run within a second of
// coming, even in the middle of the call, with the hang-up line sent, the
// report, the request kept and exit code 1; what a modem says on a page
// that went out leaves the run as it always was.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/demo_modem.h"
#include "support/paging_run.h"

namespace varnoke::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


struct ModemCase {
  std::string name;
  std::vector<std::string> modemOptions;
  std::vector<std::string> environment;  // added to the usual one
  // The report's message; nullopt: a normal page.
  std::optional<std::string> message;
  std::vector<std::string> commands;  // what the modem received
  std::string plainWords;             // a part of the standard error's line
};

void PrintTo(const ModemCase& c, std::ostream* out) { *out << c.name; }

class ModemSays : public ::testing::TestWithParam<ModemCase> {};

bool waitForCommands(PtyScreen& screen, const DemoModem& modem, std::size_t count) {
  return screen.waitUntil([&](const PtyScreen&) { return modem.commands().size() >= count; }, 15s);
}

TEST_P(ModemSays, APageIsReportedAsSentOnlyWhenItWent) {
  const ModemCase& c = GetParam();
  RunDirectory directory;
  DemoModem modem(directory, c.modemOptions);
  ASSERT_TRUE(modem.ready());
  preparePage(directory, DemoModem::kLink);
  std::vector<std::string> environment = varnokeEnvironment();
  environment.insert(environment.end(), c.environment.begin(), c.environment.end());
  auto screen = startVarnoke(directory, environment);

  std::optional<ChildExit> ended;
  if (c.message) {
    ASSERT_TRUE(screen->waitForText("Hit any key to return to system", 20s))
        << screen->rowText(9) << "\n"
        << modem.log();
    std::optional<ShownReport> report = reportOnScreen(*screen);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->message, *c.message);
    EXPECT_EQ(report->segment, segmentOfSource("paging/modem.cc"));
    ended = answerKeyWait(*screen);
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(ended->code, 1);
    EXPECT_EQ(directory.contents(kPageFile), kPageRequest) << "the request is kept";
    EXPECT_NE(plainWordsLine(screen->received()).find(c.plainWords), std::string::npos)
        << plainWordsLine(screen->received());
  } else {
    ASSERT_TRUE(waitForCommands(*screen, modem, 3)) << modem.log();
    ended = finishRunFromTheCall(*screen);
    ASSERT_TRUE(ended.has_value()) << "the run did not end";
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(ended->code, 0);
    EXPECT_TRUE(showsText(*screen, "Returing to system..."));
    EXPECT_FALSE(directory.has(kPageFile)) << "the request deleted";
  }
  // The modem writes its log as the commands come, maybe a little after
  // the run has ended: waited for.
  eventually([&] { return modem.commands() == c.commands; }, 2s);
  EXPECT_EQ(modem.commands(), c.commands) << modem.log();
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
  EXPECT_TRUE(screen->cursor().visible);
}

INSTANTIATE_TEST_SUITE_P(
    HonestPage, ModemSays,
    ::testing::Values(
        ModemCase{"Busy",
                  {"--dial-answer=busy", "--answer-delay=1000"},
                  {},
                  "Modem answered BUSY",
                  kUsualPageLines,
                  "the modem answered BUSY"},
        ModemCase{"NoDialTone",
                  {"--dial-answer=no-dialtone", "--answer-delay=500"},
                  {},
                  "Modem answered NO DIALTONE",
                  kUsualPageLines,
                  "dial tone"},
        ModemCase{"NumericBusy",
                  {"--numeric", "--dial-answer=busy", "--answer-delay=500"},
                  {},
                  "Modem answered 7",
                  kUsualPageLines,
                  "busy"},
        ModemCase{"ErrorToTheDialLine",
                  {"--dial-answer=error"},
                  {},
                  "Modem answered ERROR",
                  kUsualPageLines,
                  "refused the dial"},
        // With echo on, the modem's echo of every line is heard and passed over.
        ModemCase{"OkThenNoCarrierWithEcho",
                  {"--echo", "--dial-answer=no-carrier", "--answer-delay=500"},
                  {},
                  std::nullopt,
                  kUsualPageLines,
                  ""},
        ModemCase{"SilentModem", {"--quiet"}, {}, std::nullopt, kUsualPageLines, ""},
        // A shell is no interpreter of these lines: its failure is the
        // page's, not a success.
        ModemCase{"ComspecIsAShell", {}, {"COMSPEC=/bin/sh"}, "Device I/O error", {}, "COMSPEC"}),
    [](const ::testing::TestParamInfo<ModemCase>& info) { return info.param.name; });

// The answer ends the run at once, not after the call's 31 seconds.
TEST(HonestPage, ABusyLineEndsTheCallWithinASecond) {
  RunDirectory directory;
  DemoModem modem(directory, {"--dial-answer=busy", "--answer-delay=2000"});
  ASSERT_TRUE(modem.ready());
  preparePage(directory, DemoModem::kLink);
  auto screen = startVarnoke(directory);

  ASSERT_TRUE(waitForCommands(*screen, modem, 3));
  const auto dialled = Clock::now();
  ASSERT_TRUE(screen->waitForText("Modem answered BUSY", 10s));
  const auto took = Clock::now() - dialled;
  EXPECT_GT(took, 1500ms) << "before the modem said it";
  EXPECT_LT(took, 3000ms) << "more than a second after the modem said it";
  EXPECT_TRUE(answerKeyWait(*screen).has_value());
}

}  // namespace
}  // namespace varnoke::testing
