/*
 * Makes the report's line on the page request file in three stages: the name, the reading, and the
 * right to delete. The first stage that fails writes the line and ends the check. A file that is
 * not there yet is no failure: the place where it would be made is judged instead, so a directory
 * that cannot be changed shows before the first page is due. A number once read stays in the
 * finding even if deletion is refused, and the set-up check uses it to measure the dial line.
 */
#include "check/request_check.h"

#include "paging/diagnostics.h"
#include "paging/page_request.h"
#include "services/names/host_path.h"
#include "services/names/name_target.h"
#include "services/names/setting_name.h"
#include "services/text/printable.h"

namespace varnoke::check {

namespace {

// Octal, as modes are written: 01777 & 01000 is not zero, 0775 & 01000 is.
constexpr unsigned kSticky = 01000;

// Why this user may not delete a request in the directory (the file, when
// it is there, belonging to owner); empty when it may.
struct Refusal {
  std::string why;
  std::string fix;
};
// Goes from the directory as a whole to the single file: permissions, then a read-only file
// system, then the sticky bit. Deleting a file changes its directory, so the file's own mode is
// not asked for.
std::optional<Refusal> deleteRefusal(RequestCheckRoles& system, const std::string& directory,
                                     const std::optional<std::string>& owner, bool present,
                                     bool removable) {
  const std::string user = system.processes.userName();
  const DirectoryAccess access = system.files.directoryAccess(directory);
  const std::string shown = printableAscii(shownHostPath(system.files, directory));
  if (access.state == DirectoryAccess::State::kRefused) {
    return Refusal{"this user (" + user + ") may not change " + shown + " (" + permissionsWords(access) +
                       "), so DEL cannot remove a request and every run pages it again",
                   "as root: chown " + user + " " + shown + ", or chmod g+w " + shown +
                       " and adduser " + user + " " + access.group.value_or("GROUP")};
  }
  if (access.state == DirectoryAccess::State::kReadOnly) {
    return Refusal{shown + " is on a read-only file system, so DEL cannot remove a request",
                   "keep the board's directory on a file system mounted read-write"};
  }
  // All three must hold. For a file not there yet the owner is still unknown, so a directory of
  // mode 1777 without a request in it gives no refusal here.
  if (present && !removable && (access.mode & kSticky) != 0) {
    return Refusal{shown + " is sticky and the request belongs to " + owner.value_or("another user") +
                       ": only its owner, the directory's owner or root may delete it",
                   "let the board write the request as " + user + ", or chown " + user + " " +
                       shown};
  }
  return std::nullopt;
}

}  // namespace

RequestFinding checkPageRequest(RequestCheckRoles system, FileChannels& files,
                                const Settings& settings) {
  RequestFinding finding;
  const std::string name = printableAscii(settingName(settings.pageFile.view()));
  if (wordBreakIn(settings.pageFile.view())) {
    finding.line = fail("page request file", pageFileNotOneNameWords(settings.pageFile.view()),
                        "name an 8.3 file without blanks, such as PAGE.TXT");
    return finding;
  }
  std::string found;
  try {
    ThrowingFailureHandler failures;
    finding.pageNumber = readPageNumber(files, settings);
    found = name + " is there; the number to show is \"" +
            printableAscii(finding.pageNumber->view()) + "\"";
  } catch (const ReportedFailure& failure) {
    // The exception may leave readPageNumber with the file still open, and files belongs to the
    // caller and lives on.
    files.closeAllFiles();
    // Only a missing file goes on to the deletion test; for other failures the reading already
    // decides the line.
    if (failure.error != errors::kFileNotFound) {
      finding.line = fail("page request file", name + ": " + printableAscii(failureWords(failure)),
                          "name an 8.3 file (such as PAGE.TXT) that this user may read and "
                          "delete");
      return finding;
    }
    found = name + " is not there yet: the board writes it for a page";
  }
  // Where DEL would find it: the file itself, or the place a new one goes.
  Target target = findTarget(system.files, settingName(settings.pageFile.view()));
  // For both kinds the host path names an entry in the directory that DEL would have to change.
  // Other kinds skip the test, and the line then makes no claim about deleting.
  if (target.kind == TargetKind::kFile || target.kind == TargetKind::kNewFile) {
    const bool present = target.kind == TargetKind::kFile;
    const DirectoryEntry entry = system.files.directoryEntry(target.hostPath);
    if (std::optional<Refusal> refusal =
            deleteRefusal(system, std::string(directoryOf(target.hostPath)), entry.owner, present,
                          entry.removable)) {
      finding.line = fail("page request file", found + "; but " + refusal->why, refusal->fix);
      return finding;
    }
    found += "; this user may delete it";
  }
  finding.line = ok("page request file", found);
  return finding;
}

}  // namespace varnoke::check
