#include "paging/modem.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "services/system/fake_system.h"

namespace varnoke {
namespace {

struct LineCase {
  const char* name;
  std::string port, pagerNumber, pageNumber;
  std::string hangUp, offHook, dial;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class ModemLinesTest : public ::testing::TestWithParam<LineCase> {
 protected:
  ThrowingFailureHandler failures_;
};

TEST_P(ModemLinesTest, ComposesTheThreeLines) {
  const LineCase& c = GetParam();
  EXPECT_EQ(hangUpLine(Text(c.port)).str(), c.hangUp);
  EXPECT_EQ(offHookLine(Text(c.port)).str(), c.offHook);
  EXPECT_EQ(dialLine(Text(c.port), Text(c.pagerNumber), Text(c.pageNumber)).str(), c.dial);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ModemLinesTest,
    ::testing::Values(
        LineCase{"Example", "COM2", "555", "42", "Echo ATH >> COM2", "Echo ATH1 >> COM2",
                 "Echo ATDT 555,,,42*116*588 >> COM2"},
        LineCase{"EmptyValues", "", "", "", "Echo ATH >> ", "Echo ATH1 >> ",
                 "Echo ATDT ,,,*116*588 >> "},
        // The port is one name: the blanks and tabs around it are not part
        // of it. The pager number keeps its blanks.
        LineCase{"BlanksAroundThePortDroppedAndThePagerNumbersKept", " \tCOM2 ", "555 1234", " 42 ",
                 "Echo ATH >> COM2", "Echo ATH1 >> COM2",
                 "Echo ATDT 555 1234,,,42*116*588 >> COM2"},
        LineCase{"PipeAndRedirectionsRemoved", "CO|M2", "5<5>5", "4|2>x",
                 "Echo ATH >> COM2", "Echo ATH1 >> COM2", "Echo ATDT 555,,,42*116*588 >> COM2"},
        // A CR or LF would end the modem's command line and let the rest act
        // as a second command of the caller's own; no control byte reaches
        // the port from any value.
        LineCase{"ControlBytesRemoved", "COM2\r\n", "5\x1b" "55\x7f", "42\n\rATDT 666",
                 "Echo ATH >> COM2", "Echo ATH1 >> COM2", "Echo ATDT 555,,,42666*116*588 >> COM2"},
        // Of the page number only what a numeric pager shows reaches the
        // dial: backspaces would edit the dial string, ";" would end it, and
        // "!", "W", "@" and letters would change what is dialled. The
        // operator's own dial modifiers in the pager number stay.
        LineCase{"PageNumberOnlyDigitsStarAndHash", "COM2", "9W555,", "\b\b\b9001;!W@S=7 #1*2",
                 "Echo ATH >> COM2", "Echo ATH1 >> COM2",
                 "Echo ATDT 9W555,,,,90017#1*2*116*588 >> COM2"}),
    [](const auto& info) { return std::string(info.param.name); });

class ModemOperationsTest : public ::testing::Test {
 protected:
  ModemOperationsTest() {
    system_.setStandardOutputIsConsole(false);
    system_.setEnvironment({"COMSPEC=/bin/interpreter"});
    system_.setLauncher([this](const LaunchRequest& request, const auto&) {
      commands_.push_back(request.arguments.size() == 2 ? request.arguments[1] : "?");
      times_.push_back(system_.monotonicNanos());
      return LaunchOutcome::kRan;
    });
  }
  double secondsBetween(std::size_t a, std::size_t b) const {
    return std::chrono::duration<double>(times_[b] - times_[a]).count();
  }

  ThrowingFailureHandler failures_;
  FakeSystem system_;
  Console console_{system_};
  ModemCall line_{console_, system_};
  std::vector<std::string> commands_;
  std::vector<std::chrono::nanoseconds> times_;
};

TEST_F(ModemOperationsTest, ResetDialAndHangUpWithTheirPauses) {
  resetModem(line_, Text("COM2"));
  dialPager(line_, Text("COM2"), Text("555"), Text("42"));
  hangUp(line_, Text("COM2"));
  ASSERT_EQ(commands_, (std::vector<std::string>{"Echo ATH >> COM2", "Echo ATH1 >> COM2",
                                                 "Echo ATDT 555,,,42*116*588 >> COM2",
                                                 "Echo ATH >> COM2"}));
  // One second after each reset line, 30 and 1 seconds after the dial line;
  // a pause of 1 second is 18 ticks, of 30 seconds 546 ticks.
  const double tick = 65536.0 / 1193182.0;
  EXPECT_NEAR(secondsBetween(0, 1), 18 * tick, 0.002);
  EXPECT_NEAR(secondsBetween(1, 2), 18 * tick, 0.002);
  EXPECT_NEAR(secondsBetween(2, 3), (546 + 18) * tick, 0.002);
}

TEST_F(ModemOperationsTest, DialLineOf124RunsAnd125FailsBeforeAnyLaunch) {
  // The fixed pieces take 25 characters, so the values may hold 99.
  const Text port("COM2");
  const Text pager(std::string(95 - 1, '5'));
  dialPager(line_, port, pager, Text("4"));
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0].size(), 124u);
  try {
    dialPager(line_, port, pager, Text("42"));
    FAIL() << "a dial line of 125 characters was run";
  } catch (const ReportedFailure& failure) {
    EXPECT_EQ(failure.error, errors::kIllegalFunctionCall);
    EXPECT_EQ(failure.hostDetail,
              "the dial line is 125 characters; the port, the pager number and the page number "
              "may hold 99 together");
  }
  EXPECT_EQ(commands_.size(), 1u);
}

}  // namespace
}  // namespace varnoke

