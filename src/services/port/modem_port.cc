#include "services/port/modem_port.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "services/port/port_device.h"
#include "services/port_lock/lock_entry.h"

namespace varnoke::port {

ModemPort::ModemPort(std::string lockDirectory, LockEntries entries)
    : lockDirectory_(std::move(lockDirectory)), entries_(entries) {}

ModemPort::~ModemPort() { release(); }

void ModemPort::acquire(ModemPortRoles system, std::string_view port,
                        std::optional<NodeIdentity> node, CallSite site) {
  release();
  notes_.clear();
  garbageSince_ = std::chrono::nanoseconds{-1};
  system_.emplace(system);
  node_ = node;
  std::optional<std::string> device = portDevicePath(system.files, port);
  // Not a device to hold: the interpreter's write fault tells that story.
  if (!device) return;
  lockPath_ = lockFilePath(lockDirectory_, *device);
  if (entries_ == LockEntries::kActOn) system.files.removeAbandonedCreations(lockDirectory_);
  std::chrono::nanoseconds deadline = system.clock.monotonicNanos() + kPortWait;
  for (;;) {
    switch (tryOnce(system, *device, site)) {
      case Try::kHeld:
        devicePath_ = *device;
        // Raw input, so the line does not echo the modem's answers back to
        // it; the line prepared so that neither our open nor our close drops
        // DTR.
        system.devices.setRawMode(handle_);
        system.devices.prepareSerialLine(handle_);
        return;
      case Try::kGiveUp:
        return;
      case Try::kBusy:
        if (entries_ == LockEntries::kLeaveAsFound) return;
        break;
    }
    std::chrono::nanoseconds now = system.clock.monotonicNanos();
    if (now >= deadline) {
      std::string detail = *device + ": locked by another program";
      if (holder_ > 0) detail = *device + ": in use by " + holderWords(system.processes, holder_);
      reportFailure(Failure{errors::kPermissionDenied, site, "", std::move(detail)});
    }
    system.clock.sleepUntil(std::min(now + kPortRetry, deadline));
    if (int signal = system.lifetime.pendingTerminationSignal(); signal != 0) {
      endOnTerminationRequest(signal);
    }
  }
}

ModemPort::Try ModemPort::tryOnce(ModemPortRoles& system, const std::string& device,
                                  CallSite site) {
  OpenOutcome opened = node_ ? system.files.openNode(device, *node_, NodeAccess::kRead)
                             : system.files.openForReading(device);
  if (opened.error != HostError::kNone) return Try::kGiveUp;  // missing, elsewhere, ENXIO, EIO
  FileHandle handle = opened.handle;
  auto busy = [&](int holder) {
    system.files.close(handle);
    holder_ = holder;
    return Try::kBusy;
  };
  if (!system.devices.isTerminal(handle) || system.devices.isConsoleTerminal(handle)) {
    system.files.close(handle);
    return Try::kGiveUp;
  }
  if (HostError locked = system.devices.lockDevice(handle); locked != HostError::kNone) {
    if (locked == HostError::kLocked) {
      return busy(system.devices.probeDeviceLocks(handle).recordHolder);
    }
    system.files.close(handle);
    return Try::kGiveUp;
  }
  // The flock comes first: two runs never both get past it, so the lock
  // file's check-then-remove of a stale lock cannot race between them.
  std::string content = lockFileContent(system.processes.processId());
  LockEntry stale;
  for (int attempt = 0; attempt < 2; ++attempt) {
    stale = LockEntry{};
    CreateOutcome created = system.files.createExclusiveFile(lockPath_, content);
    if (created == CreateOutcome::kCreated) {
      lockFileHeld_ = true;
      handle_ = handle;
      return Try::kHeld;
    }
    // Judged also where no lock file can be made: a live holder's lock is
    // waited for all the same.
    LockEntry entry = judgeLockEntry({system.files, system.processes}, lockPath_);
    if (entry.kind != LockEntry::Kind::kNamesNobody) garbageSince_ = std::chrono::nanoseconds{-1};
    switch (entry.kind) {
      case LockEntry::Kind::kNothing:
        // An ordinary user outside the lock directory's group: the flock
        // alone keeps the port ours.
        if (created == CreateOutcome::kRefused) {
          handle_ = handle;
          return Try::kHeld;
        }
        continue;  // removed in the meantime: try to create it again
      case LockEntry::Kind::kThisProcess:
        lockFileHeld_ = true;  // left by this process: it is ours
        handle_ = handle;
        return Try::kHeld;
      case LockEntry::Kind::kLiveHolder:
        return busy(entry.pid);
      case LockEntry::Kind::kUnreadable:
        return busy(0);
      case LockEntry::Kind::kNotALock:
        system.files.close(handle);
        if (entries_ == LockEntries::kLeaveAsFound) return Try::kGiveUp;
        reportFailure(Failure{errors::kPermissionDenied, site, "",
                              lockPath_ + ": " + lockEntryWords(entry) +
                                  " stands in the place of the port's lock file, and no "
                                  "dial-out program makes one: remove it"});
      case LockEntry::Kind::kNamesNobody: {
        if (entries_ == LockEntries::kLeaveAsFound) break;
        std::chrono::nanoseconds now = system.clock.monotonicNanos();
        if (garbageSince_ < std::chrono::nanoseconds::zero()) garbageSince_ = now;
        if (now - garbageSince_ < kGarbageLockAge) return busy(0);
        break;
      }
      case LockEntry::Kind::kStale:
      case LockEntry::Kind::kZombie:
      case LockEntry::Kind::kDanglingLink:
        break;
    }
    stale = entry;
    if (!entry.removable || entries_ == LockEntries::kLeaveAsFound) break;
    removeLockEntry(system.files, lockPath_, entry);
  }
  // A stale lock that cannot be removed (the sticky lock directory keeps
  // another user's file): its holder is gone and the flock is ours, but
  // programs that look only at lock files do not see that.
  if (stale.kind != LockEntry::Kind::kNothing && !stale.removable &&
      entries_ == LockEntries::kActOn) {
    notes_.push_back(passedOverNote(system, stale));
  }
  handle_ = handle;
  return Try::kHeld;
}

std::string ModemPort::endCallByClosing() {
  if (handle_ < 0) return {};
  const std::string device = devicePath_;
  system_->devices.hangUpOnClose(handle_);
  release();
  // A software modem's line is a pseudo-terminal: its close is what the
  // far end sees.
  if (device.starts_with("/dev/pts/")) return "closed " + device + ", which ends its far end's session";
  return "closed " + device + " with HUPCL set, so DTR dropped";
}

std::string ModemPort::passedOverNote(ModemPortRoles& system, const LockEntry& stale) const {
  const std::string owner = stale.owner.value_or("another user");
  return lockPath_ + " is " + lockEntryWords(stale) + "; it belongs to " + owner +
         " and this user may not remove it, so the port is held by its flock alone and "
         "programs that use only UUCP lock files are not kept out: remove it as " +
         whoMayRemove(stale, system.processes.userName());
}

void ModemPort::release() {
  if (!system_) return;
  if (lockFileHeld_) {
    LockFileReading reading = readLockFile(system_->files, lockPath_);
    if (reading.kind == LockFileReading::Kind::kHolder &&
        reading.pid == system_->processes.processId()) {
      system_->files.removeFile(lockPath_);
    }
    lockFileHeld_ = false;
  }
  if (handle_ >= 0) system_->files.close(handle_);
  handle_ = -1;
  devicePath_.clear();
}

}  // namespace varnoke::port
