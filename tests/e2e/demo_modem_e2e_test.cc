// The real varnoke-demo-modem, talked to through its port as a program that
// writes modem lines and reads the answers: the answers reach the reader,
// a dial's answer comes after its delay, and the log says what was said.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/demo_modem.h"
#include "support/paging_run.h"

extern char** environ;

namespace varnoke::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(DemoModem, AnswersReachTheProgramThatReadsThePort) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    // Each line sent, what comes back within a moment and what comes back
    // in the second after it.
    struct Exchange {
      std::string sent;
      std::string atOnce;
      std::string later;
    };
    std::vector<Exchange> exchanges;
    std::string logged;  // a line the log must hold
  } cases[] = {
      {"a busy line after the delay",
       {"--dial-answer=busy", "--answer-delay=400"},
       {{"ATH1\r\n", "\r\nOK\r\n", ""}, {"ATDT 555,,,42*116*588\r\n", "", "\r\nBUSY\r\n"}},
       "answered BUSY"},
      {"numeric codes with echo",
       {"--echo", "--numeric", "--dial-answer=no-dialtone", "--answer-delay=400"},
       {{"ATH\r\n", "ATH\r0\r\n", ""}, {"ATDT555\r\n", "ATDT555\r\n", "6\r"}},
       "answered 6 (NO DIALTONE)"},
      // The BUSY would come while the hang-up's second runs.
      {"a hang-up before the answer aborts the dial",
       {"--dial-answer=busy", "--answer-delay=1500"},
       {{"ATDT555\r\n", "", ""}, {"ATH\r\n", "\r\nOK\r\n", ""}},
       "ATH  (hang up)"},
      {"quiet", {"--quiet"}, {{"ATH1\r\n", "", ""}}, "ATH1  (off hook)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDirectory directory;
    DemoModem modem(directory, c.options);
    ASSERT_TRUE(modem.ready());
    for (const auto& exchange : c.exchanges) {
      modem.send(exchange.sent);
      EXPECT_EQ(modem.answered(150ms), exchange.atOnce) << exchange.sent;
      EXPECT_EQ(modem.answered(1000ms), exchange.later) << exchange.sent;
    }
    EXPECT_NE(modem.log().find(c.logged), std::string::npos) << modem.log();
  }
}

TEST(DemoModem, RefusesAnOptionItDoesNotKnow) {
  RunDirectory directory;
  std::string program = std::string(VARNOKE_BUILD_DIR) + "/varnoke-demo-modem";
  std::string option = "--dial-answer=maybe";
  std::string link = (directory / "MODEM").string();
  std::string log = (directory / "modem.log").string();
  char* argv[] = {program.data(), option.data(), link.data(), log.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  bool ended = false;
  for (auto deadline = Clock::now() + 5s; !ended && Clock::now() < deadline;
       std::this_thread::sleep_for(20ms)) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "it started on an answer it does not know";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
  EXPECT_FALSE(directory.has("MODEM"));
}

}  // namespace
}  // namespace varnoke::testing
