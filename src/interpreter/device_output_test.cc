/*
 * Calls writeToDevice on a FakeSystem and checks which holders of a port stop the write. The first
 * test goes through a table of lock files and flocks on a terminal reached through a link, each
 * case on a system of its own. A refusal must show in the result, the bytes, the line settings and
 * the handle count alike. The second test shows that the same locks do not matter for a device
 * that is no terminal.
 */
#include "interpreter/device_output.h"

#include <gtest/gtest.h>

#include <functional>

#include "services/system/fake_system.h"

namespace varnoke::interpreter {
namespace {

// The lock files below spell these numbers out as text, so a changed id must be changed there too.
constexpr int kSelf = 5300;
constexpr int kParent = 4200;
constexpr int kOther = 777;

TEST(DeviceOutput, APortHeldByAnotherProcessThanOurParentIsAWriteFault) {
  const struct {
    const char* name;
    std::function<void(FakeSystem&)> hold;
    bool written;
  } cases[] = {
      {"nobody holds it", [](FakeSystem&) {}, true},
      {"our parent's lock file and flock",
       [](FakeSystem& s) {
         // The two holds name the port differently: the lock file by the device's own name, the
         // flock through the link.
         s.addFile("/var/lock/LCK..ttyUSB0", "      4200\n");
         s.holdDevice("/dev/ttyS1", kParent);
       },
       true},
      {"our own lock file", [](FakeSystem& s) { s.addFile("/var/lock/LCK..ttyUSB0", "      5300\n"); },
       true},
      {"a stale lock file", [](FakeSystem& s) { s.addFile("/var/lock/LCK..ttyUSB0", "       999\n"); },
       true},
      {"a lock file naming nobody", [](FakeSystem& s) { s.addFile("/var/lock/LCK..ttyUSB0", "?"); },
       true},
      {"a zombie's lock file: every thread of it has ended",
       [](FakeSystem& s) {
         s.addZombie(555);
         s.addFile("/var/lock/LCK..ttyUSB0", "       555\n");
       },
       true},
      {"another's live lock file",
       [](FakeSystem& s) { s.addFile("/var/lock/LCK..ttyUSB0", "       777\n"); }, false},
      {"a lock file named after the link, not the device",
       [](FakeSystem& s) { s.addFile("/var/lock/LCK..ttyS1", "       777\n"); }, true},
      {"another run's flock", [](FakeSystem& s) { s.holdDevice("/dev/ttyS1", kOther); }, false},
      {"a bare flock", [](FakeSystem& s) { s.holdDevice("/dev/ttyS1", 0); }, false},
      {"another's lock file though our parent has the flock",
       [](FakeSystem& s) {
         // One foreign holder is enough: the parent's flock does not outweigh 777 in the lock
         // file.
         s.addFile("/var/lock/LCK..ttyUSB0", "       777\n");
         s.holdDevice("/dev/ttyS1", kParent);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.setProcessIds(kSelf, kParent);
    // Makes 777 a live process. 999 is never added, which is what makes its lock file stale.
    system.addProcess(kOther);
    system.addTerminal("/dev/ttyUSB0");
    // The port by its stable name: a link to the device, whose lock file
    // has the device's own name.
    system.addSymbolicLink("/dev/ttyS1", "/dev/ttyUSB0");
    system.addDirectory("/var/lock");
    // Runs after the link exists, because some cases hold the port by the link's name.
    c.hold(system);
    EXPECT_EQ(writeToDevice(system, "/dev/ttyS1", "ATZ\r\n"),
              c.written ? HostError::kNone : HostError::kLocked);
    // Exactly the bytes: the terminal's output processing (which would make
    // the LF a CR LF) is off while the line is written, and on again after.
    EXPECT_EQ(system.fileContents("/dev/ttyUSB0"), c.written ? "ATZ\r\n" : "");
    EXPECT_TRUE(system.outputProcessing("/dev/ttyUSB0"));
    // A refused port keeps its holder's line settings.
    EXPECT_EQ(system.serialLinePrepared("/dev/ttyUSB0"), c.written);
    // The refusal returns early, so it has to close the handle on its own path.
    EXPECT_EQ(system.openHandleCount(), 0);
  }
}

TEST(DeviceOutput, ADeviceThatIsNoTerminalIsWrittenWhateverItsLocks) {
  FakeSystem system;
  system.addProcess(kOther);
  // Added as a device, not with addTerminal; that alone makes the foreign lock file and flock
  // below irrelevant.
  system.addDevice("/dev/lp0");
  system.addFile("/var/lock/LCK..lp0", "       777\n");
  system.holdDevice("/dev/lp0", kOther);
  EXPECT_EQ(writeToDevice(system, "/dev/lp0", "x\r\n"), HostError::kNone);
  EXPECT_EQ(system.fileContents("/dev/lp0"), "x\r\n");
}

}  // namespace
}  // namespace varnoke::interpreter
