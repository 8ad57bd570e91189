/*
 * Runs resolvePort() over a table of port names on one small fake file system and checks the kind,
 * the host path and modemCanBeThere() together. The expected host paths keep symbolic links
 * unresolved, because following them is left to portDevicePath().
 */
#include "services/port/port_target.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "services/system/fake_system.h"

namespace varnoke::port {
namespace {

struct TargetCase {
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  const char* port;
  PortKind kind;
  const char* hostPath;
  bool usable;
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.name; }

class ResolvePortTest : public ::testing::TestWithParam<TargetCase> {
 protected:
  ResolvePortTest() {
    system.setCurrentDirectory("/board");
    system.addFile("/board/modem.log", "");
    system.addDirectory("/board/modems");
    system.addTerminal("/dev/ttyS1");
    system.addTerminal("/dev/ttyUSB0");
    system.addSymbolicLink("/dev/serial/by-id/usb-modem", "/dev/ttyUSB0");
    // A link in the working directory whose device is missing: the name "modem" must give
    // kDeviceGone, not kNewFile, although nothing is at its end.
    system.addDanglingLink("/board/modem", "/dev/ttyACM0");
  }
  FakeSystem system;
};

TEST_P(ResolvePortTest, SaysWhatThePortLeadsTo) {
  const TargetCase& c = GetParam();
  PortTarget target = resolvePort(system, c.port);
  EXPECT_EQ(target.kind, c.kind);
  EXPECT_EQ(target.hostPath, c.hostPath);
  // Checked on the same result, so a kind that moves between usable and refused shows up here.
  EXPECT_EQ(modemCanBeThere(target), c.usable);
}

// Some cases sit on a boundary: COM2 is a device name but COM5 is not, so it would become a new
// file in the working directory. "MODEM.LOG" finds the existing modem.log despite its case.
INSTANTIATE_TEST_SUITE_P(
    Ports, ResolvePortTest,
    ::testing::Values(
        TargetCase{"Nul", "NUL", PortKind::kNull, "", true},
        TargetCase{"Console", "CON", PortKind::kConsole, "", true},
        TargetCase{"Com2", "COM2", PortKind::kDevice, "/dev/ttyS1", true},
        TargetCase{"Com2WithColon", "com2:", PortKind::kDevice, "/dev/ttyS1", true},
        TargetCase{"DevicePath", "/dev/ttyUSB0", PortKind::kDevice, "/dev/ttyUSB0", true},
        TargetCase{"LinkToADevice", "/dev/serial/by-id/usb-modem", PortKind::kDevice,
                   "/dev/serial/by-id/usb-modem", true},
        TargetCase{"Com1WithoutItsDevice", "COM1", PortKind::kDeviceGone, "/dev/ttyS0", false},
        TargetCase{"MissingDevicePath", "/dev/ttyUSB1", PortKind::kDeviceGone, "/dev/ttyUSB1",
                   false},
        TargetCase{"LinkToAGoneDevice", "modem", PortKind::kDeviceGone, "modem", false},
        TargetCase{"Com5", "COM5", PortKind::kNewFile, "./COM5", false},
        TargetCase{"BareTtyName", "ttyS1", PortKind::kNewFile, "./ttyS1", false},
        TargetCase{"RegularFile", "MODEM.LOG", PortKind::kRegularFile, "./modem.log", false},
        TargetCase{"Directory", "modems", PortKind::kDirectory, "modems", false},
        TargetCase{"NoSuchDrive", "D:COM", PortKind::kUnresolvable, "", false},
        TargetCase{"MissingDirectory", "nowhere\\modem", PortKind::kUnresolvable, "", false},
        TargetCase{"BlanksOnly", "   ", PortKind::kNoName, "", false},
        TargetCase{"Empty", "", PortKind::kNoName, "", false}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

}  // namespace
}  // namespace varnoke::port
