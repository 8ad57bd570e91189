// The system layer: every operating-system service Varnoke uses, by role.
// The program's logic calls nothing of POSIX directly; each module is handed
// the roles it uses. PosixSystem is the real system, FakeSystem the
// in-memory one of the tests (fake clock, keyboard, file tree and launcher);
// each implements every role, so that the wiring stays one object.
//
// For every call: no call blocks without a bound, none throws, and none ends
// the process but exitProcess and endBySignal.
#pragma once

#include "services/system/clock.h"
#include "services/system/devices.h"
#include "services/system/file_system.h"
#include "services/system/host_types.h"
#include "services/system/lifetime.h"
#include "services/system/processes.h"
#include "services/system/system_log.h"
#include "services/system/terminal.h"

namespace varnoke {

class System : public Clock,
               public Terminal,
               public FileSystem,
               public Devices,
               public Processes,
               public Lifetime,
               public SystemLog {};

}  // namespace varnoke
