// varnoke --check: the set-up examined without paging anyone. It reads the
// settings file and the page request file as a run does, looks at where
// the port leads and whether this user may have it, finds the interpreter,
// measures the command lines, and speaks to the modem with one "AT" line
// through the interpreter (the port held as a run holds it), listening up
// to three seconds for its answer. It never sends the off-hook or dial
// line, never deletes and leaves no file behind.
//
// The report is plain lines for a terminal, a log or ssh, one per check:
// "<check>: ok: <what was found>" or "<check>: FAIL: <what was found>; fix:
// <what to do>". Bytes from files are shown as \xNN outside printable ASCII.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/port_lock/lock_file.h"
#include "services/system/system.h"

namespace varnoke {

// How long the modem's answer to the AT line is waited for.
inline constexpr std::chrono::nanoseconds kModemAnswerWait = std::chrono::seconds(3);

enum class Verdict { kOk, kFail };

struct CheckLine {
  std::string check;   // "settings file", "port", ...
  Verdict verdict = Verdict::kOk;
  std::string found;   // what was found, in the operator's terms
  std::string fix;     // for a failure: what to do; may be empty
};

struct CheckReport {
  std::vector<CheckLine> lines;
  // True when no check failed: a page could go out.
  bool pageCouldGoOut() const;
};

// What the check finds where the settings' port leads.
struct PortFinding {
  enum class Kind {
    kNull,      // NUL: a run without a modem
    kTerminal,  // a terminal device that this user may open and nobody holds
    kOtherDevice,  // a character device or FIFO that is not a terminal: written, never heard
    kUnusable,  // anything else: no modem line may go there
  } kind = Kind::kUnusable;
  std::string devicePath;  // the device's real path, when there is one
  std::string found;       // the words for the port line
  std::string fix;         // for kUnusable
};

// Where the port leads and whether it may be used now: its kind, opened
// for reading as a run opens it, its lock file and flock looked at.
// Nothing is written or locked.
PortFinding examinePort(System& system, std::string_view port,
                        std::string_view lockDirectory = port::kLockDirectory);

// Runs every check, in order, in the current directory. A termination
// request ends the process by its signal (with the port released).
CheckReport checkSetUp(System& system,
                       std::string_view lockDirectory = port::kLockDirectory);

// The report as the lines that are printed, each ended by "\n".
std::string reportText(const CheckReport& report);

// varnoke --check: runs the check, writes the report to the standard
// output and returns the exit status: 0 when a page could go out, 1
// otherwise.
int runSetUpCheck(System& system);

}  // namespace varnoke
