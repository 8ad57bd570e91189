/*
 * Checks the scripted host itself: its clock, keys, terminal modes, files, devices and launches.
 * Events are scripted at absolute times counted from kStart, and a wait or sleep moves the fake
 * clock to the moment that ends it, so the tests can compare exact times. Most checks therefore
 * come in pairs, the outcome of a call and the clock after it. Every test builds its own
 * FakeSystem, because the clock, the queued keys and pending events carry over from one call to
 * the next.
 */
#include "services/system/fake_system.h"

#include <chrono>
#include <gtest/gtest.h>

#include <csignal>

namespace varnoke {
namespace {

using namespace std::chrono_literals;

// Held in nanoseconds so that fractions stay exact in integer arithmetic: kSecond / 10 is
// 100,000,000 ns, whereas a tenth of a count of whole seconds would be 0.
constexpr std::chrono::nanoseconds kSecond = 1s;
constexpr std::chrono::nanoseconds kStart = FakeSystem::kClockStart;

// Opens a serial port and watches it.
FileHandle watchPort(FakeSystem& system) {
  // The device has to exist before it is opened, and the handle has to be open to be watched. It
  // is left open for the caller, since closing it ends the watch.
  system.addDevice("/dev/ttyS1");
  FileHandle port = system.openForReading("/dev/ttyS1").handle;
  system.watchInput(port);
  return port;
}

TEST(FakeSystemWait, KeysTypedBeforeTheWaitDoNotEndItAndNoKeyIsRead) {
  FakeSystem system;
  system.typeKeys("ab");
  // The two bytes already queued are the baseline, so the wait passes over them and ends only when
  // "c" makes three, two seconds in. All three are still unread afterwards.
  int baseline = system.queuedKeyBytes();
  system.typeKeysAt(kStart + 2 * kSecond, "c");

  EXPECT_EQ(system.waitForKey(baseline, kStart + 5 * kSecond), WaitOutcome::kKey);
  EXPECT_EQ(system.monotonicNanos(), kStart + 2 * kSecond) << "woke at the key's time";
  EXPECT_EQ(system.unreadKeys(), "abc");
  EXPECT_EQ(system.queuedKeyBytes(), 3);
}

// Each row scripts a fresh system, waits with a baseline of 0 and states both how the wait ends
// and what the clock shows then. A row without a deadline is an untimed wait; when nothing
// scripted could end it, it reports kKeyboardGone at once instead of hanging.
TEST(FakeSystemWait, EachEndOfAWaitAtItsTime) {
  struct Case {
    const char* name;
    // A plain function pointer, so the rows' lambdas cannot capture. They reach the system through
    // the parameter and use the constants of the namespace.
    void (*script)(FakeSystem&);
    std::optional<std::chrono::nanoseconds> deadline;
    WaitOutcome outcome;
    std::chrono::nanoseconds endsAt;
  };
  // The rows around the deadline fix the tie: with a deadline at 3 s, a key due at 3 s still
  // counts as a key, while one due at 4 s leaves kDeadline.
  const Case cases[] = {
      {"deadline", [](FakeSystem&) {}, kStart + 3 * kSecond, WaitOutcome::kDeadline,
       kStart + 3 * kSecond},
      {"key after the deadline",
       [](FakeSystem& s) { s.typeKeysAt(kStart + 4 * kSecond, "x"); },
       kStart + 3 * kSecond, WaitOutcome::kDeadline, kStart + 3 * kSecond},
      {"key at the deadline", [](FakeSystem& s) { s.typeKeysAt(kStart + 3 * kSecond, "x"); },
       kStart + 3 * kSecond, WaitOutcome::kKey, kStart + 3 * kSecond},
      {"untimed, nothing scripted", [](FakeSystem&) {}, std::nullopt,
       WaitOutcome::kKeyboardGone, kStart},
      {"hang-up", [](FakeSystem& s) { s.hangUpTerminalAt(kStart + kSecond); },
       std::nullopt, WaitOutcome::kKeyboardGone, kStart + kSecond},
      {"termination before the key",
       [](FakeSystem& s) {
         // The key is scripted first but is due later, so this shows that events are taken by
         // their time and not in the order they were scripted.
         s.typeKeysAt(kStart + 2 * kSecond, "x");
         s.requestTerminationAt(kStart + kSecond, SIGTERM);
       },
       kStart + 3 * kSecond, WaitOutcome::kTerminationRequest, kStart + kSecond},
      {"no keyboard, timed",
       [](FakeSystem& s) {
         // With the keyboard off, the key due at 1 s does not end the wait, which runs to its
         // deadline at 3 s. The untimed row below has no deadline to run to and ends at kStart.
         s.setKeyboard(false);
         s.typeKeysAt(kStart + kSecond, "x");
       },
       kStart + 3 * kSecond, WaitOutcome::kDeadline, kStart + 3 * kSecond},
      {"no keyboard, untimed", [](FakeSystem& s) { s.setKeyboard(false); }, std::nullopt,
       WaitOutcome::kKeyboardGone, kStart},
      {"deadline already past", [](FakeSystem&) {}, kStart - kSecond,
       WaitOutcome::kDeadline, kStart},
      {"watched input",
       [](FakeSystem& s) {
         // The returned handle is not needed here; the port stays open, and so watched, while the
         // wait runs.
         watchPort(s);
         s.deliverWatchedInputAt(kStart + 2 * kSecond, "BUSY\r\n");
       },
       kStart + 3 * kSecond, WaitOutcome::kWatchedInput, kStart + 2 * kSecond},
      {"watched input, no keyboard",
       [](FakeSystem& s) {
         s.setKeyboard(false);
         watchPort(s);
         s.deliverWatchedInputAt(kStart + 2 * kSecond, "BUSY\r\n");
       },
       kStart + 3 * kSecond, WaitOutcome::kWatchedInput, kStart + 2 * kSecond},
      {"input of a device nobody watches",
       [](FakeSystem& s) { s.deliverWatchedInputAt(kStart + 2 * kSecond, "BUSY\r\n"); },
       kStart + 3 * kSecond, WaitOutcome::kDeadline, kStart + 3 * kSecond},
      {"resize", [](FakeSystem& s) { s.resizeDisplay(30, 100); }, kStart + 3 * kSecond,
       WaitOutcome::kRedraw, kStart},
      {"stopped and continued", [](FakeSystem& s) { s.stopAndContinueAt(kStart + kSecond); },
       kStart + 3 * kSecond, WaitOutcome::kRedraw, kStart + kSecond},
      {"continued in the background",
       [](FakeSystem& s) {
         // A process in the background does not own the screen, so being continued asks for no
         // redraw and the wait runs on to its deadline.
         s.setOwnsTerminal(false);
         s.stopAndContinueAt(kStart + kSecond);
       },
       kStart + 3 * kSecond, WaitOutcome::kDeadline, kStart + 3 * kSecond},
  };
  for (const Case& c : cases) {
    // A new system for each row, so that the clock starts at kStart again and no event is left
    // over from the row before.
    FakeSystem system;
    c.script(system);
    EXPECT_EQ(system.waitForKey(0, c.deadline), c.outcome) << c.name;
    EXPECT_EQ(system.monotonicNanos(), c.endsAt) << c.name;
  }
}

TEST(FakeSystemWait, WatchedInputIsKeptByTheOtherWaitsAndBounded) {
  FakeSystem system;
  FileHandle port = watchPort(system);
  // Due at 1 s, in the middle of a sleep until 2 s. The sleep neither ends early nor loses the
  // bytes, which takeWatchedInput hands out further down.
  system.deliverWatchedInputAt(kStart + kSecond, "NO DIALTONE\r\n");
  system.sleepUntil(kStart + 2 * kSecond);
  EXPECT_EQ(system.monotonicNanos(), kStart + 2 * kSecond) << "the sleep went on";
  system.typeKeysAt(kStart + 4 * kSecond, "k");
  // Scripted after the key but due a second before it, so it arrives while readOneKey is waiting.
  system.deliverWatchedInputAt(kStart + 3 * kSecond, "RING\r\n");
  EXPECT_TRUE(system.readOneKey()) << "watched input does not end the key wait";
  EXPECT_EQ(system.monotonicNanos(), kStart + 4 * kSecond);
  EXPECT_EQ(system.takeWatchedInput(), "NO DIALTONE\r\nRING\r\n");
  EXPECT_EQ(system.takeWatchedInput(), "");

  // A hundred bytes too many, with a mark on the last one. The expected substr(100) is exactly the
  // capacity long and ends in 'E'; dropping the newest bytes instead would lose the mark.
  std::string flood(kWatchedInputCapacity + 100, 'n');
  flood.back() = 'E';
  system.deliverWatchedInputAt(kStart + 5 * kSecond, flood);
  EXPECT_EQ(system.waitForKey(1, kStart + 6 * kSecond), WaitOutcome::kWatchedInput);
  // The flood has not been taken yet, but its arrival was already reported by the first wait, so
  // this one runs to its deadline at 6 s.
  EXPECT_EQ(system.waitForKey(1, kStart + 6 * kSecond), WaitOutcome::kDeadline) << "once";
  EXPECT_EQ(system.takeWatchedInput(), flood.substr(100)) << "the oldest are dropped";

  system.close(port);
  system.deliverWatchedInputAt(kStart + 7 * kSecond, "OK\r\n");
  EXPECT_EQ(system.waitForKey(1, kStart + 8 * kSecond), WaitOutcome::kDeadline)
      << "a closed handle is no longer watched";
}

TEST(FakeSystemTerminal, AStopPutsTheModesBackAndTheBackgroundIsLeftAlone) {
  FakeSystem system;
  system.enterRawMode();
  // The stop itself puts the modes back, which makes the one restore counted below, and the
  // continue enters raw mode again before the wait reports kRedraw.
  system.stopAndContinueAt(kStart + kSecond);
  EXPECT_EQ(system.waitForKey(0, kStart + 2 * kSecond), WaitOutcome::kRedraw);
  EXPECT_EQ(system.restoreCount(), 1) << "put back for the stop";
  EXPECT_TRUE(system.rawMode()) << "and raw again after it";

  system.typeKeys("typed");
  system.setOwnsTerminal(false);
  system.discardTypedKeys();
  system.restoreTerminalModes();
  EXPECT_EQ(system.unreadKeys(), "typed") << "the foreground job's keys are left alone";
  EXPECT_EQ(system.restoreCount(), 1) << "no restore from the background";
  // The same discard now empties the queue, so it was the missing ownership that protected the
  // keys above.
  system.setOwnsTerminal(true);
  system.discardTypedKeys();
  EXPECT_EQ(system.unreadKeys(), "");
}

TEST(FakeSystemWait, TerminationEndsSleepsAndStaysPending) {
  FakeSystem system;
  system.requestTerminationAt(kStart + kSecond, SIGHUP);
  // The request is scripted for 1 s, so nothing is pending until the clock gets there. The sleep
  // until 10 s then stops at 1 s.
  EXPECT_EQ(system.pendingTerminationSignal(), 0);
  system.sleepUntil(kStart + 10 * kSecond);
  EXPECT_EQ(system.monotonicNanos(), kStart + kSecond);
  EXPECT_EQ(system.pendingTerminationSignal(), SIGHUP);
  // A key is ready, yet the pending request wins in both calls that follow, and the key stays in
  // the queue. The untimed wait shows that the request is not used up by the sleep it ended.
  system.typeKeys("x");
  EXPECT_EQ(system.waitForKey(0, std::nullopt), WaitOutcome::kTerminationRequest);
  EXPECT_FALSE(system.readOneKey());
  EXPECT_EQ(system.unreadKeys(), "x");
}

TEST(FakeSystemKeys, ReadOneKeyTakesOneWholeKeyAndDiscardLeavesScriptedOnes) {
  FakeSystem system;
  // The first five bytes, from the escape to the tilde, are the sequence of a single function key,
  // so one read has to take all five and leave only "q".
  system.typeKeys("\x1b[15~q");
  system.typeKeysAt(kStart + kSecond, "z");
  ASSERT_TRUE(system.readOneKey());
  EXPECT_EQ(system.unreadKeys(), "q") << "a function key counts once";
  // Drops what is queued now; "z" is due later and survives, so the next read waits for it until 1
  // s.
  system.discardTypedKeys();
  EXPECT_EQ(system.unreadKeys(), "");
  ASSERT_TRUE(system.readOneKey()) << "takes the next scripted key";
  EXPECT_EQ(system.monotonicNanos(), kStart + kSecond);
  EXPECT_FALSE(system.readOneKey()) << "nothing left: the keyboard is silent";
}

// The key wait draws again after a stop and continue, and still waits for
// the key; without a redraw to call, the redraw stays pending for the next
// wait.
TEST(FakeSystemKeys, ReadOneKeyCallsTheRedrawForAContinueAndStillReadsTheKey) {
  for (bool withRedraw : {true, false}) {
    SCOPED_TRACE(withRedraw ? "with a redraw" : "without one");
    FakeSystem system;
    system.stopAndContinueAt(kStart + kSecond);
    system.typeKeysAt(kStart + 2 * kSecond, "k");
    int redraws = 0;
    ASSERT_TRUE(withRedraw ? system.readOneKey([&] { ++redraws; }) : system.readOneKey());
    EXPECT_EQ(redraws, withRedraw ? 1 : 0);
    EXPECT_EQ(system.monotonicNanos(), kStart + 2 * kSecond) << "the key ended the wait";
    // Shows whether the redraw was used up: if the callback ran, this wait finds nothing and
    // reaches its deadline at 3 s; otherwise it reports the redraw still pending.
    EXPECT_EQ(system.waitForKey(0, kStart + 3 * kSecond),
              withRedraw ? WaitOutcome::kDeadline : WaitOutcome::kRedraw);
  }
}

TEST(FakeSystemTerminal, RawModeOnlyOnAnOwnedTerminalAndRestoresCounted) {
  FakeSystem background;
  // Has to come before enterRawMode, which then changes nothing, so that the restore after it has
  // nothing to put back and is not counted.
  background.setOwnsTerminal(false);
  background.enterRawMode();
  background.restoreTerminalModes();
  EXPECT_FALSE(background.rawMode());
  EXPECT_EQ(background.restoreCount(), 0) << "nothing was changed, nothing put back";
  background.typeKeys("x");
  EXPECT_FALSE(background.readOneKey()) << "a background read would stop the process";
  EXPECT_EQ(background.unreadKeys(), "x");

  FakeSystem system;
  system.enterRawMode();
  EXPECT_TRUE(system.rawMode());
  try {
    // The fake throws ProcessEnded where a real process would end, which lets the test go on. FAIL
    // is reached only if the call returns.
    system.endBySignal(SIGTERM);
    FAIL() << "endBySignal returned";
  } catch (const ProcessEnded& end) {
    EXPECT_EQ(end.signal, SIGTERM);
  }
  // The modes were put back on the way out, although the test did not call restoreTerminalModes.
  EXPECT_FALSE(system.rawMode());
  EXPECT_EQ(system.restoreCount(), 1);
}

// What the host gives is in the file system's contract suite; these are
// the failures a test injects.
TEST(FakeSystemFiles, AnInjectedOpenErrorHoldsForBothOpensAndNoRefusalLeaks) {
  FakeSystem system;
  system.addFile("/data/broken.txt", "");
  // One injected error serves both opens below, so the first open does not use it up.
  system.setOpenError("/data/broken.txt", HostError::kIoError);
  system.addFile("/data/locked.txt", "");
  system.lockFile("/data/locked.txt");
  EXPECT_EQ(system.openForReading("/data/broken.txt").error, HostError::kIoError);
  EXPECT_EQ(system.openForWriting("/data/broken.txt", WriteMode::kAppend).error,
            HostError::kIoError);
  // In turn a missing file, a missing directory, a directory, a locked file and an empty path. The
  // handle count after the loop covers these and the two injected failures.
  for (const char* refused : {"/data/missing.txt", "/nodir/x", "/data", "/data/locked.txt", ""}) {
    EXPECT_NE(system.openForReading(refused).error, HostError::kNone) << refused;
  }
  EXPECT_EQ(system.openHandleCount(), 0);
}

TEST(FakeSystemFiles, ReadsHonourTheSizeAndFailuresAreInjected) {
  FakeSystem system;
  system.setCurrentDirectory("/home/sysop");
  // A relative name is placed under the current directory, which therefore has to be set first.
  // The open below reaches the same file by an absolute path with "." and ".." in it.
  system.addFile("page.txt", "12345");
  OpenOutcome file = system.openForReading("/home/sysop/../sysop/./page.txt");
  ASSERT_EQ(file.error, HostError::kNone);
  char buffer[8] = {};
  // The five bytes come as 3, then 2 although 8 were asked for, then 0: each read goes on where
  // the last one stopped.
  EXPECT_EQ(system.read(file.handle, buffer, 3, 0ms).count, 3u);
  EXPECT_EQ(std::string(buffer, 3), "123");
  EXPECT_EQ(system.read(file.handle, buffer, 8, 0ms).count, 2u);
  EXPECT_EQ(system.read(file.handle, buffer, 8, 0ms).count, 0u) << "end of the data";
  // Injected after the open, so it shows that a failure also reaches a handle already in use.
  system.setReadError("/home/sysop/page.txt", HostError::kIoError);
  EXPECT_EQ(system.read(file.handle, buffer, 8, 0ms).error, HostError::kIoError);
  system.setCloseError("/home/sysop/page.txt", HostError::kIoError);
  EXPECT_EQ(system.close(file.handle), HostError::kIoError);
  EXPECT_EQ(system.openHandleCount(), 0) << "a failed close still frees the handle";
}

TEST(FakeSystemFiles, DevicesDeliverTheirInputThenEndOrTimeOut) {
  FakeSystem system;
  // Two bytes for three reads: the first two return at once, and the third waits its full 500 ms
  // before timing out, which is the whole half second on the clock.
  system.addDevice("/dev/ttyS1", "AB", DeviceEnd::kTimeOut);
  system.addDevice("/dev/null");
  OpenOutcome port = system.openForReading("/dev/ttyS1");
  ASSERT_EQ(port.error, HostError::kNone);
  EXPECT_TRUE(system.isCharacterDevice(port.handle));
  EXPECT_EQ(system.setRawMode(port.handle), HostError::kNone);
  EXPECT_TRUE(system.deviceInRawMode("/dev/ttyS1"));
  char byte = 0;
  EXPECT_EQ(system.read(port.handle, &byte, 1, 500ms).count, 1u);
  EXPECT_EQ(byte, 'A');
  EXPECT_EQ(system.read(port.handle, &byte, 1, 500ms).count, 1u);
  EXPECT_EQ(system.read(port.handle, &byte, 1, 500ms).error, HostError::kTimedOut);
  EXPECT_EQ(system.monotonicNanos(), kStart + kSecond / 2) << "the timeout took its time";
  system.close(port.handle);

  OpenOutcome null = system.openForReading("/dev/null");
  // A device added without input or an end kind reports the end of its data: a count of 0 and no
  // error, unlike the time-out of the port above.
  EXPECT_EQ(system.read(null.handle, &byte, 1, 500ms).count, 0u);
  EXPECT_EQ(system.read(null.handle, &byte, 1, 500ms).error, HostError::kNone);
  system.close(null.handle);
}

TEST(FakeSystemFiles, WritesReachDevicesAndAnInjectedTimeOutTakesItsTime) {
  FakeSystem system;
  system.addDevice("/dev/ttyS1");
  OpenOutcome port = system.openForWriting("/dev/ttyS1", WriteMode::kAppend);
  system.prepareSerialLine(port.handle);
  EXPECT_EQ(system.write(port.handle, "ATH\r\n", 100ms), HostError::kNone);
  system.drainOutput(port.handle, 100ms);
  // Set after the first write, so "ATH" arrives and "ATH1" does not. The successful write and the
  // drain take no time, so the clock shows only the 100 ms of the failed write.
  system.setWriteError("/dev/ttyS1", HostError::kTimedOut);
  EXPECT_EQ(system.write(port.handle, "ATH1\r\n", 100ms), HostError::kTimedOut);
  system.close(port.handle);
  EXPECT_EQ(system.fileContents("/dev/ttyS1"), "ATH\r\n");
  EXPECT_TRUE(system.serialLinePrepared("/dev/ttyS1"));
  EXPECT_TRUE(system.outputDrained("/dev/ttyS1"));
  EXPECT_EQ(system.monotonicNanos(), kStart + kSecond / 10);
}

// The FileSystem interface promises no order. The fake's fixed one lets tests compare whole lists,
// and a dangling link is listed like the other entries.
TEST(FakeSystemFiles, ListingsComeInCreationOrder) {
  FakeSystem system;
  system.addFile("/bbs/zeta.txt", "");
  system.addFile("/bbs/alpha.txt", "");
  system.addDirectory("/bbs/sub");
  system.addDanglingLink("/bbs/gone", "/bbs/nothing");
  system.addDevice("/bbs/port");
  EXPECT_EQ(system.listDirectory("/bbs"),
            (std::vector<std::string>{"zeta.txt", "alpha.txt", "sub", "gone", "port"}));
}

TEST(FakeSystemProcesses, LaunchesAreRecordedAndScripted) {
  FakeSystem system;
  LaunchRequest request{"/bin/varnoke-command", {"/C", "Echo ATH >> COM2"}, {"A=1"}, true, {}, false};
  auto ignore = [](std::string_view) {};
  // With no launcher set, each program counts as not found. The request is recorded all the same,
  // which is why two launches are counted below.
  EXPECT_EQ(system.launch(request, ignore).outcome, LaunchOutcome::kNotFound);

  std::string output;
  system.setLauncher([&system](const LaunchRequest& r, const auto& onOutput) {
    onOutput(r.arguments.back());
    // Set from inside the launcher: launch returns this end together with the launcher's kRan, as
    // the comparison below expects.
    system.setLaunchEnd(ProgramEnd{57, 0});
    return LaunchOutcome::kRan;
  });
  EXPECT_EQ(system.launch(request, [&](std::string_view b) { output += b; }),
            (LaunchResult{LaunchOutcome::kRan, ProgramEnd{57, 0}}));
  EXPECT_EQ(output, "Echo ATH >> COM2");
  ASSERT_EQ(system.launches().size(), 2u);
  EXPECT_EQ(system.launches()[1].arguments[0], "/C");

  try {
    // Ends by throwing ProcessEnded, as endBySignal does; a signal of 0 marks an ordinary exit
    // with a code.
    system.exitProcess(1);
    FAIL() << "exitProcess returned";
  } catch (const ProcessEnded& end) {
    EXPECT_EQ(end.exitCode, 1);
    EXPECT_EQ(end.signal, 0);
  }
}

}  // namespace
}  // namespace varnoke
