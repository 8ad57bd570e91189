// The set-up check on the in-memory system, with the program's own
// interpreter carrying out the AT line in place of a launch: which line
// reaches the port, what each check says, and that nothing is left behind.
#include "paging/set_up_check.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "paging/interpreter_child.h"
#include "services/system/fake_system.h"

namespace varnoke {
namespace {

using namespace std::chrono_literals;

using ::testing::HasSubstr;

// The times in these tests are offsets from the fake clock's start, so no test waits for real time
// and the bounds on `took` can be tight.
constexpr std::chrono::nanoseconds kStart = FakeSystem::kClockStart;
constexpr std::chrono::nanoseconds kSecond = 1s;

// What one run left behind, copied out because the FakeSystem dies when `check` returns. The
// status starts at -1, which no test expects, so a value never assigned cannot pass for a result.
struct Checked {
  int status = -1;
  std::string output;
  std::string port;  // what the modem's port received
  std::chrono::nanoseconds took{0};
  std::vector<std::string> rootEntries;
  std::vector<std::string> lockEntries;
  int launches = 0;
  bool lockHeldDuringTheLine = false;
};

// A board with the modem on COM2 (/dev/ttyS1) and a page request of 42;
// `arrange` scripts the modem and the world.
Checked check(const std::function<void(FakeSystem&)>& arrange) {
  // The working set-up is laid down first and `arrange` runs after it, so a case states just its
  // difference: it adds a file again under the same path to replace it, or removes one.
  FakeSystem system;
  system.setKeyboard(false);
  system.setStandardOutputIsConsole(false);
  system.setProgramDirectory("/usr/bin");
  system.addFile("/usr/bin/varnoke-command", "");
  system.addDirectory("/var/lock");
  system.addTerminal("/dev/ttyS1");
  system.addFile("/VARNOKE.CFG", "COM2\r\nPAGE.TXT\r\n555\r\n");
  system.addFile("/PAGE.TXT", "42\r\n");
  Checked checked;
  // The callback looks for the lock file while the line is being carried out, as the lock is gone
  // again by the time the check returns. Without a launch the flag stays false.
  launchInterpreterAsChild(system, 4200, [&] {
    checked.lockHeldDuringTheLine = system.exists("/var/lock/LCK..ttyS1");
  });
  arrange(system);
  // Read after `arrange`, so the comparison at the end holds the request as the case left it.
  // Where a case removed the file, both sides are empty, and a check that created one would fail.
  const std::optional<std::string> request = system.fileContents("/PAGE.TXT");
  checked.status = runSetUpCheck(system);
  checked.output = system.standardOutputBytes();
  // A port that received nothing and a port that does not exist both give an empty string here.
  checked.port = system.fileContents("/dev/ttyS1").value_or("");
  checked.took = system.monotonicNanos() - kStart;
  checked.rootEntries = system.listDirectory("/").value_or(std::vector<std::string>{});
  checked.lockEntries = system.listDirectory("/var/lock").value_or(std::vector<std::string>{});
  checked.launches = static_cast<int>(system.launches().size());
  EXPECT_EQ(system.openHandleCount(), 0);
  EXPECT_EQ(system.fileContents("/PAGE.TXT"), request) << "the request is left as it was";
  return checked;
}

// The line of one check as printed.
std::string lineOf(const Checked& checked, std::string_view check) {
  // The name has to stand at the start of a line, since words such as "port" also turn up inside
  // other lines. In "x\nmodem: ok\n" the search for "\nmodem: " finds 1, the step past the line
  // end makes it 2, and the 9 characters up to the next line end are "modem: ok".
  std::string prefix = std::string(check) + ": ";
  std::size_t at = checked.output.find("\n" + prefix);
  // The first line has no line end before it, so it is tested apart from the search.
  if (checked.output.starts_with(prefix)) at = 0; else if (at != std::string::npos) ++at;
  // A check that printed no line gives an empty string, which then fails the HasSubstr expectation
  // with the wanted words in the message.
  if (at == std::string::npos) return {};
  return checked.output.substr(at, checked.output.find('\n', at) - at);
}

TEST(SetUpCheck, AModemThatAnswersOkGetsOneAtLineUnderTheLockAndNothingElse) {
  Checked checked = check([](FakeSystem& system) {
    // The input begins with the command echoed back, as modems do by default, so the OK has to be
    // found behind the echo.
    system.deliverWatchedInputAt(kStart + kSecond / 2, "AT\r\r\nOK\r\n");
  });
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_EQ(checked.port, "AT\r\n");
  EXPECT_EQ(checked.launches, 1);
  EXPECT_TRUE(checked.lockHeldDuringTheLine);
  EXPECT_TRUE(checked.lockEntries.empty()) << "the lock file is removed at the end";
  EXPECT_EQ(checked.rootEntries.size(), 5u);  // VARNOKE.CFG, PAGE.TXT, usr, var, dev
  EXPECT_LT(checked.took, 3 * kSecond) << "it stops listening at the answer";
  EXPECT_THAT(lineOf(checked, "modem"), HasSubstr("ok: \"AT\" answered OK"));
  EXPECT_THAT(lineOf(checked, "settings file"),
              HasSubstr("ok: VARNOKE.CFG in /: port COM2, page request file PAGE.TXT, pager "
                        "number 555"));
  EXPECT_THAT(lineOf(checked, "page request file"), HasSubstr("the number to show is \"42\""));
  EXPECT_THAT(lineOf(checked, "lock directory"), HasSubstr("ok: /var/lock: writable"));
  EXPECT_THAT(checked.output, ::testing::EndsWith("A page could go out.\n"));
}

TEST(SetUpCheck, AModemThatSaysNothingFailsAfterThreeSeconds) {
  // Nothing is scripted, so the fake clock runs on to the check's own limit. The two bounds below
  // pin that limit to at least three seconds and less than four.
  Checked checked = check([](FakeSystem&) {});
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.port, "AT\r\n");
  EXPECT_GE(checked.took, 3 * kSecond);
  EXPECT_LT(checked.took, 4 * kSecond);
  EXPECT_THAT(lineOf(checked, "modem"), HasSubstr("FAIL: \"AT\" sent; no answer within 3 s"));
  EXPECT_THAT(lineOf(checked, "modem"), HasSubstr("fix: is the modem on"));
}

// One way for the port to be unusable, with the exact words that its line must hold, including the
// advice after "fix:" where the case gives it.
struct PortCase {
  const char* name;
  std::function<void(FakeSystem&)> arrange;
  const char* portLine;  // what the port line says
  bool atLineSent;
};

class SetUpCheckPort : public ::testing::TestWithParam<PortCase> {};

TEST_P(SetUpCheckPort, APortThatCannotBeUsedFailsBeforeAnyModemLine) {
  const PortCase& c = GetParam();
  Checked checked = check(c.arrange);
  EXPECT_EQ(checked.status, 1) << checked.output;
  EXPECT_THAT(lineOf(checked, "port"), HasSubstr(c.portLine)) << checked.output;
  EXPECT_EQ(checked.launches, c.atLineSent ? 1 : 0);
  // The refusal comes before anything is written: the modem's device has received no bytes, not
  // even a line end.
  EXPECT_EQ(checked.port, "");
  EXPECT_TRUE(checked.lockEntries.empty() || !c.atLineSent);
  // The same five entries as in a good run. Had COM5 been opened as an ordinary file name, a sixth
  // entry would stand in the root directory.
  EXPECT_EQ(checked.rootEntries.size(), 5u) << "no file is made";
}

INSTANTIATE_TEST_SUITE_P(
    Ports, SetUpCheckPort,
    ::testing::Values(
        PortCase{"Com5",
                 [](FakeSystem& s) { s.addFile("/VARNOKE.CFG", "COM5\r\nPAGE.TXT\r\n555\r\n"); },
                 "FAIL: COM5: not a device (a regular file would be made in /); fix: a port "
                 "is COM1-COM4, NUL or a device path such as /dev/ttyS1",
                 false},
        PortCase{"GoneDevice",
                 [](FakeSystem& s) {
                   // This device was never added to the fake system, while /dev/ttyS1 still
                   // exists, so the check must look at the port that the settings name.
                   s.addFile("/VARNOKE.CFG", "/dev/ttyUSB0\r\nPAGE.TXT\r\n555\r\n");
                 },
                 "FAIL: /dev/ttyUSB0: no such device (is the modem plugged in, is the port "
                 "right?); fix: plug the modem in, or name the port it is on",
                 false},
        PortCase{"PermissionDenied",
                 [](FakeSystem& s) {
                   // The group set here is the one that the advice has to name, so the message
                   // depends on the device's owner and not on a fixed text.
                   s.setUnreadable("/dev/ttyS1");
                   s.setGroup("/dev/ttyS1", "dialout");
                   s.setMode("/dev/ttyS1", 0660);
                 },
                 "FAIL: COM2 (/dev/ttyS1): permission denied; fix: the port belongs to group "
                 "dialout: adduser bbs dialout, then log in again",
                 false},
        PortCase{"LockFileOfALiveProcess",
                 [](FakeSystem& s) {
                   // The process has to exist for the lock file to count. The number in the file
                   // is padded to ten characters, the customary form of such lock files.
                   s.addProcess(777);
                   s.addFile("/var/lock/LCK..ttyS1", "       777\n");
                 },
                 "FAIL: COM2 (/dev/ttyS1): in use by process 777 (lock file "
                 "/var/lock/LCK..ttyS1)",
                 false},
        PortCase{"FlockOfAnotherProgram", [](FakeSystem& s) { s.holdDevice("/dev/ttyS1", 778); },
                 "FAIL: COM2 (/dev/ttyS1): locked by another program (process 778)", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetUpCheck, ARequestNotThereYetIsFineAndAStaleLockFileIsNoHolder) {
  Checked checked = check([](FakeSystem& system) {
    system.addFile("/PAGE.TXT", "7\r\n");
    // No process 99999 was added, in contrast to the case with process 777, so this lock file must
    // not stop the check.
    system.addFile("/var/lock/LCK..ttyS1", "     99999\n");  // its process is gone
    // Any answer within the limit shows that a modem is listening. ERROR therefore still gives
    // status 0, and the line quotes what was said.
    system.deliverWatchedInputAt(kStart + kSecond, "ERROR\r\n");
  });
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_THAT(lineOf(checked, "modem"), HasSubstr("ok: \"AT\" answered \"ERROR\" (not OK"));

  Checked noRequest = check([](FakeSystem& system) {
    system.removeFile("/PAGE.TXT");
    system.deliverWatchedInputAt(kStart + kSecond, "OK\r\n");
  });
  EXPECT_EQ(noRequest.status, 0) << noRequest.output;
  EXPECT_THAT(lineOf(noRequest, "page request file"), HasSubstr("ok: PAGE.TXT is not there yet"));
}

TEST(SetUpCheck, WithoutUsableSettingsNothingElseIsTried) {
  // Two ways to have no usable settings: no file at all, and a file of two lines, which is not a
  // whole group of three.
  for (const char* settings : {"", "COM2\r\nPAGE.TXT\r\n"}) {
    Checked checked = check([&](FakeSystem& system) {
      // `check` has already written good settings, so they are taken away before the case puts its
      // own in place.
      system.removeFile("/VARNOKE.CFG");
      if (*settings != '\0') system.addFile("/VARNOKE.CFG", settings);
    });
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.launches, 0);
    EXPECT_THAT(lineOf(checked, "settings file"), HasSubstr("FAIL: VARNOKE.CFG in /: "));
    // A check that could not be made still prints its line, as a failure, so the reader sees that
    // the modem was not tried.
    EXPECT_THAT(lineOf(checked, "modem"), HasSubstr("FAIL: not checked without the settings"));
  }
}

TEST(SetUpCheck, NamesAMissingInterpreterAndLinesTooLong) {
  Checked missing = check([](FakeSystem& system) {
    system.removeFile("/usr/bin/varnoke-command");
    // The modem would answer if asked; the run must fail because of the missing interpreter alone,
    // with no launch.
    system.deliverWatchedInputAt(kStart + kSecond, "OK\r\n");
  });
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.launches, 0);
  EXPECT_THAT(lineOf(missing, "interpreter"),
              HasSubstr("FAIL: /usr/bin/varnoke-command (beside varnoke): no such program"));

  Checked tooLong = check([](FakeSystem& system) {
    // Only the pager number is long, 110 digits, so the dial line is the one that has to be named.
    system.addFile("/VARNOKE.CFG", "COM2\r\nPAGE.TXT\r\n" + std::string(110, '5') + "\r\n");
    system.deliverWatchedInputAt(kStart + kSecond, "OK\r\n");
  });
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_THAT(lineOf(tooLong, "command lines"), HasSubstr("too long: dial"));
}

}  // namespace
}  // namespace varnoke
