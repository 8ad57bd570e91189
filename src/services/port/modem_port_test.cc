/*
 * Takes and releases ports with ModemPort on a FakeSystem, whose clock, devices, processes and
 * files play the host. Each test puts something in the way of the port, such as a lock file, a
 * foreign flock or an unwritable directory, calls acquire, and then reads from the fake what was
 * locked, created, removed or left open. Waiting is measured on the fake's clock, so an unmoved
 * clock proves that nobody was waited for. Failures arrive as exceptions, after which the handle
 * count must be back at zero. A ModemPort keeps references to its system until it is destroyed, so
 * the system is declared first.
 */
#include "services/port/modem_port.h"

#include <chrono>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/system/fake_system.h"

namespace varnoke::port {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kSecond = 1s;
// Given to the fixture's system as the id of this process; a lock file that names it counts as our
// own.
constexpr int kSelf = 4200;

class ModemPortTest : public ::testing::Test {
 protected:
  // COM2 leads to /dev/ttyS1. The by-id link is there to show that locks go by the real device,
  // and /dev/pts/0 is the console, a terminal that must still not be held.
  ModemPortTest() {
    system.setCurrentDirectory("/board");
    system.addFile("/board/page.txt", "42\r\n");
    system.addDirectory("/var/lock");
    system.addTerminal("/dev/ttyS1");
    system.addTerminal("/dev/ttyUSB0");
    system.addSymbolicLink("/dev/serial/by-id/usb-modem", "/dev/ttyUSB0");
    system.addTerminal("/dev/pts/3");
    system.addTerminal("/dev/pts/0", /*console=*/true);
    system.addDevice("/dev/zero");  // a character device, not a terminal
    system.setProcessIds(kSelf, 4100);
  }

  // Time since the fake clock began, not since the last acquire: a test that loops over one system
  // has to subtract its own start. The cast lets this const method ask the clock.
  std::chrono::nanoseconds elapsed() const {
    return const_cast<FakeSystem&>(system).monotonicNanos() - FakeSystem::kClockStart;
  }

