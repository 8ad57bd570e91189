// What the end-to-end tests learn about other processes from /proc. Any
// process may end between two looks, or while its file is read (a read of
// /proc/<pid>/stat then fails with ESRCH): every reading here takes that as
// "gone" and never throws, so a caller polls these with a deadline.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace varnoke::testing {

// The whole of a /proc file, or nullopt when it cannot be read to its end
// (the process is gone, or was never there).
std::optional<std::string> readProcFile(const std::string& path);

// The state letter of the process ('R', 'S', 'T' when stopped...); 0 once
// it has ended (gone, or a zombie that its parent has not reaped yet).
char processState(pid_t pid);

// A live child of `parent` whose command name is `name`; -1 when there is
// none now.
pid_t childNamed(pid_t parent, std::string_view name);

// The peak resident memory of a live process in KiB; nullopt once gone.
std::optional<long> peakResidentKiB(pid_t pid);

}  // namespace varnoke::testing
