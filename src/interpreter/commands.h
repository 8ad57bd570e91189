// The interpreter's commands: ECHO with its words, DEL (ERASE) of one file,
// EXIT, and the redirections "<", ">" and ">>". Nothing else is carried out:
// no other program is started and no text reaches a shell. Every line the
// interpreter writes, its own messages included, ends with CR LF; messages
// go to the standard output, never into a redirection's target.
#pragma once

#include <string_view>

#include "services/hand_over/hand_over.h"
#include "services/system/devices.h"
#include "services/system/file_system.h"
#include "services/system/processes.h"
#include "services/system/terminal.h"

namespace varnoke::interpreter {

struct Session {
  bool echoOn = true;  // ECHO ON/OFF; shown by ECHO alone and by the prompt
  int status = 0;      // the exit status of the last failure; 0 while none
  bool ended = false;  // EXIT or a device's write fault: nothing more runs
  // What the run that started the interpreter handed over (hand_over.h);
  // nothing when it was started otherwise.
  HandOver handOver;
};

// The roles that the interpreter uses: the standard streams, the files and
// devices that commands read and write, and the processes that may hold a
// device.
struct InterpreterRoles {
  template <HostOf<Terminal, FileSystem, Devices, Processes> Host>
  InterpreterRoles(Host& host)
      : terminal(host), files(host), devices(host), processes(host) {}
  Terminal& terminal;
  FileSystem& files;
  Devices& devices;
  Processes& processes;
};

// Carries out the commands of one line in turn (see line_parser.h), until
// the line is done or one of them ends the session.
// - ECHO writes its words, or "ECHO is on"/"ECHO is off" when it has none,
//   and CR LF: to the standard output, to a ">" target (replaced) or a ">>"
//   target (appended; a missing file is made with the name as written).
//   Before "|" its output goes nowhere, as nothing reads it.
// - A device target gets the bytes within a bounded time; when it cannot
//   be opened or does not take them, "Write fault error writing device "
//   and its name are shown and the session ends.
// - Handed the port's node, ECHO writes a redirection only to that node,
//   whatever the name now leads to: anything else there (a link re-pointed,
//   a file in the device's place, nothing at all) gets nothing, no file is
//   made, and the line ends with the write fault of a device that is gone.
// - DEL removes one regular file; never a directory or a device. Handed the
//   request's identity, it removes the file only while it is still that
//   file, to the byte ("Access denied" otherwise).
// - A "<" name that does not exist stops the command with "File not found".
// Each failure sets session.status to its exit status (exit_status.h).
void runLine(InterpreterRoles system, Session& session, std::string_view line);

}  // namespace varnoke::interpreter
