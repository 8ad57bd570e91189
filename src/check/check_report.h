// The report of varnoke --check: one line per thing a run needs from its
// set-up, each with its verdict, what was found in the operator's terms and,
// unless it is ok, a fix that works when followed literally:
//
//   port: ok: /dev/ttyS1: a serial line this user may open for reading and writing
//   lock file: warn: /var/lock/LCK..ttyS1: a stale lock of process 999, which has ended; fix: ...
//   modem: FAIL: "AT" sent; it answered ERROR, and no OK within 3 s; fix: ...
//
// A warning leaves a page possible; a FAIL means no page could go out.
#pragma once

#include <string>
#include <vector>

#include "services/failure/failure.h"

namespace varnoke::check {

enum class Verdict { kOk, kWarn, kFail };

struct CheckLine {
  std::string check;  // "settings file", "port", ...
  Verdict verdict = Verdict::kOk;
  std::string found;  // what was found, printable ASCII only
  std::string fix;    // unless ok: what to do; may be empty
};

CheckLine ok(std::string check, std::string found);
CheckLine warn(std::string check, std::string found, std::string fix);
CheckLine fail(std::string check, std::string found, std::string fix);

struct CheckReport {
  std::vector<CheckLine> lines;
  // True when no line is a FAIL: a page could go out.
  bool pageCouldGoOut() const;
};

// A failure that a run's operation reported, in the operator's terms: its
// host detail when it has one, otherwise its message.
std::string failureWords(const ReportedFailure& failure);

// The report as it is printed: each line ended by "\n", then "A page could
// go out." or "No page could go out: see the FAIL lines.".
std::string reportText(const CheckReport& report);

}  // namespace varnoke::check
