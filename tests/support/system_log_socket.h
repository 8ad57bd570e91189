// A system log of the test's own at /dev/log, for every program the test
// starts: a datagram socket that the test reads, bound over /dev/log in the
// test's own mount namespace (support/private_mounts.h), so that a run logs
// as on a machine with a syslog daemon whether this machine has one or not,
// and nothing reaches the machine's own log. Where /dev has no log at all,
// the namespace gets a /dev of its own: a tmpfs holding every entry of the
// machine's /dev bound in, and the log beside them.
//
// Every end-to-end test process has it from its start (a global test
// environment), as long as it runs as root; otherwise the programs log
// wherever the machine's /dev/log leads.
#pragma once

#include <string>
#include <vector>

namespace varnoke::testing {

// The lines that reached the test's log since the last call, each the
// datagram's message after "varnoke[PID]: "; empty when there is no log of
// the test's own.
std::vector<std::string> takeSystemLogLines();

// As on a machine without a syslog daemon: while it lives, nothing receives
// what is sent to /dev/log.
class WithoutSystemLog {
 public:
  WithoutSystemLog();
  ~WithoutSystemLog();
  WithoutSystemLog(const WithoutSystemLog&) = delete;
  WithoutSystemLog& operator=(const WithoutSystemLog&) = delete;

  // Empty when the log is away, otherwise why it could not be taken away.
  const std::string& whyNot() const { return whyNot_; }

 private:
  std::string whyNot_;
  std::string placeholder_;
};

}  // namespace varnoke::testing
