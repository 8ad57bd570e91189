// The fixed words of the failure report: the message of every error number
// and of the conditions reported by their text alone, which of them carry
// the module and location, and the texts of the low-level faults.
#pragma once

#include <string_view>

#include "services/failure/failure.h"

namespace varnoke {

// The full form names the module and the location of the failing call; the
// start-up form is the message alone, and is never followed by a key wait.
enum class ReportForm { kFull, kStartUp };

// The message of an error number (1 to 255) or of a condition without a
// number (errors::kStringSpaceCorrupt and after). A number without a
// message of its own, or anything outside those ranges, gives the message
// of 255, "Unprintable error".
std::string_view messageFor(Error error);

// kStartUp for the conditions that only start-up and the memory hand-over
// raise; kFull for every error number and everything else.
ReportForm reportFormFor(Error error);

// The faults below the failure report, which end the process with exit
// code 255.
enum class LowLevelFault {
  kStackOverflow,           // R6000
  kFloatingPointNotLoaded,  // R6002
  kIntegerDivideByZero,     // R6003
};

// The fault's own text, its line ends included ("R6000\r\n- stack
// overflow\r\n").
std::string_view faultText(LowLevelFault fault);

// What is written for the fault: "\r\nrun-time error " and its text.
std::string lowLevelFaultReport(LowLevelFault fault);

}  // namespace varnoke