  // Declared before port, and so destroyed after it: the destructor of port calls release(), which
  // still uses the system's files and processes.
  FakeSystem system;
  ThrowingFailureHandler failures;
  ModemPort port;
};

// Case and a trailing colon make no difference to a COM name. The lock file is named after the
// device that the link resolves to, and the slash in pts/3 becomes an underscore.
TEST_F(ModemPortTest, HoldsTheTerminalThePortLeadsTo) {
  const struct {
    const char* port;
    const char* device;
    const char* lockFile;
  } cases[] = {
      {"COM2", "/dev/ttyS1", "/var/lock/LCK..ttyS1"},
      {"com2:", "/dev/ttyS1", "/var/lock/LCK..ttyS1"},
      {"/dev/serial/by-id/usb-modem", "/dev/ttyUSB0", "/var/lock/LCK..ttyUSB0"},
      {"/dev/pts/3", "/dev/pts/3", "/var/lock/LCK..pts_3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    port.acquire(system, c.port);
    ASSERT_TRUE(port.held());
    EXPECT_EQ(port.devicePath(), c.device);
    EXPECT_TRUE(port.lockFileHeld());
    // The process id right-aligned in ten columns, here six blanks and four digits, then a
    // newline.
    EXPECT_EQ(system.fileContents(c.lockFile), "      4200\n");
    EXPECT_TRUE(system.deviceLockedHere(c.device));
    EXPECT_TRUE(system.deviceInRawMode(c.device));
    EXPECT_TRUE(system.serialLinePrepared(c.device));
    // The handle that carries the flock is also the one kept for reading, so one port means one
    // open handle.
    EXPECT_EQ(system.openHandleCount(), 1);
    port.release();
    EXPECT_FALSE(port.held());
    EXPECT_FALSE(system.exists(c.lockFile));
    EXPECT_FALSE(system.deviceLockedHere(c.device));
    EXPECT_EQ(system.openHandleCount(), 0);
  }
}

// A call whose hang-up line could not go out is ended by the close: a
// serial line's DTR drops (HUPCL), a pseudo-terminal's far end sees the
// close; either way the port and its lock are let go.
TEST_F(ModemPortTest, EndingTheCallByClosingDropsTheLineAndLetsThePortGo) {
  const struct {
    const char* port;
    const char* device;
    const char* words;
  } cases[] = {
      {"COM2", "/dev/ttyS1", "closed /dev/ttyS1 with HUPCL set, so DTR dropped"},
      {"/dev/pts/3", "/dev/pts/3", "closed /dev/pts/3, which ends its far end's session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    port.acquire(system, c.port);
    ASSERT_TRUE(port.held());
    // Taking the port must not drop the line, so that the drop seen below can only come from
    // endCallByClosing.
    EXPECT_FALSE(system.lineDropped(c.device));
    // The wording is chosen by the /dev/pts/ prefix of the path, which endCallByClosing copies
    // before release() clears it.
    EXPECT_EQ(port.endCallByClosing(), c.words);
    EXPECT_TRUE(system.lineDropped(c.device));
    EXPECT_FALSE(port.held());
    EXPECT_FALSE(system.deviceLockedHere(c.device));
    EXPECT_EQ(system.openHandleCount(), 0);
  }
  EXPECT_EQ(port.endCallByClosing(), "") << "nothing held, nothing closed";
}

TEST_F(ModemPortTest, LeavesAloneWhatIsNotAnotherTerminal) {
  // COM3 leads to this device: it exists as a terminal but its open fails, so tryOnce gives up
  // with no handle to close.
  system.setOpenError("/dev/ttyS2", HostError::kNoDevice);
  system.addTerminal("/dev/ttyS2");
  const char* ports[] = {"NUL", "CON", "page.txt", "/dev/zero", "/dev/pts/0",
                         "/dev/ttyUSB9", "COM3", "", "/dev/tty"};
  for (const char* name : ports) {
    SCOPED_TRACE(name);
    port.acquire(system, name);
    EXPECT_FALSE(port.held());
    EXPECT_EQ(port.handle(), -1);
    // A device that opens but is turned down, as the console is, must be closed inside tryOnce:
    // handle_ was never set, so release() could not close it.
    EXPECT_EQ(system.openHandleCount(), 0);
    // The terminal check comes before the lock file is created, so a port that is turned down
    // leaves no trace in the lock directory.
    EXPECT_EQ(system.listDirectory("/var/lock")->size(), 0u);
    port.release();
  }
}

TEST_F(ModemPortTest, StaleLocksAreRemovedAndLiveOnesWaitedFor) {
  const struct {
    const char* name;
    std::string lock;  // empty: a dangling symbolic link
    std::chrono::nanoseconds acquiredAfter;  // at least, and less than a retry later
  } cases[] = {
      {"a process that is gone", "       999\n", 0ns},
      {"the old binary form of a process that is gone", std::string("\xe7\x03\x00\x00", 4), 0ns},
      {"a zombie: every thread of it has ended", "       555\n", 0ns},
      {"a dangling symbolic link", "", 0ns},
      {"left by this process", "      4200\n", 0ns},
      {"a process that ends in 10 s", "       777\n", 10 * kSecond},
      {"naming nobody: stale after a second", "garbage", kGarbageLockAge},
  };
  system.addZombie(555);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lock.empty()) {
      system.addDanglingLink("/var/lock/LCK..ttyS1", "/var/lock/LCK..gone");
    } else {
      system.addFile("/var/lock/LCK..ttyS1", c.lock);
    }
    // All rows share one system, and earlier waits have moved its clock, so the process's end is
    // counted from the present.
    system.addProcess(777, system.monotonicNanos() + 10 * kSecond);
    std::chrono::nanoseconds start = elapsed();
    port.acquire(system, "COM2");
    EXPECT_TRUE(port.held());
    // For "garbage" the first try notes the time and reports busy. Retries 250, 500 and 750 ms
    // later are still under kGarbageLockAge; the one at a full second removes the file and creates
    // ours.
    EXPECT_GE(elapsed() - start, c.acquiredAfter);
    // Tries are kPortRetry apart, so a port that comes free between two of them is taken up to one
    // retry late. The extra nanosecond lets a delay of exactly one retry pass.
    EXPECT_LT(elapsed() - start, c.acquiredAfter + kPortRetry + 1ns);
    EXPECT_EQ(system.fileContents("/var/lock/LCK..ttyS1"), "      4200\n");
    // The dangling link must have been replaced by a file of our own, not followed to its target.
    EXPECT_FALSE(system.directoryEntry("/var/lock/LCK..ttyS1").symbolicLink);
    EXPECT_TRUE(port.notes().empty());
    // Removes our lock file, which empties the place for the next row's entry.
    port.release();
  }
}

// The check takes the port as a run does, and leaves every entry as it
// found it: the flock alone beside anything in the lock file's place, and
// no wait for anyone.
TEST_F(ModemPortTest, LeftAsFoundNothingIsRemovedAndNobodyWaitedFor) {
  const struct {
    const char* name;
    std::function<void(FakeSystem&)> put;  // into /var/lock/LCK..ttyS1
    bool held;
  } cases[] = {
      {"a stale lock", [](FakeSystem& s) { s.addFile("/var/lock/LCK..ttyS1", "       999\n"); },
       true},
      {"a lock naming nobody", [](FakeSystem& s) { s.addFile("/var/lock/LCK..ttyS1", "x"); },
       true},
      {"a dangling link",
       [](FakeSystem& s) { s.addDanglingLink("/var/lock/LCK..ttyS1", "/var/lock/gone"); }, true},
      {"a live holder's lock",
       [](FakeSystem& s) {
         // Without an end time the process lives on, so a run would have to wait here; the check
         // reports the port as not held instead.
         s.addProcess(777);
         s.addFile("/var/lock/LCK..ttyS1", "       777\n");
       },
       false},
      {"a directory", [](FakeSystem& s) { s.addDirectory("/var/lock/LCK..ttyS1"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new system for each row, since the entry is meant to survive the check and would stand in
    // the next row's way.
    FakeSystem fresh;
    fresh.addTerminal("/dev/ttyS1");
    fresh.addDirectory("/var/lock");
    c.put(fresh);
    const DirectoryEntry before = fresh.directoryEntry("/var/lock/LCK..ttyS1");
    const std::optional<std::string> contents = fresh.fileContents("/var/lock/LCK..ttyS1");
    ModemPort checking("/var/lock", LockEntries::kLeaveAsFound);
    checking.acquire(fresh, "COM2");
    EXPECT_EQ(checking.held(), c.held);
    // The check tries to create its lock file as a run does, but the place is taken, so at most
    // the flock is held.
    EXPECT_FALSE(checking.lockFileHeld());
    // A note about a lock passed over is written only under kActOn, even though the check passes
    // over stale locks too.
    EXPECT_TRUE(checking.notes().empty());
    // Under kLeaveAsFound acquire returns on the first busy try, before it reaches the sleep.
    EXPECT_EQ(fresh.monotonicNanos(), FakeSystem::kClockStart) << "never waited for";
    checking.release();
    EXPECT_EQ(fresh.directoryEntry("/var/lock/LCK..ttyS1").kind, before.kind);
    EXPECT_EQ(fresh.directoryEntry("/var/lock/LCK..ttyS1").symbolicLink, before.symbolicLink);
    EXPECT_EQ(fresh.fileContents("/var/lock/LCK..ttyS1"), contents);
  }
  // With nothing in the place the check does create a lock file, and release() takes it away
  // again, so the directory still ends as it was found.
  FakeSystem empty;
  empty.addTerminal("/dev/ttyS1");
  empty.addDirectory("/var/lock");
  ModemPort checking("/var/lock", LockEntries::kLeaveAsFound);
  checking.acquire(empty, "COM2");
  EXPECT_TRUE(checking.lockFileHeld()) << "its own lock, where nothing stood";
  checking.release();
  EXPECT_FALSE(empty.exists("/var/lock/LCK..ttyS1")) << "and removed again";
}

TEST_F(ModemPortTest, WhatNoDialOutProgramMakesEndsTheRunAtOnce) {
  const struct {
    const char* name;
    std::function<void(FakeSystem&)> put;
    const char* what;
  } cases[] = {
      {"a directory", [](FakeSystem& s) { s.addDirectory("/var/lock/LCK..ttyS1"); }, "a directory"},
      {"a FIFO", [](FakeSystem& s) { s.addSpecialFile("/var/lock/LCK..ttyS1", EntryKind::kFifo); },
       "a FIFO"},
      {"a device", [](FakeSystem& s) { s.addDevice("/var/lock/LCK..ttyS1"); }, "a device"},
      {"a symbolic link to a FIFO",
       [](FakeSystem& s) {
         // The entry is judged by what the link leads to, and the words name both the link and its
         // target.
         s.addSpecialFile("/tmp/fifo", EntryKind::kFifo);
         s.addSymbolicLink("/var/lock/LCK..ttyS1", "/tmp/fifo");
       },
       "a symbolic link to a FIFO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem fresh;
    fresh.addTerminal("/dev/ttyS1");
    fresh.addDirectory("/var/lock");
    c.put(fresh);
    ModemPort refused;
    try {
      refused.acquire(fresh, "COM2");
      // Reached only when acquire returns normally; without it the expectations in the catch block
      // would be skipped unnoticed.
      ADD_FAILURE() << "acquired a port whose lock file's place is taken";
    } catch (const ReportedFailure& failure) {
      EXPECT_EQ(failure.error, errors::kPermissionDenied);
      EXPECT_EQ(failure.hostDetail, std::string("/var/lock/LCK..ttyS1: ") + c.what +
                                        " stands in the place of the port's lock file, and no "
                                        "dial-out program makes one: remove it");
    }
    EXPECT_EQ(fresh.monotonicNanos(), FakeSystem::kClockStart) << "never waited for";
    EXPECT_TRUE(fresh.directoryEntry("/var/lock/LCK..ttyS1").present()) << "nothing removed";
    EXPECT_FALSE(refused.held());
    // tryOnce closes the device before it reports the failure. Once the exception has left,
    // handle_ is still -1 and the destructor would have nothing to close.
    EXPECT_EQ(fresh.openHandleCount(), 0);
    EXPECT_FALSE(fresh.serialLinePrepared("/dev/ttyS1"));
  }
}

TEST_F(ModemPortTest, AStaleLockThisUserMayNotRemoveIsPassedOverAndSaid) {
  const struct {
    const char* name;
    std::function<void(FakeSystem&)> arrange;
    const char* note;
  } cases[] = {
      {"another user's, in the sticky lock directory",
       [](FakeSystem& s) {
         // In a sticky directory only the owner of the entry, the owner of the directory or root
         // may remove it, hence "as uucp or root" in the note.
         s.setMode("/var/lock", 01777);
         s.setOwner("/var/lock", "root");
         s.addFile("/var/lock/LCK..ttyS1", "       999\n");
         s.setOwner("/var/lock/LCK..ttyS1", "uucp");
       },
       "/var/lock/LCK..ttyS1 is a stale lock of process 999, which is gone; it belongs to uucp "
       "and this user may not remove it, so the port is held by its flock alone and programs "
       "that use only UUCP lock files are not kept out: remove it as uucp or root"},
      {"a zombie's, in a lock directory this user may not write",
       [](FakeSystem& s) {
         s.addZombie(555);
         s.addFile("/var/lock/LCK..ttyS1", "       555\n");
         // Removing an entry takes write permission on the directory, so here owning the file does
         // not help and the note names root alone.
         s.setReadOnly("/var/lock");
       },
       "/var/lock/LCK..ttyS1 is a stale lock of process 555, which has ended (a zombie); it "
       "belongs to bbs and this user may not remove it, so the port is held by its flock alone "
       "and programs that use only UUCP lock files are not kept out: remove it as root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem fresh;
    fresh.addTerminal("/dev/ttyS1");
    fresh.addDirectory("/var/lock");
    c.arrange(fresh);
    const std::optional<std::string> before = fresh.fileContents("/var/lock/LCK..ttyS1");
    ModemPort passing;
    passing.acquire(fresh, "COM2");
    EXPECT_TRUE(passing.held());
    EXPECT_FALSE(passing.lockFileHeld());
    EXPECT_TRUE(fresh.deviceLockedHere("/dev/ttyS1"));
    // A lock that cannot be removed ends the attempts at once, and the port is held by its flock
    // on the first try.
    EXPECT_EQ(fresh.monotonicNanos(), FakeSystem::kClockStart) << "never waited for";
    EXPECT_EQ(fresh.fileContents("/var/lock/LCK..ttyS1"), before);
    // Exactly one note: acquire clears the old ones and adds this when the port is taken.
    EXPECT_EQ(passing.notes(), std::vector<std::string>{c.note});
    passing.release();
    // lockFileHeld() was false, so release() does not even read the file, let alone remove it.
    EXPECT_EQ(fresh.fileContents("/var/lock/LCK..ttyS1"), before) << "not ours to remove";
  }
}

TEST_F(ModemPortTest, ALiveLockIsWaitedForWhereNoLockFileCanBeMade) {
  // Creation fails here, but tryOnce judges the existing entry all the same: process 777 keeps the
  // port busy for 5 s. Its lock is then stale but cannot be removed, so the flock alone is held.
  system.setReadOnly("/var/lock");
  system.addProcess(777, FakeSystem::kClockStart + 5 * kSecond);
  system.addFile("/var/lock/LCK..ttyS1", "       777\n");
  port.acquire(system, "COM2");
  EXPECT_TRUE(port.held());
  EXPECT_FALSE(port.lockFileHeld());
  EXPECT_GE(elapsed(), 5 * kSecond);
  EXPECT_LT(elapsed(), 5 * kSecond + kPortRetry + 1ns);
}

TEST_F(ModemPortTest, AFlockOfAnotherIsWaitedFor) {
  // Process 0 means that the holder is not known; the flock is let go 5 s after the start.
  system.holdDevice("/dev/ttyS1", 0, FakeSystem::kClockStart + 5 * kSecond);
  port.acquire(system, "COM2");
  EXPECT_TRUE(port.held());
  EXPECT_GE(elapsed(), 5 * kSecond);
  EXPECT_LT(elapsed(), 5 * kSecond + kPortRetry + 1ns);
}

TEST_F(ModemPortTest, APortHeldPastTheBoundIsError70) {
  system.addProcess(777);
  const struct {
    const char* name;
    std::function<void(FakeSystem&)> hold;
    // The holder comes from the lock file or, for a foreign flock, from the record lock. When
    // neither gives a process the detail says "another program", as for the unreadable file,
    // although 777 is written in it.
    const char* detail;
  } cases[] = {
      {"live lock file", [](FakeSystem& s) { s.addFile("/var/lock/LCK..ttyS1", "       777\n"); },
       "/dev/ttyS1: in use by process 777"},
      {"another run's flock", [](FakeSystem& s) { s.holdDevice("/dev/ttyS1", 777); },
       "/dev/ttyS1: in use by process 777"},
      {"a named holder",
       [](FakeSystem& s) {
         s.setProcessName(777, "minicom");
         s.addFile("/var/lock/LCK..ttyS1", "       777\n");
       },
       "/dev/ttyS1: in use by minicom (process 777)"},
      {"a bare flock", [](FakeSystem& s) { s.holdDevice("/dev/ttyS1", 0); },
       "/dev/ttyS1: locked by another program"},
      {"an unreadable lock file",
       [](FakeSystem& s) {
         s.addFile("/var/lock/LCK..ttyS1", "       777\n");
         s.setUnreadable("/var/lock/LCK..ttyS1");
       },
       "/dev/ttyS1: locked by another program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem fresh;
    fresh.addTerminal("/dev/ttyS1");
    fresh.addDirectory("/var/lock");
    fresh.setProcessIds(kSelf, 4100);
    fresh.addProcess(777);
    c.hold(fresh);
    std::optional<std::string> lockBefore = fresh.fileContents("/var/lock/LCK..ttyS1");
    ModemPort waiting;
    try {
      waiting.acquire(fresh, "COM2");
      ADD_FAILURE() << "acquired a held port";
    } catch (const ReportedFailure& failure) {
      EXPECT_EQ(failure.error, errors::kPermissionDenied);
      EXPECT_EQ(failure.hostDetail, c.detail);
      EXPECT_EQ(failure.message, "");
    }
    std::chrono::nanoseconds waited = fresh.monotonicNanos() - FakeSystem::kClockStart;
    EXPECT_GE(waited, kPortWait);
    // Each sleep is cut at the deadline, so the last try falls on it and not beyond: 90 s in steps
    // of 250 ms makes 360 retries, and the failure follows the last one.
    EXPECT_LT(waited, kPortWait + kPortRetry);
    EXPECT_FALSE(waiting.held());
    // Every busy try closes the device it opened, so hundreds of tries leave no handle behind.
    EXPECT_EQ(fresh.openHandleCount(), 0);
    EXPECT_EQ(fresh.fileContents("/var/lock/LCK..ttyS1"), lockBefore);
    // The holder's line settings were never touched.
    EXPECT_FALSE(fresh.deviceInRawMode("/dev/ttyS1"));
    EXPECT_FALSE(fresh.serialLinePrepared("/dev/ttyS1"));
  }
}

TEST_F(ModemPortTest, ATerminationRequestEndsTheWait) {
  // This flock has no end, so only the termination request can finish the wait before kPortWait
  // does.
  system.holdDevice("/dev/ttyS1", 0);
  system.requestTerminationAt(FakeSystem::kClockStart + 3 * kSecond, SIGTERM);
  EXPECT_THROW(port.acquire(system, "COM2"), TerminationRequested);
  // The request is looked for after each sleep of at most kPortRetry, so one made at 3 s is seen
  // by about 3.25 s.
  EXPECT_LT(elapsed(), 4 * kSecond);
  EXPECT_EQ(system.openHandleCount(), 0);
}

TEST_F(ModemPortTest, AnUnwritableLockDirectoryLeavesTheFlockAlone) {
  // The refused creation finds no entry in the lock file's place, and tryOnce then settles for the
  // flock. Had there been an entry, it would have been judged first.
  system.setReadOnly("/var/lock");
  port.acquire(system, "COM2");
  EXPECT_TRUE(port.held());
  EXPECT_FALSE(port.lockFileHeld());
  EXPECT_TRUE(system.deviceLockedHere("/dev/ttyS1"));
  EXPECT_FALSE(system.exists("/var/lock/LCK..ttyS1"));

  ModemPort elsewhere("/no/such/lock/dir");
  // An flock belongs to the open file, not to the process: while port has the device open, a
  // second open of it by elsewhere would find it locked.
  port.release();
  elsewhere.acquire(system, "COM2");
  EXPECT_TRUE(elsewhere.held());
  // A lock directory that does not exist is treated like one that cannot be written.
  EXPECT_FALSE(elsewhere.lockFileHeld());
}

TEST_F(ModemPortTest, ReleaseLeavesALockThatIsNoLongerOurs) {
  port.acquire(system, "COM2");
  ASSERT_TRUE(port.lockFileHeld());
  // Someone removed our lock and another program took the port.
  system.removeFile("/var/lock/LCK..ttyS1");
  // release() reads the file again and compares its process with ours; 888 is not 4200, so the
  // file stays and only the device is closed.
  system.addFile("/var/lock/LCK..ttyS1", "       888\n");
  port.release();
  // The first call reset lockFileHeld_ and handle_, so the second finds nothing to remove or
  // close.
  port.release();
  EXPECT_EQ(system.fileContents("/var/lock/LCK..ttyS1"), "       888\n");
  EXPECT_EQ(system.openHandleCount(), 0);

  ModemPort never;
  // Before any acquire there is no system to work on, and release() returns at once.
  never.release();  // nothing acquired
}

TEST_F(ModemPortTest, TheDestructorReleases) {
  {
    // There is no call of release() in this block, so what is gone after it was let go by the
    // destructor.
    ModemPort scoped;
    scoped.acquire(system, "COM2");
    ASSERT_TRUE(scoped.held());
  }
  EXPECT_FALSE(system.exists("/var/lock/LCK..ttyS1"));
  EXPECT_EQ(system.openHandleCount(), 0);
}

}  // namespace
}  // namespace varnoke::port
