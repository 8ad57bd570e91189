// Processes: this process's identity and environment, other processes, and
// launching a program.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/system/host_types.h"

namespace varnoke {

// The outcome of launching a program and waiting for it.
enum class LaunchOutcome {
  kRan,            // it was started and has ended (its status is not looked at)
  kNotFound,       // the program or a directory on its path does not exist
  kNotExecutable,  // it exists but cannot be read or executed
  kNoResources,    // no memory or no process slot to start it
};

// What has become of a process.
enum class ProcessState {
  kGone,     // there is no process of that id
  kEnded,    // a zombie: every thread of it has ended; its parent has not reaped it yet
  kRunning,  // a thread of it has not ended (also one we may neither signal nor inspect)
};

// How a launched program ended: by its exit code, or by a signal.
struct ProgramEnd {
  int exitCode = 0;
  int signal = 0;  // the signal that ended it; 0 when it exited
  // It was still running when its bound ran out (see launch) and was ended.
  bool stoppedByBound = false;
  bool operator==(const ProgramEnd&) const = default;
};

// What became of a launch: whether the program ran, and when it did how it
// ended.
struct LaunchResult {
  LaunchOutcome outcome = LaunchOutcome::kRan;
  ProgramEnd end;  // exit code 0 unless the outcome is kRan
  bool operator==(const LaunchResult&) const = default;
};

struct LaunchRequest {
  std::string program;                  // path, used exactly as given
  std::vector<std::string> arguments;   // argv[1..]; argv[0] is the program
  std::vector<std::string> environment; // "NAME=value" entries, in order
  // When set, the program's standard output and error come through a pipe
  // to onOutput as they arrive; otherwise it inherits ours.
  bool captureOutput = false;
  // Called while the program runs, when the display was resized.
  std::function<void()> onRedraw = {};
  // The program gets neither the terminal nor SIGHUP (ignored), so that the
  // terminal's hang-up that ends this program does not end it; its bound
  // (see launch) runs from its start.
  bool detachFromTerminal = false;
};

// The processes that have a node open, as fuser names them.
struct NodeUsers {
  std::vector<int> pids;  // in the order of their ids
  // Processes whose open files this user may not look at (another user's,
  // to anyone but root): not examined, so neither said to hold nor not to.
  int notExamined = 0;
  bool operator==(const NodeUsers&) const = default;
};

class Processes {
 public:
  virtual ~Processes() = default;

  // This process's id and its parent's.
  virtual int processId() = 0;
  virtual int parentProcessId() = 0;

  // What has become of the process of that id. A process whose main thread
  // ended while another thread lives shows the zombie's state too, and
  // still runs: only when every thread has ended is it kEnded.
  virtual ProcessState processState(int pid) = 0;

  // The program name of a running process ("minicom"); empty when it cannot
  // be learnt.
  virtual std::string processName(int pid) = 0;

  // The login name of the user the process runs as; empty when unknown.
  virtual std::string userName() = 0;

  // The processes other than this one that have the node open (any of
  // their descriptors), from each process's descriptors under /proc. A
  // process that has the other side of the pseudo-terminal open as well is
  // its far end (a software modem), not a user of the port, and is left out.
  virtual NodeUsers processesWithOpen(NodeIdentity node) = 0;

  // The environment, "NAME=value" entries in their stored order.
  virtual std::vector<std::string> environment() = 0;

  // The directory of this program's own executable as the kernel names it;
  // empty when that cannot be learnt (no /proc): nothing stands in for it.
  virtual std::string programDirectory() = 0;

  // Starts the program and waits until it has ended. It runs in a process
  // group of its own, the terminal's foreground when the terminal is ours:
  // the interrupt and quit keys are its and do not end this process, and its
  // suspend key stops it only, which is continued at once; the same signals
  // from outside are termination requests as ever. Bounded: still running
  // kCommandGrace after a termination request (or after its start, when
  // detached), its group gets SIGTERM, then SIGKILL (command_bound.h), and its
  // end says so. Meanwhile the watched device is taken in, onRedraw is called
  // at each resize and, with captureOutput, onOutput receives the output.
  virtual LaunchResult launch(const LaunchRequest& request,
                              const std::function<void(std::string_view)>& onOutput) = 0;
};

}  // namespace varnoke
