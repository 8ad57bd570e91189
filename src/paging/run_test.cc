// Whole runs on the in-memory system, with the program's own interpreter
// carrying out every line in place of a launch: what reaches the modem's
// port, what the modem says back, how the run ends and what it leaves in
// the system log.
#include "paging/run.h"

#include <chrono>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "paging/interpreter_child.h"
#include "program/start_up.h"
#include "services/system/fake_system.h"

namespace varnoke {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kStart = FakeSystem::kClockStart;
constexpr std::chrono::nanoseconds kSecond = 1s;
// Well inside the call's 30 seconds: the dial line goes out about three
// seconds after the start.
constexpr std::chrono::nanoseconds kDuringTheCall = kStart + 10 * kSecond;

struct Ending {
  ProcessEnded ended;
  std::string port;  // what the modem's port received
  bool requestKept = false;
  std::vector<FakeSystem::LogLine> log;
  std::string standardError;
};

// A board with the modem on COM2 and a page request of 42; `arrange`
// scripts the modem and the world.
Ending runPage(const std::function<void(FakeSystem&)>& arrange) {
  FakeSystem system;
  system.setStandardOutputIsConsole(false);
  system.setStandardInputIsConsole(false);
  system.setKeyboard(false);
  system.setProgramDirectory("/usr/bin");
  system.addDirectory("/var/lock");
  system.addTerminal("/dev/ttyS1");
  system.addFile("/VARNOKE.CFG", "COM2\r\nPAGE.TXT\r\n555\r\n");
  system.addFile("/PAGE.TXT", "42\r\n");
  // The interpreter runs as the run's child: its parent holds the port.
  launchInterpreterAsChild(system, 4200);
  arrange(system);

  Ending ending;
  try {
    startProgram(system, [](RunContext& run) { pageSysOp(run); });
  } catch (const ProcessEnded& ended) {
    ending.ended = ended;
  }
  ending.port = system.fileContents("/dev/ttyS1").value_or("");
  ending.requestKept = system.exists("/PAGE.TXT");
  ending.log = system.systemLog();
  ending.standardError = system.standardErrorBytes();
  return ending;
}

const std::string kWholePage = "ATH\r\nATH1\r\nATDT 555,,,42*116*588\r\nATH\r\n";

TEST(WholeRun, EndsAndLogsAsTheModemAnswers) {
  struct Case {
    const char* name;
    std::function<void(FakeSystem&)> arrange;
    ProcessEnded ended;
    bool requestKept;
    // The log's lines, each by its priority and a part of its text.
    std::vector<std::pair<LogPriority, std::string>> logged;
  };
  const Case cases[] = {
      {"a modem that answers",
       [](FakeSystem& s) {
         s.deliverWatchedInputAt(kStart + 2 * kSecond, "\r\nOK\r\n");
         s.deliverWatchedInputAt(kDuringTheCall, "\r\nNO CARRIER\r\n");
       },
       {0, 0},
       false,
       {{LogPriority::kInfo,
         "page sent: port COM2, pager number 555, page number 42; the page request file was "
         "deleted"}}},
      {"a modem that never says a word",
       [](FakeSystem&) {},
       {0, 0},
       false,
       {{LogPriority::kInfo, "page sent"},
        {LogPriority::kWarning, "the modem on /dev/ttyS1 never answered"}}},
      {"a busy line",
       [](FakeSystem& s) { s.deliverWatchedInputAt(kDuringTheCall, "\r\nBUSY\r\n"); },
       {1, 0},
       true,
       {
           {LogPriority::kError, "page not sent: Modem answered BUSY at "},
       }},
      {"a termination request during the call",
       [](FakeSystem& s) { s.requestTerminationAt(kDuringTheCall, SIGTERM); },
       {0, SIGTERM},
       true,
       {{LogPriority::kWarning, "ended by signal 15 (Terminated); the hang-up line was sent"},
        {LogPriority::kWarning, "never answered"}}},
      {"a termination request before the off-hook line",
       [](FakeSystem& s) { s.requestTerminationAt(kStart + kSecond / 2, SIGTERM); },
       {0, SIGTERM},
       true,
       {{LogPriority::kWarning, "the line was not off hook"}}},
      // The call is the 30 seconds and the second after them: a key in
      // either is a warning with how long the call lasted (the dial line
      // about 2.97 s after the start, the second 0.99 s long).
      {"a key during the call",
       [](FakeSystem& s) {
         s.setKeyboard(true);
         s.deliverWatchedInputAt(kStart + 2 * kSecond, "\r\nOK\r\n");
         s.typeKeysAt(kDuringTheCall, " ");
       },
       {0, 0},
       false,
       {{LogPriority::kWarning,
         "page number 42; the call was cut short by a key after 8.0 s; the pager service may "
         "not have taken the number; the page request file was deleted"}}},
      {"a key in the call's last second",
       [](FakeSystem& s) {
         s.setKeyboard(true);
         s.deliverWatchedInputAt(kStart + 2 * kSecond, "\r\nOK\r\n");
         s.typeKeysAt(kStart + 33 * kSecond + kSecond / 2, " ");
       },
       {0, 0},
       false,
       {{LogPriority::kWarning, "page number 42; the call was cut short by a key after 30.5 s"}}},
      {"a request of three lines",
       [](FakeSystem& s) {
         s.addFile("/PAGE.TXT", "40\r\n41\r\n42\r\n");
         s.deliverWatchedInputAt(kStart + 2 * kSecond, "\r\nOK\r\n");
       },
       {0, 0},
       false,
       {{LogPriority::kInfo,
         "page number 42 (the last line of the request; it superseded 2 earlier lines); the "
         "page request file was deleted"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ending ending = runPage(c.arrange);
    EXPECT_EQ(ending.ended.exitCode, c.ended.exitCode);
    EXPECT_EQ(ending.ended.signal, c.ended.signal);
    EXPECT_EQ(ending.requestKept, c.requestKept);
    EXPECT_EQ(ending.log.size(), c.logged.size());
    for (std::size_t i = 0; i < std::min(c.logged.size(), ending.log.size()); ++i) {
      EXPECT_EQ(ending.log[i].priority, c.logged[i].first) << ending.log[i].message;
      EXPECT_NE(ending.log[i].message.find(c.logged[i].second), std::string::npos)
          << ending.log[i].message;
    }
  }
}

// From the off-hook line on, every way out ends with exactly one hang-up
// line after the last off-hook line.
TEST(WholeRun, TheLineIsHungUpOnceOnEveryWayOutAfterTheOffHookLine) {
  struct Case {
    const char* name;
    std::function<void(FakeSystem&)> arrange;
    std::string port;
    std::string logged;
  };
  const Case cases[] = {
      {"a normal page", [](FakeSystem&) {}, kWholePage, "page sent"},
      {"no page request file", [](FakeSystem& s) { s.removeFile("/PAGE.TXT"); },
       "ATH\r\nATH1\r\nATH\r\n", "the hang-up line was sent"},
      {"a dial line of 125 characters",
       [](FakeSystem& s) { s.addFile("/PAGE.TXT", std::string(96, '4') + "\r\n"); },
       "ATH\r\nATH1\r\nATH\r\n", "the hang-up line was sent"},
      {"a busy line",
       [](FakeSystem& s) { s.deliverWatchedInputAt(kDuringTheCall, "\r\nBUSY\r\n"); }, kWholePage,
       "the hang-up line was sent"},
      {"a termination request during the call",
       [](FakeSystem& s) { s.requestTerminationAt(kDuringTheCall, SIGTERM); }, kWholePage,
       "the hang-up line was sent"},
      {"a termination request between the off-hook and the dial line",
       [](FakeSystem& s) { s.requestTerminationAt(kStart + 2 * kSecond + kSecond / 2, SIGHUP); },
       "ATH\r\nATH1\r\nATH\r\n", "the hang-up line was sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ending ending = runPage(c.arrange);
    EXPECT_EQ(ending.port, c.port);
    ASSERT_FALSE(ending.log.empty());
    EXPECT_NE(ending.log[0].message.find(c.logged), std::string::npos) << ending.log[0].message;
  }
}

// What stands in the port's lock file's place is said where the operator
// looks: a stale lock that was passed over, a directory that ended the run.
TEST(WholeRun, ALockEntryThatCannotBeMendedIsSaidOnTheStandardErrorAndInTheLog) {
  Ending passed = runPage([](FakeSystem& s) {
    s.setMode("/var/lock", 01777);
    s.setOwner("/var/lock", "root");
    s.addFile("/var/lock/LCK..ttyS1", "       999\n");
    s.setOwner("/var/lock/LCK..ttyS1", "uucp");
  });
  const std::string note =
      "/var/lock/LCK..ttyS1 is a stale lock of process 999, which is gone; it belongs to uucp "
      "and this user may not remove it, so the port is held by its flock alone and programs that "
      "use only UUCP lock files are not kept out: remove it as uucp or root";
  EXPECT_EQ(passed.ended.exitCode, 0);
  EXPECT_EQ(passed.port, kWholePage);
  ASSERT_FALSE(passed.log.empty());
  EXPECT_EQ(passed.log[0], (FakeSystem::LogLine{LogPriority::kWarning, note}));
  EXPECT_NE(passed.standardError.find("varnoke: " + note + "\n"), std::string::npos)
      << passed.standardError;

  Ending refused = runPage([](FakeSystem& s) { s.addDirectory("/var/lock/LCK..ttyS1"); });
  EXPECT_EQ(refused.ended.exitCode, 1);
  EXPECT_EQ(refused.port, "") << "nothing sent";
  EXPECT_TRUE(refused.requestKept);
  const std::string detail =
      "/var/lock/LCK..ttyS1: a directory stands in the place of the port's lock file, and no "
      "dial-out program makes one: remove it";
  EXPECT_NE(refused.standardError.find("varnoke: " + detail + "\n"), std::string::npos)
      << refused.standardError;
  ASSERT_EQ(refused.log.size(), 1u);
  EXPECT_NE(refused.log[0].message.find("page not sent: Permission denied at "),
            std::string::npos);
  EXPECT_NE(refused.log[0].message.find(detail), std::string::npos) << refused.log[0].message;
}

}  // namespace
}  // namespace varnoke
