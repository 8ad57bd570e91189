// The devices' contract, held by the real system and the in-memory one.
#include <gtest/gtest.h>

#include "services/system/contract_fixture.h"

namespace varnoke {
namespace {

using namespace std::chrono_literals;

using contract::Contract;

// Adds nothing to the shared fixture; the type gives the typed suite a name of its own, and each
// test body then runs once for every environment type in the list.
template <typename Environment>
class DevicesContract : public Contract<Environment> {};
TYPED_TEST_SUITE(DevicesContract, contract::Environments, contract::EnvironmentName);

// The four cases are chosen so that each question has a different set of answers: the null device
// is a character device but no terminal, and the serial line is a terminal but not the console.
TYPED_TEST(DevicesContract, WhatAHandleIs) {
  auto& env = this->env;
  System& system = this->system;
  env.makeFile("page.txt", "123");
  struct Case {
    const char* name;
    std::string path;
    bool characterDevice;
    bool terminal;
    bool console;
  };
  const Case cases[] = {
      {"serial line", env.makeTerminal(), true, true, false},
      {"console", env.consolePath(), true, true, true},
      {"null device", env.nullDevice(), true, false, false},
      {"regular file", env.path("page.txt"), false, false, false},
  };
  for (const Case& c : cases) {
    OpenOutcome opened = system.openForReading(c.path);
    ASSERT_EQ(opened.error, HostError::kNone) << c.name;
    EXPECT_EQ(system.isCharacterDevice(opened.handle), c.characterDevice) << c.name;
    EXPECT_EQ(system.isTerminal(opened.handle), c.terminal) << c.name;
    EXPECT_EQ(system.isConsoleTerminal(opened.handle), c.console) << c.name;
    // Raw mode succeeds for the regular file too, so a caller can ask for it without first finding
    // out what the handle is.
    EXPECT_EQ(system.setRawMode(opened.handle), HostError::kNone) << c.name;
    EXPECT_EQ(system.close(opened.handle), HostError::kNone) << c.name;
    // The number in opened.handle outlives the close, but it names nothing any more; the questions
    // must then answer false.
    EXPECT_FALSE(system.isCharacterDevice(opened.handle)) << c.name << ", closed";
    EXPECT_FALSE(system.isTerminal(opened.handle)) << c.name << ", closed";
  }
}

TYPED_TEST(DevicesContract, ADeviceDeliversItsInputThenTimesOut) {
  System& system = this->system;
  OpenOutcome port = system.openForReading(this->env.makeDevice("AB"));
  ASSERT_EQ(port.error, HostError::kNone);
  EXPECT_TRUE(system.isCharacterDevice(port.handle));
  EXPECT_EQ(system.setRawMode(port.handle), HostError::kNone);
  // Two bytes of room for reads of one byte: a read that ignored the size would show as a count of
  // 2 instead of running past the buffer.
  char bytes[2] = {};
  for (char expected : {'A', 'B'}) {
    ReadOutcome got = system.read(port.handle, bytes, 1, 1000ms);
    EXPECT_EQ(got.error, HostError::kNone);
    ASSERT_EQ(got.count, 1u) << "reads honour the size";
    EXPECT_EQ(bytes[0], expected);
  }
  // Both bytes of input are used up, so this read waits out its 20 ms.
  ReadOutcome quiet = system.read(port.handle, bytes, 1, 20ms);
  EXPECT_EQ(quiet.count, 0u);
  EXPECT_EQ(quiet.error, HostError::kTimedOut);
  EXPECT_EQ(system.close(port.handle), HostError::kNone);

  OpenOutcome terminal = system.openForReading(this->env.makeTerminal());
  ASSERT_EQ(terminal.error, HostError::kNone);
  EXPECT_EQ(system.read(terminal.handle, bytes, 1, 20ms).error, HostError::kTimedOut)
      << "a quiet serial line times out; it has no end of data";
  system.close(terminal.handle);

  OpenOutcome null = system.openForReading(this->env.nullDevice());
  ASSERT_EQ(null.error, HostError::kNone);
  // The count is 0 here as on the quiet line above; only the error, kNone instead of kTimedOut,
  // tells the end of the data from silence.
  ReadOutcome end = system.read(null.handle, bytes, 1, 1000ms);
  EXPECT_EQ(end.count, 0u);
  EXPECT_EQ(end.error, HostError::kNone) << "the end of the data";
  system.close(null.handle);
}

TYPED_TEST(DevicesContract, WritesReachAPreparedLine) {
  System& system = this->system;
  std::string device = this->env.makeTerminal();
  OpenOutcome port = system.openForWriting(device, WriteMode::kAppend);
  ASSERT_EQ(port.error, HostError::kNone);
  // Must come before the writes: with output processing still on, the first command would arrive
  // as "ATH\r\r\n" and the comparison below would fail.
  system.prepareSerialLine(port.handle);
  EXPECT_EQ(system.write(port.handle, "ATH\r\n", 200ms), HostError::kNone);
  EXPECT_EQ(system.write(port.handle, "ATZ\r\n", 200ms), HostError::kNone);
  system.drainOutput(port.handle, 200ms);
  EXPECT_EQ(system.close(port.handle), HostError::kNone);
  // Two commands of five bytes each make the ten asked for, in the order written.
  EXPECT_EQ(this->env.deviceOutput(device, 10), "ATH\r\nATZ\r\n")
      << "draining throws nothing away that the line took";
  EXPECT_EQ(system.entryKind(device), EntryKind::kCharDevice) << "a device is never replaced";
}

TYPED_TEST(DevicesContract, ADeviceLockHoldsAgainstEveryOtherOpenFile) {
  System& system = this->system;
  std::string device = this->env.makeTerminal();
  // An flock belongs to the open file and not to the process, so two handles in this one process
  // are enough to make a conflict.
  OpenOutcome first = system.openForReading(device);
  OpenOutcome second = system.openForReading(device);
  OpenOutcome writing = system.openForWriting(device, WriteMode::kAppend);
  ASSERT_EQ(first.error, HostError::kNone);
  ASSERT_EQ(second.error, HostError::kNone);
  ASSERT_EQ(writing.error, HostError::kNone);
  EXPECT_EQ(system.lockDevice(writing.handle), HostError::kOther)
      << "the record lock needs a handle open for reading";
  // Closed before the first lock is taken, because a process loses its record lock when it closes
  // any handle of the device.
  system.close(writing.handle);
  DeviceLocks none = system.probeDeviceLocks(second.handle);
  EXPECT_FALSE(none.exclusive);
  EXPECT_EQ(none.recordHolder, 0);

  ASSERT_EQ(system.lockDevice(first.handle), HostError::kNone);
  EXPECT_EQ(system.lockDevice(first.handle), HostError::kNone) << "taken again by its holder";
  EXPECT_EQ(system.lockDevice(second.handle), HostError::kLocked);
  DeviceLocks ours = system.probeDeviceLocks(second.handle);
  EXPECT_TRUE(ours.exclusive) << "our own lock through another handle counts";
  EXPECT_EQ(ours.recordHolder, 0) << "this process is never named";

  // The second handle was refused a moment ago; once the first is closed, nothing else has
  // changed, so its success below shows that the close released the lock.
  EXPECT_EQ(system.close(first.handle), HostError::kNone);
  EXPECT_FALSE(system.probeDeviceLocks(second.handle).exclusive) << "the lock ends with its handle";
  EXPECT_EQ(system.lockDevice(second.handle), HostError::kNone);
  system.close(second.handle);
}

TYPED_TEST(DevicesContract, AnotherProcesssLockNamesItsHolder) {
  System& system = this->system;
  std::string device = this->env.makeTerminal();
  // The other process takes its lock before this one opens the device, which shows that a lock
  // does not keep the device from being opened, only from being locked again.
  int holder = this->env.lockDeviceElsewhere(device);
  OpenOutcome ours = system.openForReading(device);
  ASSERT_EQ(ours.error, HostError::kNone);
  DeviceLocks locks = system.probeDeviceLocks(ours.handle);
  EXPECT_TRUE(locks.exclusive);
  EXPECT_EQ(locks.recordHolder, holder);
  EXPECT_NE(holder, system.processId());
  EXPECT_EQ(system.lockDevice(ours.handle), HostError::kLocked);
  const NodeIdentity node = nodeOf(*system.identityAt(device));
  // The probe above saw an flock and a record lock, yet the holder is listed a single time.
  EXPECT_EQ(system.lockHoldersOf(node), std::vector<int>{holder}) << "the table of locks names it";
  EXPECT_EQ(system.processesWithOpen(node).pids, std::vector<int>{holder})
      << "this process's own handle is not counted";
  system.close(ours.handle);
}

// A program that reads the port without any lock (cat) is found by its
// open descriptor alone.
TYPED_TEST(DevicesContract, AProcessWithTheDeviceOpenIsFoundWithoutALock) {
  System& system = this->system;
  std::string device = this->env.makeTerminal();
  const NodeIdentity node = nodeOf(*system.identityAt(device));
  // Asked before the other process opens the device, so that the id found afterwards can only come
  // from that opening.
  EXPECT_EQ(system.processesWithOpen(node).pids, std::vector<int>{}) << "nobody yet";
  int opener = this->env.openDeviceElsewhere(device);
  EXPECT_EQ(system.processesWithOpen(node).pids, std::vector<int>{opener});
  EXPECT_EQ(system.lockHoldersOf(node), std::vector<int>{});
}

}  // namespace
}  // namespace varnoke
