/*
 * Finds the fixed report texts by searching two constant tables, one of numbered errors and one of
 * conditions that also carry a report form. messageFor tries the numbers first and then the
 * conditions; reportFormFor needs only the conditions, because an error absent there takes the
 * full form. Low-level faults have a switch of their own and never pass through the tables.
 */
#include "services/failure/messages.h"

#include <string>

namespace varnoke {
namespace {

struct NumberedMessage {
  Error error;
  std::string_view message;
};

constexpr NumberedMessage kNumberedMessages[] = {
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {11, "Division by zero"},
    {14, "Out of string space"},
    {24, "Device timeout"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {62, "Input past end of file"},
    {64, "Bad file name"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {255, "Unprintable error"},
};

struct Condition {
  Error error;
  std::string_view message;
  ReportForm form;
};

// Error 7 and kNoRoomForDataArea share the text "Out of memory" but not the form: 7 has no row
// here and is reported in full, while 259 gets kStartUp.
constexpr Condition kConditions[] = {
    {errors::kStringSpaceCorrupt, "String space corrupt", ReportForm::kFull},
    {errors::kOutOfStackSpace, "Out of stack space", ReportForm::kFull},
    {errors::kRequiresDos210, "Requires DOS 2.10 or later", ReportForm::kStartUp},
    {errors::kNoRoomForDataArea, "Out of memory", ReportForm::kStartUp},
    {errors::kDosMemoryArenaError, "DOS memory-arena error", ReportForm::kStartUp},
    {errors::kFarHeapCorrupt, "Far heap corrupt", ReportForm::kStartUp},
    // The answer itself follows in the report (Failure::message).
    {errors::kModemAnswered, "Modem answered", ReportForm::kFull},
};

// The pointer leads into the constant table and stays valid for the whole run; null means the
// error is not a condition.
const Condition* conditionOf(Error error) {
  for (const Condition& condition : kConditions) {
    if (condition.error == error) return &condition;
  }
  return nullptr;
}

}  // namespace

std::string_view messageFor(Error error) {
  for (const NumberedMessage& entry : kNumberedMessages) {
    if (entry.error == error) return entry.message;
  }
  if (const Condition* condition = conditionOf(error)) return condition->message;
  // Numbers without a row, such as 8 or 300, end here with the same words as 255.
  return "Unprintable error";
}

ReportForm reportFormFor(Error error) {
  const Condition* condition = conditionOf(error);
  return condition != nullptr ? condition->form : ReportForm::kFull;
}

std::string_view faultText(LowLevelFault fault) {
  switch (fault) {
    case LowLevelFault::kStackOverflow:
      return "R6000\r\n- stack overflow\r\n";
    case LowLevelFault::kFloatingPointNotLoaded:
      return "R6002\r\n- floating point not loaded\r\n";
    case LowLevelFault::kIntegerDivideByZero:
      return "R6003\r\n- integer divide by 0\r\n";
  }
  // Only a value outside the enumerators gets this far.
  return "";
}

std::string lowLevelFaultReport(LowLevelFault fault) {
  return "\r\nrun-time error " + std::string(faultText(fault));
}

}  // namespace varnoke
