// Paging through a real modem: a pair of iaxmodem software modems, the
// caller on the port and the answerer standing in for the paging service,
// which logs the number it was called with and each digit it hears.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/iax_modem_pair.h"
#include "support/paging_run.h"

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

// One varnoke program started by startVarnoke and not yet reaped.
struct ProgramRun {
  pid_t pid = -1;
  Clock::time_point started{};
  bool ended = false;
  int status = 0;
  Clock::duration took{};  // from its start to its end, once ended
};

// Starts the varnoke program in `directory` with no terminal at all: its own
// session, standard input from /dev/null, standard output and error into
// `outputPath`, and no COMSPEC, so that it launches the interpreter beside
// itself. It dies with the test.
ProgramRun startVarnoke(const std::string& directory, const std::string& outputPath) {
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).substr(0, 8) != "COMSPEC=") environment.push_back(*entry);
  }
  environment.push_back(nullptr);
  char program[] = VARNOKE_PROGRAM;
  char* argv[] = {program, nullptr};
  ProgramRun run;
  int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (input < 0 || output < 0) {
    if (input >= 0) ::close(input);
    if (output >= 0) ::close(output);
    return run;
  }

  pid_t parent = ::getpid();
  run.started = Clock::now();
  run.pid = ::fork();
  if (run.pid == 0) {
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
  return run;
}

