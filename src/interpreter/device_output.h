// Writing to a character device such as a serial port, bounded in time
// whatever the device does: the open never waits for carrier, the bytes get
// a bounded wait, the output drains for a bounded time and the rest is
// discarded, so that the close returns at once.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "services/port_lock/port_in_use.h"
#include "services/system/host_types.h"

namespace varnoke::interpreter {

// The bound for the device to take the bytes, and then for them to leave it.
inline constexpr std::chrono::milliseconds kDeviceWriteTimeout{2000};
inline constexpr std::chrono::milliseconds kDeviceDrainTimeout{2000};

// Writing to a device uses the roles of asking who holds it, and no more.
using DeviceOutputRoles = port::PortInUseRoles;

// Opens the device at hostPath, leaves the modem's line as it is (CLOCAL on,
// HUPCL off on a serial line), writes the bytes and closes it again.
// kNone when every byte went; otherwise why not: kNotFound when nothing is
// there, the open's error, kLocked for a terminal that a process other than
// ours and our parent holds (port_lock/port_in_use.h), the write's error
// (kTimedOut when the device did not take every byte in time), or kTimedOut
// when bytes were still queued as the drain's wait ended (they were
// discarded). Nothing is ever created at hostPath; the device is always closed.
// Given a node, only that node is opened (FileSystem::openNode): kReplaced
// when the name now leads elsewhere.
HostError writeToDevice(DeviceOutputRoles system, const std::string& hostPath,
                        std::string_view bytes, std::optional<NodeIdentity> node = std::nullopt);

}  // namespace varnoke::interpreter
