/*
 * Builds the text of a failure report. The formatReport overloads all end in the one that takes a
 * location and a message, which uses the given message or else messageFor's, and lets
 * reportFormFor decide whether module and address follow.
 */
#include "services/failure/report.h"

#include <cstring>

#include "services/failure/messages.h"

namespace varnoke {
namespace {

// Takes the highest four bits first: 0x00A5 is shifted by 12, 8, 4 and 0 and gives 0, 0, A, 5. The
// fixed four steps keep the leading zeros.
void appendHex4(std::string& out, std::uint16_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace

std::string formatReport(Error error, CallSite site) {
  return formatReport(error, locationOf(site));
}

std::string formatReport(const Failure& failure) {
  return formatReport(failure.error, locationOf(failure.site), failure.message);
}

std::string formatReport(Error error, ReportLocation location, std::string_view message) {
  std::string out = "\r\n";
  out += message.empty() ? messageFor(error) : message;
  if (reportFormFor(error) == ReportForm::kFull) {
    out += " in ";
    out += "module ";
    out += kModuleNameField;
    out += " at address ";
    out += locationText(location);
  }
  out += "\r\n";
  return out;
}

std::string reportMessage(const Failure& failure) {
  return failure.message.empty() ? std::string(messageFor(failure.error)) : failure.message;
}

std::string locationText(ReportLocation location) {
  std::string text;
  appendHex4(text, location.segment);
  text += ':';
  appendHex4(text, location.offset);
  return text;
}

std::string signalDescription(int signal) {
  // Some systems return null for a number they do not know; the text is then the number alone.
  const char* description = strsignal(signal);
  return "signal " + std::to_string(signal) +
         (description != nullptr ? " (" + std::string(description) + ")" : "");
}

}  // namespace varnoke
