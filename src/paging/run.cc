/*
 * Takes the program from the title screen to its end in one pass. The settings are loaded and
 * checked before the port is taken, so a run that fails a check stops before the modem is sent
 * anything. The modem then goes off hook, the request is read and dialled, and the line is hung
 * up; only after that is the request file deleted, so a failure on the way leaves the request in
 * place. Clean-up is registered with run.exit as the run goes along, because control never comes
 * back to the caller.
 */
#include "paging/run.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "paging/modem.h"
#include "paging/page_request.h"
#include "paging/run_checks.h"
#include "paging/run_log.h"
#include "services/port/modem_port.h"

namespace varnoke {
namespace {

namespace colors {
constexpr int kBlack = 0;
constexpr int kLightGrey = 7;
constexpr int kLightBlue = 9;
constexpr int kLightRed = 12;
constexpr int kYellow = 14;
}  // namespace colors

#ifndef VARNOKE_VERSION
#error "VARNOKE_VERSION is set by the build (the version the screen shows)"
#endif
// VARNOKE_VERSION has to be a string literal: it is joined to its neighbours at compile time, here
// and in the first credit line.
constexpr std::string_view kTitle = "Varnoke v" VARNOKE_VERSION;
constexpr std::string_view kAuthorCredit =
    "by the Varnoke developers - the SysOp pager, for Linux";

// Lines 8 to 12 are padded to 64 characters where they are printed.
constexpr std::array<std::string_view, 13> kClosingCredits = {
    "Varnoke v" VARNOKE_VERSION ", the SysOp pager, by the Varnoke developers.",
    "Varnoke is free of charge: copy it and pass it on to any board.",
    "It is written for the SysOps who run it, so your comments and",
    "suggestions decide what later versions will do. Tell us what works,",
    "what does not, and what you would like to see next. Write to any of",
    "the addresses below:",
    " ",
    "   The Varnoke developers",
    "   Issues and ideas: the issue tracker of the Varnoke project",
    "   Patches: as merge requests against its main branch",
    "   Mail: the address in the README that came with this copy",
    "   Boards: leave a message in the Varnoke area of your board",
    " ",
};
// Counted from 0, and both bounds are inclusive: 7 to 11 are the eighth to twelfth lines. A credit
// line added above them shifts both.
constexpr std::size_t kFirstAddressLine = 7;
constexpr std::size_t kLastAddressLine = 11;
constexpr std::size_t kAddressWidth = 64;

}  // namespace

void showTitle(Console& console) {
  console.clearWindow();
  console.setColors(colors::kLightBlue, colors::kBlack);
  console.moveCursor(1, 1);
  console.printLine(kTitle);
  console.moveCursor(2, 1);
  console.printLine(kAuthorCredit);
  // Set last, because rows 1 and 2 lie outside the window.
  console.setTextWindow(4, 20);
}

void showSettingsSummary(Console& console, const Settings& settings) {
  console.printText(join("Using port ", settings.port).view());
  console.printLine(".");
  console.printText(join("Using pagefile ", settings.pageFile).view());
  console.printLine(".");
  console.printText(join("Using sysop pager number ", settings.pagerNumber).view());
  console.printLine(".");
  console.printLine(" ");
  console.printLine("Initializing...");
}

void showClosingCredits(Console& console) {
  console.clearWindow();
  console.setColors(colors::kYellow, colors::kBlack);
  for (std::size_t i = 0; i < kClosingCredits.size(); ++i) {
    std::string line(kClosingCredits[i]);
    // resize pads but also cuts, so an address line longer than 64 characters would lose its end.
    if (i >= kFirstAddressLine && i <= kLastAddressLine) line.resize(kAddressWidth, ' ');
    console.printLine(line);
  }
  console.pauseSeconds(5);
}

void pageSysOp(RunContext& run) {
  Console& console = run.console;
  FileChannels files(run.system);
  // Registered before loadSettings opens the first file, so a failure there already finds it.
  run.exit.setFileCloser([&files] { files.closeAllFiles(); });

  // First phase: title, settings, summary.
  showTitle(console);
  console.setColors(colors::kLightRed, colors::kBlack);
  console.printLine("Looking up configuration file...");
  console.pauseSeconds(1);
  console.clearWindow();
  const Settings settings = loadSettings(files);
  showSettingsSummary(console, settings);
  // Nothing goes to the modem unless the page can end as it should.
  checkSettingsAreOneName(run.system, settings);
  const port::PortTarget portTarget = checkPortLeadsToModem(run.system, settings);
  checkSettingsLines(settings);

  // Second phase: paging and close-down. The port is this run's alone
  // until the program ends; what the modem answers is heard in every pause.
  port::ModemPort port;
  ModemCall modem{console, run.system, &run.exit};
  modem.target = portTarget;
  // Watching stops before the port closes, so a later pause does not watch a closed handle.
  modem.endCall = [&] {
    run.system.watchInput(-1);
    return port.endCallByClosing();
  };
  // Registered before acquire, so the port is released on a way out at any later point. The last
  // answers are taken in before silence is judged, and release comes last because the checks ask
  // the port for its state and path. linesSent keeps a run that failed before its first modem line
  // from being logged as unanswered.
  run.exit.addFinalStep([&] {
    if (port.held()) {
      modem.answers.hear(run.system.takeWatchedInput());
      if (modem.linesSent > 0 && !modem.answers.heardAnything()) {
        run.exit.record(LogPriority::kWarning, neverAnsweredLine(port.devicePath()));
        run.exit.addEndNote(neverAnsweredLine(port.devicePath()));
      }
    }
    port.release();
  });
  port.acquire(run.system, settings.port.view(), portTarget.node);
  for (const std::string& note : port.notes()) {
    run.exit.record(LogPriority::kWarning, note);
    run.exit.addEndNote(note);
  }
  // acquire can return without holding the port; the run then goes on, but no answers are listened
  // for.
  if (port.held()) {
    run.system.watchInput(port.handle());
    console.setWatchedInputListener([&] { hearModem(modem, run.system.takeWatchedInput()); });
  }

  // From the off-hook line until the hang-up line, every way out hangs up.
  resetModem(modem, settings.port);
  std::optional<FileIdentity> requestRead;
  int requestLines = 0;
  const Text pageNumber = readPageNumber(files, settings, &requestRead, &requestLines);
  console.printLine(join("Now Paging SysOp With Number: ", pageNumber).view());
  dialPager(modem, settings.port, settings.pagerNumber, pageNumber);
  hangUp(modem, settings.port);

  console.clearWindow();
  console.printLine("Page Successful!");
  console.pauseSeconds(2);
  console.clearWindow();
  Text notice = join("Deleting Old Paging File '", settings.pageFile);
  notice.append("'.");
  console.printLine(notice.view());
  PageRecord record;
  record.deletion = deletePageFile(console, run.system, settings, requestRead).outcome;
  record.callCutAfterNanos = modem.callCutAfterNanos;
  // Only the last line is paged, so three lines leave 2 superseded. The condition keeps a count of
  // 0 from becoming -1.
  record.supersededLines = requestLines > 1 ? requestLines - 1 : 0;
  console.pauseSeconds(2);
  console.clearWindow();
  console.printLine("Done!");
  console.pauseSeconds(2);
  showClosingCredits(console);
  console.setColors(colors::kLightBlue, colors::kBlack);
  console.printLine("Returing to system...");
  console.setColors(colors::kLightGrey, colors::kBlack);
  // Logged as information only when the file was deleted and the call was not cut; kGone or
  // kRefused, for example, makes it a warning though the page went out.
  run.exit.record(
      record.deletion == Deletion::kDeleted && !record.callCutAfterNanos ? LogPriority::kInfo
                                                                          : LogPriority::kWarning,
      pageSentLine(settings, pageNumber, record));
  for (std::string& note : pageSentNotes(settings, record)) run.exit.addEndNote(std::move(note));
  run.exit.endRun();
}

}  // namespace varnoke
