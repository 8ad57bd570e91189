/*
 * Judges a port's lock directory, and whatever already stands under the port's lock file name, and
 * words both as one report line with one fix. The entry is judged first, on its own, so that its
 * result can be shared; checkLockDirectory then takes it by pointer, judges the directory and lets
 * the entry add words. Verdict and fix start from the directory and give way when the entry is
 * graver. The commands in the fixes are text for the reader and are not carried out.
 */
#include "check/lock_check.h"

#include "services/port_lock/lock_directory.h"
#include "services/port_lock/lock_entry.h"
#include "services/port_lock/lock_file.h"
#include "services/text/printable.h"

namespace varnoke::check {

namespace {

// What makes the directory writable again for this user.
std::string directoryFix(const port::LockDirectory& directory, const std::string& path,
                         const std::string& user) {
  // The path comes in already made printable, since it is pasted into commands here. There is no
  // default, so a compiler that warns of unhandled enumerators points here when a kind is added.
  switch (directory.kind) {
    case port::LockDirectory::Kind::kMissing:
      return "as root: mkdir -m 1777 " + path + " (on Debian it is a link to /run/lock)";
    case port::LockDirectory::Kind::kReadOnly:
      return "make " + path + " a link to /run/lock, which is never read-only";
    case port::LockDirectory::Kind::kFull:
      return "make room on its file system (df " + path + ")";
    case port::LockDirectory::Kind::kNotWritable:
      return "as root: chmod 1777 " + path + " (Debian's own mode), or add " + user +
             " to the group that may write it";
    case port::LockDirectory::Kind::kWritable:
      break;
  }
  return {};
}

}  // namespace

// Path and name both come from port.devicePath, which examinePort fills only for a device, so call
// this for a port found to be kTerminal. That path has its links resolved: a port named by a link
// to /dev/ttyS1 is looked up as LCK..ttyS1.
PortLockEntry judgePortLockEntry(LockCheckRoles system, const std::string& lockDirectory,
                                 const PortFinding& port) {
  PortLockEntry found;
  found.lockPath = port::lockFilePath(lockDirectory, port.devicePath);
  found.name = port::lockFileName(port.devicePath);
  found.entry = port::judgeLockEntry({system.files, system.processes}, found.lockPath);
  return found;
}

LockFinding checkLockDirectory(LockCheckRoles system, const std::string& lockDirectory,
                               const PortLockEntry* portEntry) {
  const std::string user = system.processes.userName();
  const port::LockDirectory directory =
      port::judgeLockDirectory(system.files, lockDirectory, user);
  const std::string where = printableAscii(lockDirectory);
  std::string found = where + ": " + port::lockDirectoryWords(directory);
  Verdict verdict = Verdict::kOk;
  std::string fix;
  if (directory.kind != port::LockDirectory::Kind::kWritable) {
    // A warning only: blocksTheRun stays false, so the AT line is still tried.
    verdict = Verdict::kWarn;
    found += "; a run keeps the port by its flock alone, and programs that use only lock "
             "files are not kept out";
    fix = directoryFix(directory, where, user);
  }

  LockFinding finding;
  if (portEntry != nullptr) {
    const std::string& lockPath = portEntry->lockPath;
    const port::LockEntry& entry = portEntry->entry;
    const std::string entryWords = portEntry->name + " is " + port::lockEntryWords(entry);
    const std::string remove = "rm " + printableAscii(lockPath);
    // Lets the graver finding own the fix, which rests on Verdict's values rising from kOk to
    // kFail. The fix is chosen before verdict is raised, as both lines compare with the old
    // verdict. With a directory at kWarn, a stale entry, also kWarn, leaves the directory's fix
    // standing; an unreadable one, kFail, replaces it.
    auto worse = [&](Verdict to, std::string words, std::string entryFix) {
      found += "; " + printableAscii(words);
      if (to > verdict || fix.empty()) fix = std::move(entryFix);
      if (to > verdict) verdict = to;
    };
    switch (entry.kind) {
      case port::LockEntry::Kind::kNothing:
      case port::LockEntry::Kind::kLiveHolder:  // the port holders' line
      case port::LockEntry::Kind::kThisProcess:
        break;
      case port::LockEntry::Kind::kStale:
      case port::LockEntry::Kind::kZombie:
      case port::LockEntry::Kind::kDanglingLink:
        // The verdict is the same either way; what differs is who can carry out the fix.
        if (entry.removable) {
          worse(Verdict::kWarn, entryWords + ": a run removes it", "nothing, or remove it: " + remove);
        } else {
          worse(Verdict::kWarn,
                entryWords + "; it belongs to " + entry.owner.value_or("another user") +
                    " and this user may not remove it: a run passes it over and keeps the port "
                    "by its flock alone",
                "remove it as " + port::whoMayRemove(entry, user) + ": " + remove);
        }
        break;
      case port::LockEntry::Kind::kNamesNobody:
        worse(Verdict::kWarn, entryWords + ": a run takes it for stale after a second",
              "nothing, or remove it: " + remove);
        break;
      case port::LockEntry::Kind::kNotALock:
        // Set beside kFail because the set-up check reads this flag, not the verdict, to hold the
        // AT line back. The fix has its own rm -r, which also takes a directory, where the plain
        // rm of the other cases would refuse.
        finding.blocksTheRun = true;
        worse(Verdict::kFail,
              entryWords + ", which no dial-out program makes: every run ends with error 70",
              "remove it: rm -r " + printableAscii(lockPath));
        break;
      case port::LockEntry::Kind::kUnreadable:
        finding.blocksTheRun = true;
        worse(Verdict::kFail,
              entryWords + ": a run takes it for a holder's, waits 90 s and fails",
              "remove it as its owner or root: " + remove);
        break;
    }
  }
  finding.line = CheckLine{"lock directory", verdict, found, fix};
  return finding;
}

}  // namespace varnoke::check
