// The failure report's exact bytes.
#pragma once

#include <string>

#include "services/failure/failure.h"
#include "services/failure/location.h"

namespace varnoke {

// The module name field of the full form: seven letters and a blank.
inline constexpr std::string_view kModuleNameField = "VARNOKE ";

// A line end, the error's message, and in the full form " in module
// VARNOKE  at address SSSS:OOOO" (the location in upper-case hexadecimal
// with leading zeros), then a line end.
std::string formatReport(Error error, CallSite site);

// The same with the location given, and with a message in place of the
// error's own when one is given.
std::string formatReport(Error error, ReportLocation location, std::string_view message = {});

// The report of a failure: its own message when it has one.
std::string formatReport(const Failure& failure);

// The failure's own message, or its error's.
std::string reportMessage(const Failure& failure);

// The location as the report prints it: "SSSS:OOOO" in upper-case hex.
std::string locationText(ReportLocation location);

// A signal as reports and logs name it: "signal 15 (Terminated)".
std::string signalDescription(int signal);

// The key wait's prompt: a line end and "Hit any key to return to system".
inline constexpr std::string_view kKeyWaitPrompt = "\r\nHit any key to return to system";

}  // namespace varnoke
