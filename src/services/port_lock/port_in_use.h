// Whether a terminal device is in use by another program, as the
// interpreter asks before it writes a modem line to it: a run of varnoke
// that holds the port (modem_port.h) lets its own interpreter write, and
// nobody else.
#pragma once

#include <string>
#include <string_view>

#include "services/port_lock/lock_file.h"
#include "services/system/system.h"

namespace varnoke::port {

// True when the device at hostPath, open at handle, is held by a process
// other than this one and its parent: a lock file in lockDirectory that
// names such a live process, or an exclusive flock of which the parent
// holds no record lock. False for anything that is not a terminal. A lock
// file that names nobody is left to the flock to judge, and nothing is
// removed here.
bool heldByAnotherProcess(System& system, const std::string& hostPath, FileHandle handle,
                          std::string_view lockDirectory = kLockDirectory);

}  // namespace varnoke::port
