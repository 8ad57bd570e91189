/*
 * Judges what stands at a lock path, words the judgment and removes an entry that was judged.
 * judgeLockEntry narrows step by step: is there an entry, does it lead anywhere, is it a regular
 * file, does it name a process, does that process run. The LockEntry it returns carries the
 * identity of the file that was read, which removeLockEntry compares again before it removes
 * anything.
 */
#include "services/port_lock/lock_entry.h"

namespace varnoke::port {

namespace {

std::string kindWords(EntryKind kind) {
  switch (kind) {
    case EntryKind::kRegular:
      return "a regular file";
    case EntryKind::kDirectory:
      return "a directory";
    case EntryKind::kCharDevice:
      return "a device";
    case EntryKind::kFifo:
      return "a FIFO";
    case EntryKind::kOther:
      return "a socket or block device";
    case EntryKind::kMissing:
      break;
  }
  return "nothing";
}

}  // namespace

LockEntry judgeLockEntry(LockEntryRoles system, const std::string& lockPath) {
  LockEntry entry;
  DirectoryEntry found = system.files.directoryEntry(lockPath);
  if (!found.present()) return entry;
  entry.what = found.kind;
  entry.symbolicLink = found.symbolicLink;
  entry.owner = found.owner;
  entry.removable = found.removable;
  // Present, yet nothing found once links are followed: that is a link whose target does not
  // exist.
  if (found.kind == EntryKind::kMissing) {
    entry.kind = LockEntry::Kind::kDanglingLink;
    return entry;
  }
  // Only a regular file is read: the open of a FIFO or a device could
  // reach a program at its far end.
  if (found.kind != EntryKind::kRegular) {
    entry.kind = LockEntry::Kind::kNotALock;
    return entry;
  }
  LockFileReading reading = readLockFile(system.files, lockPath);
  // Kept for the kinds below, kNamesNobody included, so that a caller who finds such a file old
  // enough can have it removed.
  entry.identity = reading.identity;
  switch (reading.kind) {
    case LockFileReading::Kind::kMissing:
      return LockEntry{};  // removed since the first look
    case LockFileReading::Kind::kUnreadable:
      entry.kind = LockEntry::Kind::kUnreadable;
      return entry;
    case LockFileReading::Kind::kGarbage:
      entry.kind = LockEntry::Kind::kNamesNobody;
      return entry;
    case LockFileReading::Kind::kHolder:
      break;
  }
  // Earlier returns leave pid at 0, so a nonzero pid means the file named a process.
  entry.pid = reading.pid;
  // Tested before the process state, because this process is itself running and would otherwise be
  // reported as a live holder.
  if (reading.pid == system.processes.processId()) {
    entry.kind = LockEntry::Kind::kThisProcess;
    return entry;
  }
  switch (system.processes.processState(reading.pid)) {
    case ProcessState::kRunning:
      entry.kind = LockEntry::Kind::kLiveHolder;
      entry.holderName = system.processes.processName(reading.pid);
      break;
    case ProcessState::kEnded:
      entry.kind = LockEntry::Kind::kZombie;
      break;
    case ProcessState::kGone:
      entry.kind = LockEntry::Kind::kStale;
      break;
  }
  return entry;
}

// kNamesNobody, kNotALock and kUnreadable stay out: none of them gives a process whose end could
// be shown.
bool isStale(const LockEntry& entry) {
  return entry.kind == LockEntry::Kind::kStale || entry.kind == LockEntry::Kind::kZombie ||
         entry.kind == LockEntry::Kind::kDanglingLink;
}

std::string lockEntryWords(const LockEntry& entry) {
  const std::string process = "process " + std::to_string(entry.pid);
  switch (entry.kind) {
    case LockEntry::Kind::kNothing:
      return "no lock file";
    case LockEntry::Kind::kLiveHolder:
      return entry.holderName.empty() ? "a lock of " + process
                                      : "a lock of " + entry.holderName + " (" + process + ")";
    case LockEntry::Kind::kThisProcess:
      return "a lock of this process (" + std::to_string(entry.pid) + ")";
    case LockEntry::Kind::kStale:
      return "a stale lock of " + process + ", which is gone";
    case LockEntry::Kind::kZombie:
      return "a stale lock of " + process + ", which has ended (a zombie)";
    case LockEntry::Kind::kNamesNobody:
      return "a lock file that names no process";
    case LockEntry::Kind::kDanglingLink:
      return "a dangling symbolic link";
    case LockEntry::Kind::kNotALock:
      // The link is mentioned for this kind alone; a lock file reached through a link is worded
      // like any other lock.
      return entry.symbolicLink ? "a symbolic link to " + kindWords(entry.what)
                                : kindWords(entry.what);
    case LockEntry::Kind::kUnreadable:
      return "a lock file that cannot be read";
  }
  return "no lock file";
}

std::string whoMayRemove(const LockEntry& entry, std::string_view userName) {
  // Root is not named twice when it owns the lock. For user bbs, a lock of uucp gives "uucp or
  // root", and one of bbs itself gives "root".
  if (!entry.owner || *entry.owner == userName || *entry.owner == "root") return "root";
  return *entry.owner + " or root";
}

void removeLockEntry(FileSystem& files, const std::string& lockPath, const LockEntry& entry) {
  // A dangling link was never opened and has no identity, so a second look at the entry takes the
  // place of the comparison.
  if (entry.kind == LockEntry::Kind::kDanglingLink) {
    DirectoryEntry now = files.directoryEntry(lockPath);
    if (now.symbolicLink && now.kind == EntryKind::kMissing) files.removeFile(lockPath);
    return;
  }
  // Entries that were not read, such as a directory or a FIFO, have no identity and are left
  // alone. Staleness is not tested here: a live holder's entry has an identity too, so the caller
  // must settle that first.
  if (!entry.identity || files.identityAt(lockPath) != entry.identity) return;
  files.removeFile(lockPath);
}

std::string holderWords(Processes& processes, int pid) {
  const std::string name = processes.processName(pid);
  return name.empty() ? "process " + std::to_string(pid)
                      : name + " (process " + std::to_string(pid) + ")";
}

}  // namespace varnoke::port
