/*
 * Decides from the settings and the file system whether a page can be sent and ended; a check
 * either returns or ends the run through reportFailure. Line lengths and the port's target are
 * taken from the finished command lines, not from the raw settings, so what is judged is what the
 * interpreter would be given.
 */
#include "paging/run_checks.h"

#include <string>
#include <utility>

#include "paging/modem.h"
#include "paging/page_request.h"
#include "paging/diagnostics.h"
#include "services/command/run_command.h"
#include "services/names/setting_name.h"
#include "services/port/port_target.h"

namespace varnoke {
namespace {

// Must match what hangUpLine writes before the port: portTargetOf cuts these 12 characters off to
// get the name.
constexpr std::string_view kHangUpPrefix = "Echo ATH >> ";

// fixedPart is the length of the line with an empty value, so the message can say what the value
// may hold: the DEL line has 4, which leaves 124 - 4 = 120.
void checkLength(const Text& line, std::string_view what, std::string_view value,
                 std::size_t fixedPart, CallSite site) {
  if (line.size() <= kMaxCommandLength) return;
  reportFailure(Failure{errors::kIllegalFunctionCall, site, {},
                        "the " + std::string(what) + " would be " + std::to_string(line.size()) +
                            " characters, and the interpreter takes " +
                            std::to_string(kMaxCommandLength) + " at most: the " +
                            std::string(value) + " may hold " +
                            std::to_string(kMaxCommandLength - fixedPart) +
                            "; nothing was sent to the modem"});
}

}  // namespace

std::optional<std::string> portNotOneName(FileSystem& files, const Settings& settings) {
  if (!wordBreakIn(settings.port.view())) return std::nullopt;
  const std::string_view first = splitAtWordBreak(settings.port.view()).first;
  port::PortTarget target = port::resolvePort(files, first);
  // COM2,9600 gives the first word COM2 and then its host path; a word that leads to no path is
  // quoted as it stands.
  return portNotOneNameWords(settings.port.view(),
                             target.hostPath.empty() ? first : std::string_view(target.hostPath));
}

void checkSettingsAreOneName(FileSystem& files, const Settings& settings, CallSite site) {
  if (std::optional<std::string> words = portNotOneName(files, settings)) {
    reportFailure(Failure{errors::kDeviceUnavailable, site, {}, std::move(*words)});
  }
  // Reached only when the port has passed, so with two bad names the port is the one reported.
  if (wordBreakIn(settings.pageFile.view())) {
    reportFailure(
        Failure{errors::kBadFileName, site, {}, pageFileNotOneNameWords(settings.pageFile.view())});
  }
}

port::PortTarget portTargetOf(FileSystem& files, const Settings& settings) {
  const Text line = hangUpLine(settings.port);
  return port::resolvePort(files, line.view().substr(kHangUpPrefix.size()));
}

port::PortTarget checkPortLeadsToModem(FileSystem& files, const Settings& settings,
                                       CallSite site) {
  port::PortTarget target = portTargetOf(files, settings);
  if (port::modemCanBeThere(target)) return target;
  reportFailure(Failure{errors::kDeviceUnavailable, site, {}, unusablePortWords(target)});
}

void checkSettingsLines(const Settings& settings, CallSite site) {
  checkLength(hangUpLine(settings.port), "hang-up line", "port", hangUpLine(Text()).size(),
              site);
  checkLength(offHookLine(settings.port), "off-hook line", "port", offHookLine(Text()).size(),
              site);
  // Its page file name is empty, so deleteLine gives the fixed part alone.
  Settings noName;
  checkLength(deleteLine(settings), "DEL line", "page request file's name",
              deleteLine(noName).size(), site);
}

}  // namespace varnoke
