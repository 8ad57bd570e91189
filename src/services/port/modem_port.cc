#include "services/port/modem_port.h"

#include <algorithm>
#include <utility>

#include "services/port/port_device.h"

namespace varnoke::port {

ModemPort::ModemPort(std::string lockDirectory) : lockDirectory_(std::move(lockDirectory)) {}

ModemPort::~ModemPort() { release(); }

void ModemPort::acquire(System& system, std::string_view port, CallSite site) {
  release();
  system_ = &system;
  std::optional<std::string> device = portDevicePath(system, port);
  if (!device) return;
  lockPath_ = lockFilePath(lockDirectory_, *device);
  std::int64_t deadline = system.monotonicNanos() + kPortWaitNanos;
  for (;;) {
    switch (tryOnce(system, *device)) {
      case Try::kHeld:
        devicePath_ = *device;
        system.setRawMode(handle_);
        system.prepareSerialLine(handle_);
        return;
      case Try::kGiveUp:
        return;
      case Try::kBusy:
        break;
    }
    std::int64_t now = system.monotonicNanos();
    if (now >= deadline) {
      std::string detail = *device + ": locked by another program";
      if (holder_ > 0) {
        std::string name = system.processName(holder_);
        detail = *device + ": in use by " +
                 (name.empty() ? "process " + std::to_string(holder_)
                               : name + " (process " + std::to_string(holder_) + ")");
      }
      reportFailure(Failure{errors::kPermissionDenied, site, "", std::move(detail)});
    }
    system.sleepUntil(std::min(now + kPortRetryNanos, deadline));
    if (int signal = system.pendingTerminationSignal(); signal != 0) {
      endOnTerminationRequest(signal);
    }
  }
}

ModemPort::Try ModemPort::tryOnce(System& system, const std::string& device) {
  OpenOutcome opened = system.openForReading(device);
  if (opened.error != HostError::kNone) return Try::kGiveUp;
  FileHandle handle = opened.handle;
  auto busy = [&](int holder) {
    system.close(handle);
    holder_ = holder;
    return Try::kBusy;
  };
  if (!system.isTerminal(handle) || system.isConsoleTerminal(handle)) {
    system.close(handle);
    return Try::kGiveUp;
  }
  if (HostError locked = system.lockDevice(handle); locked != HostError::kNone) {
    if (locked == HostError::kLocked) return busy(system.probeDeviceLocks(handle).recordHolder);
    system.close(handle);
    return Try::kGiveUp;
  }
  // The flock comes first: two runs never both get past it, so the lock
  // file's check-then-remove of a stale lock cannot race between them.
  std::string content = lockFileContent(system.processId());
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (system.createExclusiveFile(lockPath_, content)) {
      case CreateOutcome::kCreated:
        lockFileHeld_ = true;
        handle_ = handle;
        return Try::kHeld;
      case CreateOutcome::kRefused:
        // An ordinary user outside the lock directory's group: the flock
        // alone keeps the port ours.
        handle_ = handle;
        return Try::kHeld;
      case CreateOutcome::kExists:
        break;
    }
    LockFileReading reading = readLockFile(system, lockPath_);
    switch (reading.kind) {
      case LockFileReading::Kind::kMissing:
        continue;  // removed in the meantime: try to create it again
      case LockFileReading::Kind::kUnreadable:
        return busy(0);
      case LockFileReading::Kind::kGarbage: {
        std::int64_t now = system.monotonicNanos();
        if (garbageSince_ < 0) garbageSince_ = now;
        if (now - garbageSince_ < kGarbageLockNanos) return busy(0);
        break;
      }
      case LockFileReading::Kind::kHolder:
        garbageSince_ = -1;
        if (reading.pid == system.processId()) {
          lockFileHeld_ = true;  // left by this process: it is ours
          handle_ = handle;
          return Try::kHeld;
        }
        if (system.processExists(reading.pid)) return busy(reading.pid);
        break;
    }
    removeLockFile(system, lockPath_, reading);  // stale
  }
  // A stale lock that cannot be removed (the sticky lock directory keeps
  // another user's file): its holder is gone and the flock is ours.
  handle_ = handle;
  return Try::kHeld;
}

void ModemPort::release() {
  if (system_ == nullptr) return;
  if (lockFileHeld_) {
    LockFileReading reading = readLockFile(*system_, lockPath_);
    if (reading.kind == LockFileReading::Kind::kHolder && reading.pid == system_->processId()) {
      system_->removeFile(lockPath_);
    }
    lockFileHeld_ = false;
  }
  if (handle_ >= 0) system_->close(handle_);
  handle_ = -1;
  devicePath_.clear();
}

}  // namespace varnoke::port
