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
  const std::optional<FileIdentity> before = files.identityOf(kChannel);
  while (!files.atEndOfFile(kChannel)) {
    pageNumber = files.readLine(kChannel);
    ++lines;
  }
  if (linesRead != nullptr) *linesRead = lines;
  // A line added while the file was read may not be among the lines read:
  // then the identity before matches the file no more, and it is kept.
  if (identityRead != nullptr) *identityRead = before;
  files.closeFile(kChannel);
  return pageNumber;
}

Text deleteLine(const Settings& settings) {
  Text line("DEL ");
  line.append(settingName(settings.pageFile.view()));
  return line;
}

namespace {

// What the name leads to now, as the interpreter will resolve it, against
// the file that was read.
enum class RequestNow {
  kUnchanged,  // the file read, with the identity it had
  kChanged,    // another file, or the file read with other bytes
  kGone,       // nothing
  kDevice,     // a device such as NUL, or a request without an identity: DEL leaves it alone
};

RequestNow pageFileNow(FileSystem& files, const Settings& settings,
                       const std::optional<FileIdentity>& identityRead) {
  if (!identityRead) return RequestNow::kDevice;
  Target target = findTarget(files, settingName(settings.pageFile.view()));
  switch (target.kind) {
    case TargetKind::kFile:
      return files.identityAt(target.hostPath) == identityRead ? RequestNow::kUnchanged
                                                               : RequestNow::kChanged;
    case TargetKind::kNewFile:
    case TargetKind::kPathNotFound:
      return RequestNow::kGone;
    case TargetKind::kNull:
    case TargetKind::kDevice:
      return RequestNow::kDevice;
    default:
      return RequestNow::kChanged;  // a directory, or something else, in its place
  }
}

}  // namespace

RequestDeletion deletePageFile(Console& console, PageFileRoles system, const Settings& settings,
                               const std::optional<FileIdentity>& identityRead) {
  switch (pageFileNow(system.files, settings, identityRead)) {
    case RequestNow::kUnchanged:
    case RequestNow::kDevice:
      break;
    case RequestNow::kChanged:
      return {Deletion::kChanged, false};
    case RequestNow::kGone:
      return {Deletion::kGone, false};
  }
  CommandOutcome outcome =
      runCommandForOutcome(console, {system.processes, system.lifetime},
                           deleteLine(settings).view(), HandOver{{}, identityRead});
  if (outcome.ownInterpreter && outcome.end.signal == 0 &&
      outcome.end.exitCode == errors::kFileNotFound) {
    return {Deletion::kGone, true};
  }
  // A device read (NUL) is left alone by DEL and counts as done; the file
  // read standing under the name after the line was not deleted, and
  // another file there after a refusal came in the instant before the
  // unlink.
  switch (pageFileNow(system.files, settings, identityRead)) {
    case RequestNow::kUnchanged:
      return {Deletion::kRefused, true};
    case RequestNow::kChanged:
      if (outcome.end.signal != 0 || outcome.end.exitCode != 0) return {Deletion::kChanged, true};
      break;
    case RequestNow::kGone:
    case RequestNow::kDevice:
      break;
  }
  return {Deletion::kDeleted, true};
}

}  // namespace varnoke