// Reaps every run as it ends, noting when; kills those still running at
// `deadline`, which then stay not ended.
void awaitVarnoke(std::vector<ProgramRun*> runs, Clock::time_point deadline) {
  auto running = [&] {
    return std::any_of(runs.begin(), runs.end(),
                       [](const ProgramRun* run) { return run->pid > 0 && !run->ended; });
  };
  while (running() && Clock::now() < deadline) {
    for (ProgramRun* run : runs) {
      if (run->pid > 0 && !run->ended && ::waitpid(run->pid, &run->status, WNOHANG) == run->pid) {
        run->ended = true;
        run->took = Clock::now() - run->started;
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  for (ProgramRun* run : runs) {
    if (run->pid > 0 && !run->ended) {
      ::kill(run->pid, SIGKILL);
      ::waitpid(run->pid, nullptr, 0);
    }
  }
}

bool exitedWith(const ProgramRun& run, int code) {
  return run.ended && WIFEXITED(run.status) && WEXITSTATUS(run.status) == code;
}

// A run directory inside the pair's own, with settings that name the
// caller's device as the port and kPagerNumber, and the page request.
std::string prepareRun(const IaxModemPair& pair, const std::string& name,
                       const std::string& pageRequest) {
  const std::string directory = pair.directory() + "/" + name;
  if (::mkdir(directory.c_str(), 0755) != 0) return {};
  writeFile(directory + "/VARNOKE.CFG",
            pair.callerDevice() + "\r\nPAGE.TXT\r\n" + kPagerNumber + "\r\n");
  writeFile(directory + "/PAGE.TXT", pageRequest);
  return directory;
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

// Whole runs of the real program with the caller's device as its port.
// Without a terminal every pause runs its full time: about 45 seconds.
constexpr auto kRunLimit = 65s;

class IaxModemRealTime : public IaxModemTest {};

struct PageCase {
  const char* name;
  const char* pageRequest;
  const char* digitsHeard;  // what the answerer hears after the commas
};

void PrintTo(const PageCase& page, std::ostream* out) { *out << page.name; }

class IaxModemPageRealTime : public IaxModemRealTime,
                             public ::testing::WithParamInterface<PageCase> {};

TEST_P(IaxModemPageRealTime, VarnokePagesThroughARealModemAndDeletesThePageFile) {
  ASSERT_EQ(std::filesystem::path(VARNOKE_COMMAND_PROGRAM).parent_path(),
            std::filesystem::path(VARNOKE_PROGRAM).parent_path())
      << "varnoke launches the interpreter that stands beside it";
  IaxModemPair pair;
  const std::string runDirectory = prepareRun(pair, "run", GetParam().pageRequest);
  ASSERT_FALSE(runDirectory.empty());
  const std::string outputPath = pair.directory() + "/varnoke.out";

  ProgramRun run = startVarnoke(runDirectory, outputPath);
  awaitVarnoke({&run}, run.started + kRunLimit);
  ASSERT_TRUE(run.ended) << "varnoke did not end within 65 s; it printed:\n"
                         << readFile(outputPath) << pair.describe();

  // The digits follow the dialling pauses long before the run ends.
  EXPECT_TRUE(pair.waitForAnswererLog(heardAllDigits, 5s)) << pair.describe();
  const std::string log = pair.answererLog();
  // The comma ends the called number in the answerer's log line.
  EXPECT_TRUE(hasLinesInOrder(log, {"Incoming call connected 555,", "Received DTMF"})) << log;
  EXPECT_EQ(receivedDtmf(log), GetParam().digitsHeard) << log;
  EXPECT_TRUE(exitedWith(run, 0)) << "wait status " << run.status << "; varnoke printed:\n"
                                  << readFile(outputPath);
  EXPECT_FALSE(std::filesystem::exists(runDirectory + "/PAGE.TXT"));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, IaxModemPageRealTime,
    ::testing::Values(PageCase{"PlainNumber", "42\r\n", kDigitsAfterTheCommas},
                      // Backspaces would edit the pager number out of the
                      // dial string, ";" would end the call after dialling.
                      PageCase{"BackspacesAndDialModifiers",
                               "\b\b\b\b\b\b\b\b\b\b\b9001;!W@\r\n", "9001*116*588"}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// A far modem that is off hook rejects the call, and iaxmodem answers the
// dial line with NO DIALTONE at once: the run ends there, long before the
// 31 seconds of the call, and keeps the page request.
TEST_F(IaxModemTest, VarnokeStopsAtOnceWhenTheFarModemIsOffHook) {
  IaxModemPair pair;
  ASSERT_TRUE(pair.commandAnswerer("ATH1\r", 5s)) << pair.describe();
  const std::string runDirectory = prepareRun(pair, "run", "42\r\n");
  ASSERT_FALSE(runDirectory.empty());
  const std::string outputPath = pair.directory() + "/varnoke.out";

  ProgramRun run = startVarnoke(runDirectory, outputPath);
  awaitVarnoke({&run}, run.started + kRunLimit);
  ASSERT_TRUE(run.ended) << readFile(outputPath) << pair.describe();

  const std::string output = readFile(outputPath);
  EXPECT_TRUE(exitedWith(run, 1)) << "wait status " << run.status << "; varnoke printed:\n"
                                  << output;
  EXPECT_NE(output.find("Modem answered NO DIALTONE in module VARNOKE  at address "),
            std::string::npos)
      << output;
  // The dial line goes out about 3 seconds into the run.
  EXPECT_LT(run.took, 15s) << output;
  // The caller's modem may log the rejection a little after the run's end.
  EXPECT_TRUE(varnoke::testing::eventually(
      [&] { return hasLinesInOrder(pair.callerLog(), {"Dialing '555'", "Rejected call."}); }))
      << pair.describe();
  EXPECT_EQ(readFile(runDirectory + "/PAGE.TXT"), "42\r\n");
}

// A second run started while the first holds the port waits for it, and
// then pages through the same modem. The caller's modem leaves a call that
// was answered only when the far side hangs up (it takes varnoke's ATH for
// call data), so the answerer hangs up after the first page, as a paging
// service does once it has the digits.
TEST_F(IaxModemRealTime, TwoRunsOnOnePortPageOneAfterTheOther) {
  IaxModemPair pair;
  ASSERT_TRUE(pair.commandAnswerer("AT+FCLASS=1\r", 5s)) << pair.describe();
  const std::string first = prepareRun(pair, "first", "41\r\n");
  const std::string second = prepareRun(pair, "second", "42\r\n");
  ASSERT_FALSE(first.empty() || second.empty());

  ProgramRun firstRun = startVarnoke(first, first + ".out");
  std::this_thread::sleep_for(1s);
  ProgramRun secondRun = startVarnoke(second, second + ".out");
  // The first page, then the answerer's hang-up.
  EXPECT_TRUE(pair.waitForAnswererLog(
      [](std::string_view log) { return receivedDtmf(log) == "41*116*588"; }, 40s))
      << pair.describe();
  EXPECT_TRUE(pair.hangUpAnswerer(5s)) << pair.describe();
  // The second waits up to the first's end, about 45 seconds, then runs
  // its own.
  awaitVarnoke({&firstRun, &secondRun}, firstRun.started + kRunLimit + 45s);

  EXPECT_TRUE(exitedWith(firstRun, 0)) << readFile(first + ".out") << pair.describe();
  EXPECT_TRUE(exitedWith(secondRun, 0)) << readFile(second + ".out") << pair.describe();
  EXPECT_GT(secondRun.started + secondRun.took, firstRun.started + firstRun.took + 30s)
      << "the second run did not wait for the first";
  const std::string log = pair.answererLog();
  EXPECT_TRUE(hasLinesInOrder(log, {"Incoming call connected 555,", "Received DTMF",
                                    "Incoming call connected 555,", "Received DTMF"}))
      << log;
  EXPECT_EQ(receivedDtmf(log), "41*116*588" "42*116*588") << log;
  EXPECT_FALSE(std::filesystem::exists(first + "/PAGE.TXT"));
  EXPECT_FALSE(std::filesystem::exists(second + "/PAGE.TXT"));
}

}  // namespace
}  // namespace varnoke::e2e
