// The README's way to run varnoke as a door on the caller's terminal, so
// that the caller sees the screen but the caller's keys cannot cut the
// pauses short, followed literally: `setsid -w varnoke </dev/null` from the
// door's shell. The caller's terminal is the run's display and is not its
// controlling terminal, so no key reaches the run and the call keeps its
// 30 seconds. A real-time test: the run takes its whole 45 seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/paging_run.h"

namespace varnoke::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The door line exactly as the README writes it.
constexpr const char* kDoorLine = "setsid -w varnoke </dev/null";

TEST(DoorRealTime, TheCallersKeysCannotCutTheCallShort) {
  RunDirectory directory;
  ModemPort modem;
  preparePage(directory, modem.path());
  // The door's shell finds varnoke on its PATH, as an installed one.
  std::vector<std::string> environment = varnokeEnvironment();
  for (std::string& entry : environment) {
    if (entry.rfind("PATH=", 0) == 0) entry.erase();
  }
  std::erase(environment, std::string());
  environment.push_back("PATH=" + fs::path(VARNOKE_PROGRAM).parent_path().string() +
                        ":/usr/bin:/bin");
  auto screen = PtyScreen::start(
      PtyScreen::Program{"/bin/sh", {"-c", kDoorLine}, environment, directory.path().string()});

  ASSERT_TRUE(waitForPortLines(*screen, modem, 3, 20s)) << screen->rowText(4);
  const Clock::time_point dialled = Clock::now();
  ASSERT_TRUE(screen->waitForText("Now Paging SysOp With Number: 42", 5s))
      << "the caller sees the screen";
  // The caller presses keys during the call.
  screen->send("x");
  letTimePass(*screen, 1s);
  screen->send("\r");
  ASSERT_TRUE(waitForPortLines(*screen, modem, 4, 40s));
  const auto call = Clock::now() - dialled;
  EXPECT_GE(call, 30s) << "the call was cut short";
  ASSERT_TRUE(screen->waitForText("Page Successful!", 5s));

  std::optional<ChildExit> ended = screen->waitForExit(30s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 0);
  modem.update();
  EXPECT_EQ(modem.lines(), kUsualPageLines);
  EXPECT_FALSE(directory.has(kPageFile)) << "the request is deleted";
  EXPECT_TRUE(showsText(*screen, "Returing to system...")) << "the screen drawn to its end";
}

}  // namespace
}  // namespace varnoke::testing
