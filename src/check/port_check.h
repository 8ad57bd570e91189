// What the settings' port is to a page, found as a run finds it: one name,
// where it leads (the run's own rule, services/port/port_target.h), and for
// a device whether this user may open it for reading and writing, as a run
// holds it and its interpreter writes to it.
#pragma once

#include <string>

#include "check/check_report.h"
#include "paging/settings.h"
#include "services/port/port_target.h"
#include "services/system/devices.h"
#include "services/system/file_system.h"
#include "services/system/processes.h"

namespace varnoke::check {

struct PortFinding {
  enum class Kind {
    kNull,         // NUL: a try without a modem
    kConsole,      // CON: the lines would be shown on the console
    kTerminal,     // a terminal device this user may open for reading and writing
    kWrittenOnly,  // a FIFO that a program reads, a device that is no terminal: nothing is heard
    kUnusable,     // no modem line may go there
  };
  Kind kind = Kind::kUnusable;
  port::PortTarget target;
  std::string devicePath;  // a device's real path; empty otherwise
  CheckLine line;          // the "port" line
};

struct PortCheckRoles {
  template <HostOf<FileSystem, Devices, Processes> Host>
  PortCheckRoles(Host& host) : files(host), devices(host), processes(host) {}
  FileSystem& files;
  Devices& devices;
  Processes& processes;
};

// Looks at the port; opens a device for reading and for writing and closes
// it again (a serial line's DTR rises meanwhile, as for the AT line), and a
// FIFO for writing, to learn that a program reads it. Nothing is written.
PortFinding examinePort(PortCheckRoles system, const Settings& settings);

}  // namespace varnoke::check
