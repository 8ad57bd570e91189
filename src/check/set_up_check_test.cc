// The set-up check on the in-memory system, with the program's own
// interpreter carrying out each line in place of a launch: what each check
// says and its fix, which line reaches the port, that the whole check is
// bounded, and that nothing is left changed behind it.
#include "check/set_up_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "paging/interpreter_child.h"
#include "services/system/fake_system.h"

namespace varnoke::check {
namespace {

using namespace std::chrono_literals;

using ::testing::HasSubstr;
using ::testing::Not;

// Input times and elapsed time are both counted from this reading of the fake system's clock, so
// the tests speak of durations and not of absolute times.
constexpr std::chrono::nanoseconds kStart = FakeSystem::kClockStart;
constexpr std::chrono::nanoseconds kSecond = 1s;

// Plain copies of what one run left behind, because the FakeSystem they come from ends with
// check(). A status of -1 is neither of the two codes the check returns, so a value that was not
// set fails every comparison.
struct Checked {
  int status = -1;
  std::string output;
  std::string port;  // what the modem's port received
  std::chrono::nanoseconds took{0};
  int launches = 0;
  // Stays false when no line was carried out, so it can only be true if the lock file was seen
  // from inside a launch.
  bool lockHeldDuringTheLine = false;
};

// A board in / with the modem on COM2 (/dev/ttyS1) and a page request of
// 42; `arrange` scripts the modem and the world. Whatever it arranged, the
// check leaves every entry of /, /var/lock and /board as it found it.
Checked check(const std::function<void(FakeSystem&)>& arrange) {
  FakeSystem system;
  system.setKeyboard(false);
  system.setStandardOutputIsConsole(false);
  system.setProgramDirectory("/usr/bin");
  // Only its presence counts here: the line is carried out by the launcher installed below, and a
  // set-up without this file launches nothing.
  system.addFile("/usr/bin/varnoke-command", "");
  system.addDirectory("/var/lock");
  system.addTerminal("/dev/ttyS1");
  // The three lines are the port, the page request file and the pager number. A case that needs
  // other settings writes this file again under the same path.
  system.addFile("/VARNOKE.CFG", "COM2\r\nPAGE.TXT\r\n555\r\n");
  system.addFile("/PAGE.TXT", "42\r\n");
  Checked checked;
  // The callback looks for the lock file at the moment a line is carried out. By the time
  // runSetUpCheck returns the lock has been let go, so looking afterwards would not show whether
  // it had been held.
  launchInterpreterAsChild(system, 4200, [&] {
    checked.lockHeldDuringTheLine = system.exists("/var/lock/LCK..ttyS1");
  });
  // The place of this call matters. It comes after the defaults and the launcher, so a case can
  // replace either, and before the entries are listed, so what a case adds counts as the state to
  // be kept.
  arrange(system);
  // Turns a directory into one "name=contents" string per entry, for comparing before with after.
  // A stale lock gives "LCK..ttyS1=     99999\n"; an entry without contents to show gives
  // "name=-", and a directory that cannot be listed counts as empty.
  auto entries = [&](const char* directory) {
    std::vector<std::string> names = system.listDirectory(directory).value_or(std::vector<std::string>{});
    std::vector<std::string> contents;
    for (const std::string& name : names) {
      contents.push_back(name + "=" +
                         system.fileContents(std::string(directory) + "/" + name).value_or("-"));
    }
    return contents;
  };
  const auto root = entries("/"), locks = entries("/var/lock");
  checked.status = runSetUpCheck(system);
  checked.output = system.standardOutputBytes();
  // This is COM2's node whatever port the settings name. An empty string means that nothing was
  // written to it, or that it has no contents to give.
  checked.port = system.fileContents("/dev/ttyS1").value_or("");
  // Read straight after the run, on the fake system's clock, so it covers the check alone.
  checked.took = system.monotonicNanos() - kStart;
  checked.launches = static_cast<int>(system.launches().size());
  // These expectations sit in the helper so that they hold for every case of every test. They are
  // EXPECTs, so a failure here still lets the caller compare the report itself.
  EXPECT_EQ(system.openHandleCount(), 0);
  EXPECT_EQ(entries("/"), root) << "the board's directory is left as it was";
  EXPECT_EQ(entries("/var/lock"), locks) << "the lock directory is left as it was";
  // The outer bound for any set-up at all; tests that know which wait applies set a tighter one.
  EXPECT_LT(checked.took, 10 * kSecond) << checked.output;
  return checked;
}

// The line of one check as printed; empty when there is none.
std::string lineOf(const Checked& checked, std::string_view check) {
  // The colon and space keep one name from matching a longer one: "port: " does not match the line
  // that starts "port holders: ".
  const std::string prefix = std::string(check) + ": ";
  for (std::size_t at = 0; at < checked.output.size();) {
    std::size_t end = checked.output.find('\n', at);
    // On a last line without a newline, end is npos; the count is then larger than what is left,
    // and substr stops at the end of the text.
    std::string line = checked.output.substr(at, end - at);
    if (line.starts_with(prefix)) return line;
    // Must come before the step below: npos + 1 wraps round to 0, and the search would start again
    // from the top without end.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // An empty result makes a HasSubstr on the line fail, and it is also how a test shows that a
  // check printed no line.
  return {};
}

// Half a second after the clock's start lies well inside the 3 s the check listens, so a run that
// stops at the answer can be told from one that waits to the end.
void modemSays(FakeSystem& system, std::string_view answer) {
  system.deliverWatchedInputAt(kStart + kSecond / 2, answer);
}

// The answer begins with the modem's echo, "AT\r", followed by "\r\nOK\r\n". The report has to say
// that it answered OK, without taking the echoed line for part of the answer.
TEST(SetUpCheck, ASoundSetUpGetsOneAtLineUnderTheLockAndEveryLineOk) {
  Checked checked = check([](FakeSystem& s) { modemSays(s, "AT\r\r\nOK\r\n"); });
  EXPECT_EQ(checked.status, 0) << checked.output;
  // Compared whole, so a second AT, a hang-up or a dial line would fail it just as a missing line
  // would.
  EXPECT_EQ(checked.port, "AT\r\n");
  // The one launch serves two checks: the AT line that goes to the modem also shows that the
  // interpreter carries a line out and ends.
  EXPECT_EQ(checked.launches, 1);
  EXPECT_TRUE(checked.lockHeldDuringTheLine);
  EXPECT_LT(checked.took, 3 * kSecond) << "it stops listening at the answer";
  const std::vector<std::string> order = {"settings file", "page request file", "command lines",
                                          "interpreter",   "port",              "port holders",
                                          "lock directory", "modem",            "system log"};
  std::size_t at = 0;
  // Each search starts where the previous name was found, so the lines must come in this order and
  // not merely be present.
  for (const std::string& name : order) {
    std::size_t line = checked.output.find(name + ": ok: ", at);
    EXPECT_NE(line, std::string::npos) << name << " in\n" << checked.output;
    // When a name is missing the position stays where it was. Taking npos instead would make every
    // later name fail too and hide which line was at fault.
    at = line == std::string::npos ? at : line;
  }
  EXPECT_THAT(lineOf(checked, "modem"), HasSubstr("\"AT\" sent; it answered OK"));
  EXPECT_THAT(lineOf(checked, "page request file"),
              HasSubstr("the number to show is \"42\"; this user may delete it"));
  EXPECT_THAT(lineOf(checked, "lock directory"),
              HasSubstr("LCK..ttyS1 was taken while the modem was spoken to, and removed"));
  EXPECT_THAT(checked.output, ::testing::EndsWith("A page could go out.\n"));
}

// Only an OK (or 0) line, whatever came with it, is a modem ready to page.
TEST(SetUpCheck, TheModemMustAnswerOkWithinThreeSeconds) {
  // Each case changes only what the modem sends back. The garbage case also fixes how control
  // bytes are shown: the escape byte is printed as the four characters \x1b, so the report does
  // not send it raw to the operator's terminal.
  const struct {
    const char* name;
    std::string answer;  // empty: silence
    int status;
    const char* modemLine;
  } cases[] = {
      {"a call coming in as well", "\r\nRING\r\n\r\nOK\r\n", 0, "ok: \"AT\" sent; it answered RING, OK"},
      {"numeric", "0\r", 0, "ok: \"AT\" sent; it answered 0"},
      {"ERROR", "\r\nERROR\r\n", 1,
       "FAIL: \"AT\" sent; it answered ERROR, and no OK within 3 s; fix: the modem is there but "
       "not ready"},
      {"BUSY", "\r\nBUSY\r\n", 1, "FAIL: \"AT\" sent; it answered BUSY, and no OK within 3 s"},
      {"RING alone", "\r\nRING\r\n", 1, "FAIL: \"AT\" sent; it answered RING, and no OK"},
      {"garbage", "\x1b[2J\a\x9b", 1,
       "FAIL: \"AT\" sent; \"\\x1b[2J\\x07\\x9b\" came back, and no OK within 3 s; fix: the "
       "line's speed or framing"},
      {"an endless stream", std::string(200000, 'U'), 1, "came back and more ("},
      {"silence", "", 1,
       "FAIL: \"AT\" sent; nothing came back, and no OK within 3 s; fix: is the modem on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checked checked = check([&](FakeSystem& s) {
      // Silence means that no input is scheduled at all, which is not the same as scheduling an
      // empty one.
      if (!c.answer.empty()) modemSays(s, c.answer);
    });
    EXPECT_EQ(checked.status, c.status) << checked.output;
    EXPECT_THAT(lineOf(checked, "modem"), HasSubstr(c.modemLine));
    // Holds for the failing cases too: a modem that does not say OK is not asked a second time.
    EXPECT_EQ(checked.port, "AT\r\n");
    // The 3 s of listening plus one second for everything else. The endless stream, 200000 bytes
    // long, has to keep to it as well.
    EXPECT_LE(checked.took, 4 * kSecond);
  }
}

TEST(SetUpCheck, AnInterpreterThatNeverEndsIsEndedByItsBoundAndNoAnswerWaited) {
  Checked checked = check([](FakeSystem& s) {
    // COMSPEC takes the place of the interpreter beside the program, and the report says which of
    // the two was used.
    s.setEnvironment({"COMSPEC=/bin/hang"});
    // The named program has to exist, or the check would stop at "no such program" and never reach
    // the bound on its run.
    s.addFile("/bin/hang", "");
    // Replaces the launcher that check() installed. The start itself succeeds, but the launch is
    // left running, so only the check's own bound can end it. Capturing s by reference is sound
    // because the system outlives the run inside check().
    s.setLauncher([&s](const LaunchRequest&, const auto&) {
      s.keepLaunchRunning();
      return LaunchOutcome::kRan;
    });
  });
  EXPECT_EQ(checked.status, 1);
  EXPECT_THAT(lineOf(checked, "interpreter"),
              HasSubstr("FAIL: /bin/hang (named by COMSPEC): did not end within 5 s of its start "
                        "and was ended"));
  EXPECT_THAT(lineOf(checked, "modem"), HasSubstr("FAIL: \"AT\" not sent"));
  // Shows that the modem was not listened to: 5 s for the interpreter plus 3 s for an answer would
  // make 8 s, which is over this limit.
  EXPECT_LT(checked.took, 7 * kSecond);
}

// Who has the port is named, the way fuser shows it; who this user may not
// look into is said not to be examined, never not to hold it.
TEST(SetUpCheck, EveryHolderOfThePortIsNamed) {
  const struct {
    const char* name;
    std::function<void(FakeSystem&)> arrange;
    int status;
    const char* holdersLine;
  } cases[] = {
      {"a reader without a lock",
       [](FakeSystem& s) {
         s.setProcessName(1234, "cat");
         // The list holds the processes known to have the node open; the number after it counts
         // those that could not be looked into. Here that is one and none.
         s.setProcessesWithOpen("/dev/ttyS1", NodeUsers{{1234}, 0});
       },
       1,
       "FAIL: /dev/ttyS1: in use by cat (process 1234) (open without a lock); fix: end that "
       "program (kill 1234)"},
      {"a lock file of a program that runs",
       [](FakeSystem& s) {
         // Without this the process in the lock file would not be running, and the lock would be a
         // stale one, which is a warning and not a failure.
         s.addProcess(777);
         s.setProcessName(777, "minicom");
         s.addFile("/var/lock/LCK..ttyS1", "       777\n");
       },
       1, "FAIL: /dev/ttyS1: in use by minicom (process 777) (its lock file /var/lock/LCK..ttyS1)"},
      {"an flock", [](FakeSystem& s) { s.holdDevice("/dev/ttyS1", 778); }, 1,
       "in use by process 778 (an flock on the device)"},
      {"processes of other users",
       [](FakeSystem& s) {
         // No known holder, but 12 processes that could not be examined. That is reported and
         // still passes, since failing on it would fail an ordinary user's check on a sound port.
         s.setProcessesWithOpen("/dev/ttyS1", NodeUsers{{}, 12});
         modemSays(s, "OK\r\n");
       },
       0,
       "ok: /dev/ttyS1: no lock file, no flock, and no process this user may look into has it "
       "open; 12 processes of other users were not examined (root's check sees them)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checked checked = check(c.arrange);
    EXPECT_EQ(checked.status, c.status) << checked.output;
    EXPECT_THAT(lineOf(checked, "port holders"), HasSubstr(c.holdersLine));
    // Apart from the last case the port has a holder, so not even the AT line may be written: it
    // would land in the middle of the holder's traffic.
    EXPECT_EQ(checked.port, c.status == 0 ? "AT\r\n" : "") << "no line cut into a holder's use";
    if (c.status != 0) {
      EXPECT_LT(checked.took, kSecond) << "a holder is not waited for";
    }
  }
}

// What stands in the lock directory is said as it is, and left there.
TEST(SetUpCheck, LockEntriesAreSaidAsTheyAreAndNeverRemoved) {
  // Only the entry that is a directory gives exit status 1. The others are warnings, and the AT
  // line still goes out, because a run gets past them.
  const struct {
    const char* name;
    std::function<void(FakeSystem&)> arrange;
    int status;
    const char* lockLine;
    bool atLineSent;
  } cases[] = {
      {"stale", [](FakeSystem& s) { s.addFile("/var/lock/LCK..ttyS1", "     99999\n"); }, 0,
       "warn: /var/lock: writable; LCK..ttyS1 is a stale lock of process 99999", true},
      {"a zombie's",
       [](FakeSystem& s) {
         // A zombie still has its process number, but it can no longer hold a port, so its lock
         // has to be treated like that of a process that has gone.
         s.addZombie(555);
         s.addFile("/var/lock/LCK..ttyS1", "       555\n");
       },
       0, "(a zombie): a run removes it", true},
      {"another user's, stale",
       [](FakeSystem& s) {
         s.addFile("/var/lock/LCK..ttyS1", "     99999\n");
         s.setOwner("/var/lock/LCK..ttyS1", "uucp");
         // In a sticky directory (01777) an entry can be removed by its owner or by the
         // directory's owner. Both are therefore set to someone else; if either were this user,
         // the stale lock would be removable and the advice different.
         s.setOwner("/var/lock", "root");
         s.setMode("/var/lock", 01777);
       },
       0,
       "it belongs to uucp and this user may not remove it: a run passes it over and keeps the "
       "port by its flock alone; fix: remove it as uucp or root: rm /var/lock/LCK..ttyS1",
       true},
      {"a directory", [](FakeSystem& s) { s.addDirectory("/var/lock/LCK..ttyS1"); }, 1,
       "FAIL: /var/lock: writable; LCK..ttyS1 is a directory, which no dial-out program makes: "
       "every run ends with error 70; fix: remove it: rm -r /var/lock/LCK..ttyS1",
       false},
      {"a directory that cannot be written",
       [](FakeSystem& s) { s.setReadOnly("/var/lock"); }, 0,
       "warn: /var/lock: not writable for this user", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checked checked = check([&](FakeSystem& s) {
      c.arrange(s);
      // The modem answers OK in every case, so a status other than 0 can only come from the lock
      // directory.
      modemSays(s, "OK\r\n");
    });
    EXPECT_EQ(checked.status, c.status) << checked.output;
    EXPECT_THAT(lineOf(checked, "lock directory"), HasSubstr(c.lockLine));
    EXPECT_EQ(checked.port, c.atLineSent ? "AT\r\n" : "");
  }
}

// Each case breaks the port in one way, and the fix has to suit that way: the advice for a wrong
// name would not help with a missing permission.
TEST(SetUpCheck, APortThatCannotBeUsedGetsTheRightFixAndNoLine) {
  const struct {
    const char* name;
    std::function<void(FakeSystem&)> arrange;
    const char* portLine;
  } cases[] = {
      {"COM5", [](FakeSystem& s) { s.addFile("/VARNOKE.CFG", "COM5\r\nPAGE.TXT\r\n555\r\n"); },
       "FAIL: COM5: not a device (a regular file would be made in /); fix: name the modem's port"},
      {"a device that has gone",
       [](FakeSystem& s) { s.addFile("/VARNOKE.CFG", "/dev/ttyUSB0\r\nPAGE.TXT\r\n555\r\n"); },
       "FAIL: /dev/ttyUSB0: no such device (is the modem plugged in, is the port right?); fix: "
       "plug the modem in"},
      {"a group that may use it",
       [](FakeSystem& s) {
         s.setUnreadable("/dev/ttyS1");
         // Group and mode together decide the advice. With 0660 and a group other than root,
         // joining the group is enough; in the next case, 0600 with group root, no group has
         // access and the node itself has to change.
         s.setGroup("/dev/ttyS1", "dialout");
         s.setMode("/dev/ttyS1", 0660);
       },
       "FAIL: COM2 (/dev/ttyS1): permission denied: this user may not open it for reading and "
       "writing; fix: the port belongs to group dialout: adduser bbs dialout, then log in again"},
      {"only root may open it",
       [](FakeSystem& s) {
         s.setUnreadable("/dev/ttyS1");
         s.setOwner("/dev/ttyS1", "root");
         s.setGroup("/dev/ttyS1", "root");
         s.setMode("/dev/ttyS1", 0600);
       },
       "fix: no group may use it (mode 0600, owner root, group root): give it group dialout, as "
       "root: chgrp dialout /dev/ttyS1 && chmod 660 /dev/ttyS1, and for good a udev rule"},
      {"readable but not writable",
       [](FakeSystem& s) {
         // Opening for reading alone would succeed here. A page needs to write as well, so half
         // the access must be reported as a refusal.
         s.setReadOnly("/dev/ttyS1");
         s.setMode("/dev/ttyS1", 0644);
       },
       "FAIL: COM2 (/dev/ttyS1): permission denied: this user may not open it for reading and "
       "writing"},
      {"the speed beside the port",
       [](FakeSystem& s) { s.addFile("/VARNOKE.CFG", "COM2 115200\r\nPAGE.TXT\r\n555\r\n"); },
       "FAIL: 'COM2 115200' is not one name; the line speed is the port's own setting: stty -F "
       "/dev/ttyS1 115200; fix: write the port alone"},
      {"a dial command beside the port",
       [](FakeSystem& s) { s.addFile("/VARNOKE.CFG", "COM2 DT5551234\r\nPAGE.TXT\r\n555\r\n"); },
       "every modem line would carry 'DT5551234' to the modem"},
      {"a port too long for its own line",
       [](FakeSystem& s) {
         // A name of 30000 letters cannot fit on a command line, and the fix must say so and not
         // ask whether such a device exists.
         s.addFile("/VARNOKE.CFG", "/dev/" + std::string(30000, 'a') + "\r\nPAGE.TXT\r\n555\r\n");
       },
       "; fix: shorten the port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checked checked = check(c.arrange);
    EXPECT_EQ(checked.status, 1) << checked.output;
    EXPECT_THAT(lineOf(checked, "port"), HasSubstr(c.portLine));
    // Checked in every case: where the node belongs to group root, adding the board's user to that
    // group must never be the advice.
    EXPECT_THAT(lineOf(checked, "port"), Not(HasSubstr("adduser bbs root")));
    EXPECT_EQ(checked.port, "") << "no AT line";
    EXPECT_THAT(lineOf(checked, "modem"), HasSubstr("FAIL: no \"AT\" line sent; fix: mend the port first"));
    // With the port unusable there is no AT line to try the interpreter with, yet it still gets
    // its own verdict, so the operator learns of both faults in one run.
    EXPECT_THAT(lineOf(checked, "interpreter"), HasSubstr("ok: ")) << "still tried on its own";
  }
}

TEST(SetUpCheck, ThePlacesARunNeedsThatAreNotAModem) {
  const struct {
    const char* name;
    std::string settings;
    const char* portLine;
    const char* modemLine;
  } cases[] = {
      {"NUL", "NUL\r\nPAGE.TXT\r\n555\r\n", "ok: NUL: the null device",
       "ok: \"AT\" went to NUL: a try without a modem"},
      {"CON", "CON\r\nPAGE.TXT\r\n555\r\n",
       "ok: CON: the console: the modem lines would be written on the screen, not to a modem",
       "ok: \"AT\" went to the console"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No answer is scripted, because nothing can come back from these two places, and the check
    // must pass without an OK.
    Checked checked = check([&](FakeSystem& s) { s.addFile("/VARNOKE.CFG", c.settings); });
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_THAT(lineOf(checked, "port"), HasSubstr(c.portLine));
    EXPECT_THAT(lineOf(checked, "modem"), HasSubstr(c.modemLine));
    // Neither place is a device that another program could hold, so the report leaves the line out
    // altogether.
    EXPECT_EQ(lineOf(checked, "port holders"), "");
  }
}

// A request that DEL cannot remove would be paged by every run.
TEST(SetUpCheck, ThePageRequestMustBeDeletableByThisUser) {
  const struct {
    const char* name;
    std::function<void(FakeSystem&)> arrange;
    int status;
    const char* requestLine;
  } cases[] = {
      {"a board directory this user may not change",
       [](FakeSystem& s) {
         // Deleting a file needs write permission on its directory, not on the file, so it is /
         // that is closed here while PAGE.TXT itself is left alone.
         s.setReadOnly("/");
         s.setOwner("/", "root");
         s.setGroup("/", "root");
       },
       1,
       "FAIL: PAGE.TXT is there; the number to show is \"42\"; but this user (bbs) may not "
       "change / (mode 0755, owner root, group root), so DEL cannot remove a request and every "
       "run pages it again; fix: as root: chown bbs /"},
      {"sticky, and the request another user's",
       [](FakeSystem& s) {
         s.setOwner("/", "root");
         s.setMode("/", 01777);
         // Mode 01777 lets everyone create files in /, but a file can be removed only by its owner
         // or the directory's owner. With both set to others, the request can be read but not
         // deleted.
         s.setOwner("/PAGE.TXT", "board");
       },
       1, "/ is sticky and the request belongs to board: only its owner"},
      {"not there yet", [](FakeSystem& s) { s.removeFile("/PAGE.TXT"); }, 0,
       "ok: PAGE.TXT is not there yet: the board writes it for a page; this user may delete it"},
      {"two words", [](FakeSystem& s) { s.addFile("/VARNOKE.CFG", "COM2\r\npage req.txt\r\n555\r\n"); },
       1, "FAIL: page request file 'page req.txt': not one name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checked checked = check([&](FakeSystem& s) {
      c.arrange(s);
      // With a modem that answers, the status depends on the request file alone.
      modemSays(s, "OK\r\n");
    });
    EXPECT_EQ(checked.status, c.status) << checked.output;
    EXPECT_THAT(lineOf(checked, "page request file"), HasSubstr(c.requestLine));
  }
}

TEST(SetUpCheck, WithoutASettingsFileOneFailAndWhatNeedsNoSettings) {
  Checked checked = check([](FakeSystem& s) { s.removeFile("/VARNOKE.CFG"); });
  EXPECT_EQ(checked.status, 1);
  // The report is compared whole to show what is absent as well: without settings there are no
  // lines for the request, the command lines, the port, its holders or the modem, while the three
  // checks that need no settings still run.
  EXPECT_EQ(checked.output,
            "settings file: FAIL: VARNOKE.CFG in /: not there; fix: write it in the board's "
            "directory, three lines (the port, the page request file, the pager number): printf "
            "'COM2\\nPAGE.TXT\\n5550100\\n' > VARNOKE.CFG; or start varnoke with -C and the "
            "board's directory\n"
            "interpreter: ok: /usr/bin/varnoke-command (beside varnoke): carries a line out and "
            "ends\n"
            "lock directory: ok: /var/lock: writable\n"
            "system log: ok: a log daemon takes the run's record (/dev/log)\n"
            "No page could go out: see the FAIL lines.\n");
  EXPECT_EQ(checked.port, "");
}

TEST(SetUpCheck, NoSystemLogIsAWarningAndAReportThatCannotBeWrittenIsExit1) {
  Checked noLog = check([](FakeSystem& s) {
    s.setSystemLogAbsent(true);
    modemSays(s, "OK\r\n");
  });
  // A warning does not change the exit status: the run's record has somewhere else to go.
  EXPECT_EQ(noLog.status, 0) << noLog.output;
  EXPECT_THAT(lineOf(noLog, "system log"),
              HasSubstr("warn: nothing takes the run's record (no syslog daemon, no /dev/log): a "
                        "run writes it on its standard error instead"));

  // The set-up itself is sound in this run; only writing the report fails, and that alone has to
  // turn the status into 1.
  Checked full = check([](FakeSystem& s) {
    s.setStandardOutputFull(true);
    modemSays(s, "OK\r\n");
  });
  EXPECT_EQ(full.status, 1) << "the operator never read that a page could go out";
}

TEST(SetUpCheck, AMissingInterpreterAndLinesTooLong) {
  Checked missing = check([](FakeSystem& s) { s.removeFile("/usr/bin/varnoke-command"); });
  EXPECT_EQ(missing.status, 1);
  // The missing program is noticed before any launch is tried.
  EXPECT_EQ(missing.launches, 0);
  EXPECT_THAT(lineOf(missing, "interpreter"),
              HasSubstr("FAIL: /usr/bin/varnoke-command (beside varnoke): no such program"));
  EXPECT_THAT(lineOf(missing, "modem"), HasSubstr("mend the interpreter first"));

  Checked tooLong = check([](FakeSystem& s) {
    // The 110 digits take the dial line over the limit, while the 555 of the other tests fits. The
    // modem answers, so the failure comes from the length.
    s.addFile("/VARNOKE.CFG", "COM2\r\nPAGE.TXT\r\n" + std::string(110, '5') + "\r\n");
    modemSays(s, "OK\r\n");
  });
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_THAT(lineOf(tooLong, "command lines"), HasSubstr("too long: dial"));
}

}  // namespace
}  // namespace varnoke::check
