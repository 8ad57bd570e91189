// A mount namespace of the test's own, so that the real programs it starts
// can be given a lock directory or a log socket of the test's making in the
// places they always use (/var/lock, /dev/log), without touching the
// machine's own. Needs root (CAP_SYS_ADMIN); each call says why it could
// not be done, for GTEST_SKIP.
#pragma once

#include <string>

namespace varnoke::testing {

// Moves this process (and the programs it starts from now on) into a mount
// namespace of its own, with every mount made private so that nothing
// mounted here reaches the machine. Once per process; later calls only
// repeat the first outcome. Call it before the test starts any thread.
// Empty when done, otherwise the reason.
std::string enterPrivateMounts();

// Mounts an empty tmpfs over the directory (its symbolic link followed:
// /var/lock is often a link to /run/lock). Empty when done.
std::string mountEmptyDirectory(const std::string& directory);

// Binds the file at source over the existing entry at target (a socket of
// the test's over /dev/log). Empty when done.
std::string bindOver(const std::string& source, const std::string& target);

}  // namespace varnoke::testing