namespace varnoke {
namespace {

// The one place that says what a modem line's outcome means.
TEST(ModemLineFailure, WhatTheInterpretersEndMeans) {
  struct Case {
    const char* name;
    CommandOutcome outcome;
    std::optional<Error> error;
    std::string detail;  // a part of the host detail
  };
  auto own = [](int code, int signal = 0) {
    return CommandOutcome{LaunchOutcome::kRan, ProgramEnd{code, signal}, true, "/usr/bin/varnoke-command"};
  };
  auto comspec = [](int code, int signal = 0) {
    return CommandOutcome{LaunchOutcome::kRan, ProgramEnd{code, signal}, false, "/bin/sh"};
  };
  const Case cases[] = {
      {"the line went out", own(0), std::nullopt, ""},
      {"no such device", own(68), errors::kDeviceUnavailable, "/dev/ttyS1: no such device"},
      {"the device refused the bytes", own(57), errors::kDeviceIoError, "refused"},
      {"the device took nothing in time", own(24), errors::kDeviceTimeout, "took nothing"},
      {"access to the port denied", own(75), errors::kDeviceIoError,
       "/dev/ttyS1: permission denied; the port belongs to group dialout: adduser bbs dialout, "
       "then log in again"},
      {"anything else", own(5), errors::kDeviceIoError, "/dev/ttyS1"},
      {"the interpreter killed", own(0, SIGKILL), errors::kDeviceIoError, "signal 9"},
      {"a COMSPEC interpreter's success", comspec(0), std::nullopt, ""},
      {"a COMSPEC interpreter's failure", comspec(127), errors::kDeviceIoError,
       "/bin/sh (COMSPEC) ended with status 127"},
      {"a COMSPEC interpreter's 68 is no more than a failure", comspec(68),
       errors::kDeviceIoError, "COMSPEC"},
      {"a COMSPEC interpreter killed", comspec(0, SIGTERM), errors::kDeviceIoError, "signal 15"},
      // A launch that did not happen is runCommand's own failure.
      {"not launched", CommandOutcome{LaunchOutcome::kNotFound, {}, true, "x"}, std::nullopt, ""},
  };
  FakeSystem system;
  system.addTerminal("/dev/ttyS1");
  system.setGroup("/dev/ttyS1", "dialout");
  system.setMode("/dev/ttyS1", 0660);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Failure> failure =
        modemLineFailure(system, c.outcome, Text("COM2"), CallSite::current());
    ASSERT_EQ(failure.has_value(), c.error.has_value());
    if (!failure) continue;
    EXPECT_EQ(failure->error, *c.error);
    EXPECT_NE(failure->hostDetail.find(c.detail), std::string::npos) << failure->hostDetail;
  }
  // The port noted when the run began: a FIFO that nobody reads, and a
  // name that leads to another device by now.
  system.addSpecialFile("/board/modem", EntryKind::kFifo);
  const port::PortTarget fifo = port::resolvePort(system, "/board/modem");
  std::optional<Failure> unread =
      modemLineFailure(system, own(68), Text("/board/modem"), CallSite::current(), &fifo);
  ASSERT_TRUE(unread.has_value());
  EXPECT_EQ(unread->hostDetail,
            "/board/modem: a FIFO that no program reads: start the program that reads it (the "
            "software modem) first, or name the modem's device");
  system.addSymbolicLink("/board/link", "/dev/ttyS1");
  const port::PortTarget link = port::resolvePort(system, "/board/link");
  system.removeFile("/board/link");
  system.addTerminal("/dev/ttyS2");
  system.addSymbolicLink("/board/link", "/dev/ttyS2");
  std::optional<Failure> moved =
      modemLineFailure(system, own(68), Text("/board/link"), CallSite::current(), &link);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->hostDetail,
            "/board/link: the port's name now leads to another file or device than when the run "
            "began; nothing was written to it");
  // An empty settings file leaves the port empty: the line goes nowhere.
  std::optional<Failure> noPort = modemLineFailure(system, own(75), Text(""), CallSite::current());
  ASSERT_TRUE(noPort.has_value());
  EXPECT_NE(noPort->hostDetail.find("VARNOKE.CFG is empty"), std::string::npos);
}

// A refusal heard before the hang-up ends the run with the modem's answer;
// after the hang-up line has gone, it no longer does.
TEST(HearModem, ARefusalBeforeTheHangUpEndsTheRun) {
  ThrowingFailureHandler failures;
  FakeSystem system;
  system.setStandardOutputIsConsole(false);
  Console console(system);
  ModemCall line(console, system);
  line.port = Text("COM2");
  line.answers.dialLineSent();
  hearModem(line, "\r\nOK\r\n");
  try {
    hearModem(line, "\r\nBUSY\r\n");
    FAIL() << "a busy line did not end the run";
  } catch (const ReportedFailure& failure) {
    EXPECT_EQ(failure.error, errors::kModemAnswered);
    EXPECT_EQ(failure.message, "Modem answered BUSY");
    EXPECT_NE(failure.hostDetail.find("/dev/ttyS1: the modem answered BUSY"), std::string::npos);
  }

  ModemCall afterTheHangUp(console, system);
  afterTheHangUp.hungUp = true;
  afterTheHangUp.answers.dialLineSent();
  EXPECT_NO_THROW(hearModem(afterTheHangUp, "\r\nBUSY\r\n"));
}

}  // namespace
}  // namespace varnoke
