// The devices: what an open handle is, the modes of a serial line and a
// terminal, and the locks on a device.
#pragma once

#include <chrono>
#include <vector>

#include "services/system/host_types.h"

namespace varnoke {

// What other holders have on a device (see Devices::probeDeviceLocks).
struct DeviceLocks {
  bool exclusive = false;  // an exclusive flock of another open file
  int recordHolder = 0;    // the process id of a record lock's holder; 0 for none
};

class Devices {
 public:
  virtual ~Devices() = default;

  // True when the handle is a character device.
  virtual bool isCharacterDevice(FileHandle handle) = 0;

  // True when the handle is a terminal device.
  virtual bool isTerminal(FileHandle handle) = 0;

  // True when the handle is the program's own console: the terminal of the
  // standard input, output or error, or the controlling terminal (also as
  // /dev/tty).
  virtual bool isConsoleTerminal(FileHandle handle) = 0;

  // Switches a character device to raw input; kNone when it is no terminal.
  // The settings are put back when the handle is closed.
  virtual HostError setRawMode(FileHandle handle) = 0;

  // On a serial line (a terminal device): sets CLOCAL and clears HUPCL, so
  // that neither opening nor closing the port changes the modem's state, and
  // turns output processing (OPOST) off, so that the bytes written reach the
  // modem exactly; the close turns it on again when it was on. Nothing on
  // anything else.
  virtual void prepareSerialLine(FileHandle handle) = 0;

  // On a terminal: the close of this handle drops the line. HUPCL is set
  // and the output still queued is discarded, so that the close lowers DTR
  // (when it is the device's last descriptor) at once, without waiting out
  // the port's closing_wait; on a pseudo-terminal the close ends the far
  // end's session. Nothing on anything else.
  virtual void hangUpOnClose(FileHandle handle) = 0;

  // On a terminal: waits at most `timeout` for the output to drain, then
  // discards the rest, so that close returns at once. kNone when nothing was
  // left (and on anything that is no terminal); kTimedOut when bytes were
  // still queued and were discarded (flow control held, XOFF, output stopped).
  virtual HostError drainOutput(FileHandle handle, std::chrono::milliseconds timeout) = 0;

  // Takes an exclusive flock and a shared whole-file record lock (naming this
  // process to other processes' probeDeviceLocks) on the open device; never
  // waits. kLocked, with neither taken, when another open file holds a
  // conflicting lock. Both end when the handle closes (the record lock when
  // this process closes any handle of the device).
  virtual HostError lockDevice(FileHandle handle) = 0;

  // What others hold on the device: an exclusive flock of another open file
  // (our own through another handle counts), and the id of a process holding
  // a record lock (never ours). Takes nothing, never waits.
  virtual DeviceLocks probeDeviceLocks(FileHandle handle) = 0;

  // The processes other than this one that hold a lock (an flock or a
  // record lock) on the node, from the kernel's table of locks, which names
  // them to every user; in the order of the table, each once.
  virtual std::vector<int> lockHoldersOf(NodeIdentity node) = 0;
};

}  // namespace varnoke
