// Paging through a real modem: a pair of iaxmodem software modems, the
// caller on the port and the answerer standing in for the paging service,
// which logs the number it was called with and each digit it hears.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/iax_modem_pair.h"

extern char** environ;

namespace varnoke::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The page of every test here: pager number 555, page number 42.
constexpr const char* kPagerNumber = "555";
constexpr const char* kDigitsAfterTheCommas = "42*116*588";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Appends `text` and CR LF to the device, as "Echo text >> device" does.
bool appendLine(const std::string& device, const std::string& text) {
  int fd = ::open(device.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::string line = text + "\r\n";
  bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return written;
}

bool heardAllDigits(std::string_view log) {
  return receivedDtmf(log).size() >= std::string_view(kDigitsAfterTheCommas).size();
}

struct ProgramRun {
  bool ended = false;
  int status = 0;
};

// Runs the varnoke program in `directory` with no terminal at all: its own
// session, standard input from /dev/null, standard output and error into
// `outputPath`, and no COMSPEC, so that it launches the interpreter beside
// itself. Killed after `timeout`.
ProgramRun runVarnoke(const std::string& directory, const std::string& outputPath,
                      std::chrono::milliseconds timeout) {
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).substr(0, 8) != "COMSPEC=") environment.push_back(*entry);
  }
  environment.push_back(nullptr);
  char program[] = VARNOKE_PROGRAM;
  char* argv[] = {program, nullptr};
  int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (input < 0 || output < 0) {
    if (input >= 0) ::close(input);
    if (output >= 0) ::close(output);
    return {};
  }

  pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::setsid();
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    ::execve(program, argv, environment.data());
    ::_exit(127);
  }
  ::close(input);
  ::close(output);
  ProgramRun run;
  if (child < 0) return run;
  const auto deadline = Clock::now() + timeout;
  while (!run.ended && Clock::now() < deadline) {
    run.ended = ::waitpid(child, &run.status, WNOHANG) == child;
    if (!run.ended) std::this_thread::sleep_for(100ms);
  }
  if (!run.ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return run;
}

// Tests that drive the modems; skipped where they are not installed.
class IaxModemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!iaxModemInstalled()) {
      GTEST_SKIP() << "needs Debian's iaxmodem (/usr/bin/iaxmodem and /etc/iaxmodem) and "
                      "/usr/bin/stdbuf";
    }
  }
};

TEST(IaxModemLog, DecodesTheAnswerersDigitsAndFindsLinesInOrder) {
  const std::string log =
      "[2026-12-22 12:01:19] Incoming call connected 555, 1000, Varnoke.\n"
      "[2026-12-22 12:01:19] Answering\n"
      "[2026-12-22 12:01:34] Received DTMF '4'\n"
      "[2026-12-22 12:01:34] Dialing DTMF '7'\n"
      "[2026-12-22 12:01:34] Received DTMF '-6'\n"
      "[2026-12-22 12:01:34] Received DTMF '0'\n"
      "[2026-12-22 12:01:34] Received DTMF '-13'\n"
      "[2026-12-22 12:01:34] Received DTMF 'x'\n"
      "[2026-12-22 12:01:34] Received DTMF '9'";
  EXPECT_EQ(receivedDtmf(log), "4*0#?9");
  EXPECT_EQ(receivedDtmf(""), "");

  EXPECT_TRUE(hasLinesInOrder(log, {"Incoming call connected 555", "Answering", "'9'"}));
  EXPECT_FALSE(hasLinesInOrder(log, {"Answering", "Incoming call connected 555"}));
  EXPECT_FALSE(hasLinesInOrder(log, {"Answering", "Answering"}));
  EXPECT_FALSE(hasLinesInOrder(log, {"Incoming call connected 556"}));
}

// The pair itself, driven as the program drives its port: the number before
// the commas is called, the digits after them follow as touch tones.
TEST_F(IaxModemTest, PairCallsTheNumberAndSendsTheDigitsAfterTheCommas) {
  IaxModemPair pair;
  // Exactly what "Echo ATDT 555,,,42*116*588 >> port" writes.
  ASSERT_TRUE(appendLine(pair.callerDevice(),
                         std::string("ATDT ") + kPagerNumber + ",,," + kDigitsAfterTheCommas))
      << pair.describe();

  EXPECT_TRUE(pair.waitForAnswererLog(heardAllDigits, 40s)) << pair.describe();
  const std::string log = pair.answererLog();
  // The comma ends the called number in the answerer's log line.
  EXPECT_TRUE(hasLinesInOrder(log, {"Incoming call connected 555,", "Received DTMF"})) << log;
  EXPECT_EQ(receivedDtmf(log), kDigitsAfterTheCommas) << log;
}

// The whole run of the real program with the caller's device as its port.
// Without a terminal every pause runs its full time: about 45 seconds.
TEST_F(IaxModemTest, VarnokePagesThroughARealModemAndDeletesThePageFile) {
  ASSERT_EQ(std::filesystem::path(VARNOKE_COMMAND_PROGRAM).parent_path(),
            std::filesystem::path(VARNOKE_PROGRAM).parent_path())
      << "varnoke launches the interpreter that stands beside it";
  IaxModemPair pair;
  const std::string runDirectory = pair.directory() + "/run";
  ASSERT_EQ(::mkdir(runDirectory.c_str(), 0755), 0);
  writeFile(runDirectory + "/VARNOKE.CFG",
            pair.callerDevice() + "\r\nPAGE.TXT\r\n" + kPagerNumber + "\r\n");
  writeFile(runDirectory + "/PAGE.TXT", "42\r\n");
  const std::string outputPath = pair.directory() + "/varnoke.out";

  const ProgramRun run = runVarnoke(runDirectory, outputPath, 65s);
  ASSERT_TRUE(run.ended) << "varnoke did not end within 65 s; it printed:\n"
                         << readFile(outputPath) << pair.describe();

  // The digits follow the dialling pauses long before the run ends.
  EXPECT_TRUE(pair.waitForAnswererLog(heardAllDigits, 5s)) << pair.describe();
  const std::string log = pair.answererLog();
  // The comma ends the called number in the answerer's log line.
  EXPECT_TRUE(hasLinesInOrder(log, {"Incoming call connected 555,", "Received DTMF"})) << log;
  EXPECT_EQ(receivedDtmf(log), kDigitsAfterTheCommas) << log;
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
      << "wait status " << run.status << "; varnoke printed:\n" << readFile(outputPath);
  EXPECT_FALSE(std::filesystem::exists(runDirectory + "/PAGE.TXT"));
}

}  // namespace
}  // namespace varnoke::e2e
