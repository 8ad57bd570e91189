#include "paging/page_request.h"

#include "services/command/run_command.h"
#include "services/names/name_target.h"

namespace varnoke {

namespace {

constexpr FileRole kPageRequestRole{
    "page request file", "nothing to page: no page was requested since the last one went out",
    "the second line of the group in VARNOKE.CFG is blank"};

}  // namespace

Text readPageNumber(FileChannels& files, const Settings& settings,
                    std::optional<FileIdentity>* identityRead) {
  constexpr int kChannel = 1;
  Text pageNumber;
  files.openForInput(settings.pageFile.view(), kChannel, kPageRequestRole);
  while (!files.atEndOfFile(kChannel)) {
    pageNumber = files.readLine(kChannel);
  }
  if (identityRead != nullptr) *identityRead = files.identityOf(kChannel);
  files.closeFile(kChannel);
  return pageNumber;
}

bool pageFileUnchanged(FileSystem& files, const Settings& settings,
                       const std::optional<FileIdentity>& identityRead) {
  if (!identityRead) return true;
  Target target = findTarget(files, settings.pageFile.view());
  if (target.kind != TargetKind::kFile) {
    // Gone, or something else now: only a device read is left to DEL.
    return target.kind == TargetKind::kNull ||
           target.kind == TargetKind::kDevice;
  }
  return files.identityAt(target.hostPath) == identityRead;
}

bool deletePageFile(Console& console, PageFileRoles system, const Settings& settings,
                    const std::optional<FileIdentity>& identityRead) {
  if (!pageFileUnchanged(system.files, settings, identityRead)) return false;
  runCommand(console, {system.processes, system.lifetime},
             join("DEL ", settings.pageFile).view());
  return true;
}

}  // namespace varnoke
