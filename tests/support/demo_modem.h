// The real varnoke-demo-modem for end-to-end tests: started on a link in a
// run directory (the port the settings name) and ended at the end by the
// process id it was started with. The modem holds its port open itself, so
// that its side sees no hang-up between programs; the test opens the port
// only to speak to the modem itself, so that a run's check finds nobody
// else holding it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/paging_run.h"

namespace varnoke::testing {

class DemoModem {
 public:
  // Starts it with the options; `ready()` says whether it came up.
  DemoModem(const RunDirectory& directory, std::vector<std::string> options);
  ~DemoModem();
  DemoModem(const DemoModem&) = delete;
  DemoModem& operator=(const DemoModem&) = delete;

  bool ready() const { return pid_ > 0 && up_; }
  // The port's name in the run directory.
  static constexpr const char* kLink = "MODEM";
  const std::string& link() const { return link_; }

  // Writes to the modem and reads what it answers within the time (for
  // tests of the modem itself; a run's test never reads the port).
  void send(std::string_view bytes);
  std::string answered(std::chrono::milliseconds within);

  // Its log: every command received and every answer sent.
  std::string log() const;
  // The commands received, in order, as the log names them ("ATH").
  std::vector<std::string> commands() const;

 private:
  std::string link_;
  std::string log_;
  pid_t pid_ = -1;
  bool up_ = false;  // the port could be opened once it was made
  int port_ = -1;    // opened at the first send or read
  int port();
};

}  // namespace varnoke::testing
