#include "paging/page_request.h"

#include "services/command/run_command.h"
#include "services/names/name_target.h"
#include "services/names/setting_name.h"

namespace varnoke {

namespace {

constexpr FileRole kPageRequestRole{
    "page request file", "nothing to page: no page was requested since the last one went out",
    "the second line of the group in VARNOKE.CFG is blank"};

}  // namespace

Text readPageNumber(FileChannels& files, const Settings& settings,
                    std::optional<FileIdentity>* identityRead, int* linesRead) {
  constexpr int kChannel = 1;
  Text pageNumber;
  int lines = 0;
  files.openForInput(settingName(settings.pageFile.view()), kChannel, kPageRequestRole);
  while (!files.atEndOfFile(kChannel)) {
    pageNumber = files.readLine(kChannel);
    ++lines;
  }
  if (linesRead != nullptr) *linesRead = lines;
  if (identityRead != nullptr) *identityRead = files.identityOf(kChannel);
  files.closeFile(kChannel);
  return pageNumber;
}

Text deleteLine(const Settings& settings) {
  Text line("DEL ");
  line.append(settingName(settings.pageFile.view()));
  return line;
}

bool pageFileUnchanged(FileSystem& files, const Settings& settings,
                       const std::optional<FileIdentity>& identityRead) {
  if (!identityRead) return true;
  Target target = findTarget(files, settingName(settings.pageFile.view()));
  if (target.kind != TargetKind::kFile) {
    // Gone, or something else now: only a device read is left to DEL.
    return target.kind == TargetKind::kNull ||
           target.kind == TargetKind::kDevice;
  }
  return files.identityAt(target.hostPath) == identityRead;
}

RequestDeletion deletePageFile(Console& console, PageFileRoles system, const Settings& settings,
                               const std::optional<FileIdentity>& identityRead) {
  if (!pageFileUnchanged(system.files, settings, identityRead)) return {Deletion::kChanged, false};
  CommandOutcome outcome = runCommandForOutcome(console, {system.processes, system.lifetime},
                                                deleteLine(settings).view());
  if (outcome.ownInterpreter && outcome.end.signal == 0 &&
      outcome.end.exitCode == errors::kFileNotFound) {
    return {Deletion::kGone, true};
  }
  // A device read (NUL) is left alone by DEL and counts as done; the file
  // read standing under the name after the line was not deleted.
  Target target = findTarget(system.files, settingName(settings.pageFile.view()));
  if (identityRead && target.kind == TargetKind::kFile &&
      system.files.identityAt(target.hostPath) == identityRead) {
    return {Deletion::kRefused, true};
  }
  return {Deletion::kDeleted, true};
}

}  // namespace varnoke
