// What stands in a port's lock file's place, judged in one look that
// changes nothing: the run acts on the judgment (port/modem_port.h), the
// interpreter asks it whether another process holds the port
// (port_in_use.h), and the set-up check says it as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/port_lock/lock_file.h"
#include "services/system/file_system.h"
#include "services/system/processes.h"

namespace varnoke::port {

// The roles that the judgment uses.
struct LockEntryRoles {
  template <HostOf<FileSystem, Processes> Host>
  LockEntryRoles(Host& host) : files(host), processes(host) {}
  LockEntryRoles(FileSystem& files, Processes& processes) : files(files), processes(processes) {}
  FileSystem& files;
  Processes& processes;
};

struct LockEntry {
  enum class Kind {
    kNothing,       // no entry there
    kLiveHolder,    // a lock naming a running process other than this one
    kThisProcess,   // a lock naming this process
    kStale,         // a lock naming a process that is gone
    kZombie,        // a lock naming a process whose every thread has ended: stale
    kNamesNobody,   // a file that names no process (garbage, or one half written)
    kDanglingLink,  // a symbolic link that leads nowhere: stale
    kNotALock,      // something no dial-out program makes (see what)
    kUnreadable,    // a file that cannot be read
  };
  Kind kind = Kind::kNothing;
  // The process the lock names (a holder, this process, a stale or a
  // zombie's lock); 0 otherwise.
  int pid = 0;
  // A live holder's program name ("minicom"); empty when unknown.
  std::string holderName;
  // What stands there, a symbolic link followed (kMissing when it dangles).
  EntryKind what = EntryKind::kMissing;
  bool symbolicLink = false;
  // The entry's own owner (see DirectoryEntry), and whether this user may
  // remove it.
  std::optional<std::string> owner;
  bool removable = false;
  // The identity of the lock file that was read, so that only that one is
  // ever removed.
  std::optional<FileIdentity> identity;
};

// Looks at lockPath once: the entry itself (a link not followed), what it
// leads to, and for a regular file the process it names and whether that
// runs. Opens nothing but a regular file, which it reads; changes nothing.
LockEntry judgeLockEntry(LockEntryRoles system, const std::string& lockPath);

// True for a lock that holds nothing: a stale or a zombie's lock, a
// dangling link. A lock that names nobody becomes stale only with age,
// which one look cannot tell: the caller judges it.
bool isStale(const LockEntry& entry);

// The entry in words, for the standard error, the log and the check: "a
// lock of minicom (process 77)", "a stale lock of process 999, which has
// ended (a zombie)", "a symbolic link to a FIFO", "a dangling symbolic
// link", "a lock file that names no process"...
std::string lockEntryWords(const LockEntry& entry);

// A holder as the operator finds it in ps: "minicom (process 77)", or
// "process 77" when its name is unknown. The name is as the process gave it.
std::string holderWords(Processes& processes, int pid);

// Who may remove a lock this user may not: "uucp or root" (its owner, or
// root alone when it is this user's own or its owner is unknown).
std::string whoMayRemove(const LockEntry& entry, std::string_view userName);

// Removes the stale entry that was judged: the lock file only while it is
// still the one that was read (another program may have taken the port
// meanwhile), a link only while it still dangles. Never anything else.
void removeLockEntry(FileSystem& files, const std::string& lockPath, const LockEntry& entry);

}  // namespace varnoke::port
