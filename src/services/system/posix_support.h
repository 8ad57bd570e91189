// What the POSIX parts of the system layer share: the clock, the mapping
// of errno onto HostError, and bounded writes. Internal to the system layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/system/system.h"

namespace varnoke::posix {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerMilli = 1'000'000;
// A terminal that takes no output (stopped by XOFF, a pseudo-terminal whose
// reader is gone) must not hold the run for long: display and standard
// output writes give up after this.
constexpr int kStreamWriteMillis = 2000;
// Writes go in pieces no larger than a pipe or a terminal takes at once
// once poll says it is writable, so that a write on a blocking descriptor
// does not block past the bound either.
constexpr std::size_t kWriteChunk = 512;

// --- Time ----------------------------------------------------------------------

std::int64_t nowNanos();
// Milliseconds left until the deadline, rounded up so that a wait never
// ends before it; 0 once it has passed.
int millisUntil(std::int64_t deadlineNanos);
std::int64_t deadlineAfterMillis(int millis);
void sleepNanos(std::int64_t nanos);

// --- Errors --------------------------------------------------------------------

HostError fromErrno(int error);
// The error of a read or write that failed (not EAGAIN, which is waited on).
HostError transferError(int error);
std::string parentDirectory(const std::string& path);
// ENOENT says only that something is missing: a missing last component is
// kNotFound, a missing directory on the way kPathNotFound.
HostError pathError(int error, const std::string& path);

// --- Descriptors ---------------------------------------------------------------

void clearNonBlocking(int fd);
bool isRegular(int fd);
// True when both are the same terminal device.
bool sameTerminal(int a, int b);
// Writes everything before the deadline. Each piece waits for the
// descriptor to be writable first, so blocking and non-blocking descriptors
// are both held to the deadline; a descriptor known to be non-blocking
// (nonBlocking) is written at once and waited for only when it takes
// nothing. Async-signal-safe (it may change errno).
HostError writeBefore(int fd, std::string_view bytes, std::int64_t deadlineNanos,
                      bool nonBlocking = false);
// The bytes of a small file (a terminfo entry, /proc/<pid>/stat, /etc/group)
// up to its end or a failed read; nullopt when it cannot be opened. Plain
// reads rather than a file stream: the run reads these few files and never
// needs a stream's locale, which the first stream of the program would set
// up at some cost.
std::optional<std::string> readWholeFile(const std::string& path);

// The lines of a text read whole, without their line ends.
std::vector<std::string_view> linesOf(std::string_view text);

// A descriptor of our own for the terminal behind fd, non-blocking, so that
// neither a stalled terminal can block a write nor our O_NONBLOCK can reach
// the file description we share with the shell. -1 when it cannot be had.
int reopenNonBlocking(int fd);

}  // namespace varnoke::posix
