/*
 * Builds the verdict lines of a check and renders them as text. ok, warn and fail each set the
 * verdict, and ok leaves the fix empty. reportText prints the lines in the order they stand in the
 * report and closes with the sentence that pageCouldGoOut picks.
 */
#include "check/check_report.h"

#include <utility>

#include "services/failure/messages.h"

namespace varnoke::check {

CheckLine ok(std::string check, std::string found) {
  return CheckLine{std::move(check), Verdict::kOk, std::move(found), {}};
}

CheckLine warn(std::string check, std::string found, std::string fix) {
  return CheckLine{std::move(check), Verdict::kWarn, std::move(found), std::move(fix)};
}

CheckLine fail(std::string check, std::string found, std::string fix) {
  return CheckLine{std::move(check), Verdict::kFail, std::move(found), std::move(fix)};
}

// The first text that is not empty wins: the host detail, then the failure's own message, then the
// message looked up from its error.
std::string failureWords(const ReportedFailure& failure) {
  if (!failure.hostDetail.empty()) return failure.hostDetail;
  if (!failure.message.empty()) return failure.message;
  return std::string(messageFor(failure.error));
}

bool CheckReport::pageCouldGoOut() const {
  for (const CheckLine& line : lines) {
    if (line.verdict == Verdict::kFail) return false;
  }
  // A report with no lines also ends here, since it has no FAIL.
  return true;
}

std::string reportText(const CheckReport& report) {
  std::string text;
  for (const CheckLine& line : report.lines) {
    text += line.check;
    switch (line.verdict) {
      case Verdict::kOk:
        text += ": ok: ";
        break;
      case Verdict::kWarn:
        text += ": warn: ";
        break;
      case Verdict::kFail:
        text += ": FAIL: ";
        break;
    }
    text += line.found;
    if (line.verdict != Verdict::kOk && !line.fix.empty()) text += "; fix: " + line.fix;
    text += "\n";
  }
  text += report.pageCouldGoOut() ? "A page could go out.\n"
                                  : "No page could go out: see the FAIL lines.\n";
  return text;
}

}  // namespace varnoke::check
