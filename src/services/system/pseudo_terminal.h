// A pseudo-terminal pair that stands in for a serial port: whatever a
// program writes to the port side (the slave, slavePath()) arrives here on
// the master side. Used by the demonstration's simulated modem.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnoke {

class PseudoTerminal {
 public:
  // Opens a pair with the port side in raw mode (no echo, no line editing,
  // no CR or LF translation). The port side is also held open here, so the
  // master never sees a hang-up between two programs that use the port.
  static std::optional<PseudoTerminal> open();

  PseudoTerminal(PseudoTerminal&& other) noexcept;
  PseudoTerminal& operator=(PseudoTerminal&&) = delete;
  ~PseudoTerminal();

  const std::string& slavePath() const { return slavePath_; }

  // Waits at most timeoutMillis for bytes written to the port and returns
  // them (empty when none came).
  std::string readWritten(int timeoutMillis);

  // Sends bytes back towards the port, as a modem's answer, for whoever
  // reads the port. What nobody took of the earlier answers is discarded
  // first, so that a port nobody reads never fills up.
  void answer(std::string_view bytes);

 private:
  PseudoTerminal(int master, int slave, std::string slavePath);
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace varnoke
