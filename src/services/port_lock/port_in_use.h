// Whether a terminal device is in use by another program, as the
// interpreter asks before it writes a modem line to it: a run of varnoke
// that holds the port (modem_port.h) lets its own interpreter write, and
// nobody else.
#pragma once

#include <string>
#include <string_view>

#include "services/port_lock/lock_file.h"
#include "services/system/devices.h"
#include "services/system/file_system.h"
#include "services/system/processes.h"

namespace varnoke::port {

// True when the device at hostPath, open at handle, is held by a process
// other than this one and its parent: a lock file in lockDirectory that
// names such a running process (lock_entry.h: a zombie's holds nothing), or
// an exclusive flock of which the parent holds no record lock. False for
// anything that is not a terminal. Any other lock entry is left to the
// flock to judge, and nothing is removed here.
// The roles that the check uses.
struct PortInUseRoles {
  template <HostOf<FileSystem, Devices, Processes> Host>
  PortInUseRoles(Host& host) : files(host), devices(host), processes(host) {}
  PortInUseRoles(FileSystem& files, Devices& devices, Processes& processes)
      : files(files), devices(devices), processes(processes) {}
  FileSystem& files;
  Devices& devices;
  Processes& processes;
};

bool heldByAnotherProcess(PortInUseRoles system, const std::string& hostPath, FileHandle handle,
                          std::string_view lockDirectory = kLockDirectory);

}  // namespace varnoke::port
