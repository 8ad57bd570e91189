// The modem's port as a run holds it: open for reading (to hear the modem's
// answers) and used by this run alone, by the conventions of Linux dial-out
// programs: an exclusive flock on the device, a UUCP lock file (lock_file.h),
// and a shared record lock that tells our own interpreter that its parent is
// the holder (port_lock/port_in_use.h). Only a terminal device other than the
// program's console is held.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/failure/failure.h"
#include "services/port_lock/lock_entry.h"
#include "services/port_lock/lock_file.h"
#include "services/system/clock.h"
#include "services/system/devices.h"
#include "services/system/file_system.h"
#include "services/system/lifetime.h"
#include "services/system/processes.h"

namespace varnoke::port {

// How long a port that another holder has is waited for, and how often it
// is tried again meanwhile.
inline constexpr std::chrono::nanoseconds kPortWait = std::chrono::seconds(90);
inline constexpr std::chrono::nanoseconds kPortRetry = std::chrono::milliseconds(250);
// A lock file that names no process may be one being written by a program
// that does not write it atomically: it is stale once it has named nobody
// for this long.
inline constexpr std::chrono::nanoseconds kGarbageLockAge = std::chrono::seconds(1);

// The roles that holding the port uses.
struct ModemPortRoles {
  template <HostOf<Clock, FileSystem, Devices, Processes, Lifetime> Host>
  ModemPortRoles(Host& host)
      : clock(host), files(host), devices(host), processes(host), lifetime(host) {}
  Clock& clock;
  FileSystem& files;
  Devices& devices;
  Processes& processes;
  Lifetime& lifetime;
};

// What taking the port does with what it finds in the lock directory.
enum class LockEntries {
  // A run: what a killed run left and stale entries are removed, a holder
  // is waited for, something that is no lock ends the run.
  kActOn,
  // The check, which leaves everything as it found it: nothing is removed
  // and nobody waited for; with anything in the lock file's place the port
  // is held by its flock alone, and a holder, or something that is no lock,
  // leaves it not held.
  kLeaveAsFound,
};

class ModemPort {
 public:
  explicit ModemPort(std::string lockDirectory = std::string(kLockDirectory),
                     LockEntries entries = LockEntries::kActOn);
  // Releases what is still held.
  ~ModemPort();
  ModemPort(const ModemPort&) = delete;
  ModemPort& operator=(const ModemPort&) = delete;

  // Takes the port for this run: the device opened for reading (never
  // waiting for carrier, never as our controlling terminal), the flock and
  // the record lock, then the lock file. What stands in the lock file's
  // place is judged (lock_entry.h): a stale lock, a zombie's or a dangling
  // link is removed; one this user may not remove is passed over with a
  // note (notes()); the flock alone is taken where the lock directory
  // cannot be written. Holds nothing, and the run goes on, for NUL, a file,
  // a FIFO, CON, /dev/tty, the terminal of the standard streams or a device
  // that cannot be opened. Given the node the port led to when the run
  // began, only that node is opened (a name that leads elsewhere by now is
  // held by nobody, and its lines fail). The device's settings are touched
  // only once it is ours.
  //
  // A port another holder has (an flock, a live holder's lock, a lock file
  // that cannot be read, or one naming nobody for less than kGarbageLockAge)
  // is tried every kPortRetry for at most kPortWait; then error 70 at site
  // with host detail "<device>: in use by minicom (process N)", "... by
  // process N" (name unknown) or "...: locked by another program" (holder
  // unknown). A termination request in the wait ends the process. A
  // directory, FIFO, device or socket in the lock file's place (or a link to
  // one) is error 70 at once, with host detail "<lock file>: a directory
  // stands in the place of the port's lock file, ...: remove it". Call it
  // once per run.
  void acquire(ModemPortRoles system, std::string_view port,
               std::optional<NodeIdentity> node = std::nullopt,
               CallSite site = CallSite::current());

  // Ends a call that the hang-up line could not end, as the port allows,
  // and releases the port: the device is closed with HUPCL set and its
  // queued output discarded, the last descriptor of this run, so that a
  // serial line's DTR drops (a Hayes modem's factory &D2 then hangs up) and
  // a pseudo-terminal's far end sees its session end. What was done, in
  // words ("closed /dev/ttyS1 with HUPCL set, so DTR dropped"); empty when
  // nothing is held.
  std::string endCallByClosing();

  // Removes the lock file (only while it still names this process) and
  // closes the device, which ends the locks. Safe to call twice, and when
  // nothing was acquired.
  void release();

  // True while a terminal device is held (and so is to be watched).
  bool held() const { return handle_ >= 0; }
  // The open read handle of the held device; -1 when none.
  FileHandle handle() const { return handle_; }
  // The held device's real path; empty when none.
  const std::string& devicePath() const { return devicePath_; }
  // True when the lock file is ours too (false where only the flock could
  // be taken).
  bool lockFileHeld() const { return lockFileHeld_; }
  // What the run is to say on the standard error and in the log about how
  // the port was taken: a stale lock passed over, with the fix.
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  // What one try found.
  enum class Try { kHeld, kBusy, kGiveUp };
  Try tryOnce(ModemPortRoles& system, const std::string& device, CallSite site);
  std::string passedOverNote(ModemPortRoles& system, const LockEntry& stale) const;

  std::string lockDirectory_;
  LockEntries entries_;
  std::optional<ModemPortRoles> system_;  // set by acquire
  std::optional<NodeIdentity> node_;      // the node the port must be
  FileHandle handle_ = -1;
  std::string devicePath_;
  std::string lockPath_;
  bool lockFileHeld_ = false;
  std::vector<std::string> notes_;
  // The holder that the last busy try met; 0 when it is not known.
  int holder_ = 0;
  // Since when the lock file has named no process; -1 when it has not.
  std::chrono::nanoseconds garbageSince_{-1};
};

}  // namespace varnoke::port
