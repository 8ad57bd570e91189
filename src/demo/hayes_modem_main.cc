// varnoke-demo-modem LINK LOG: a simulated Hayes modem on a pseudo-terminal
// for the demonstration run. LINK becomes a symbolic link to the port, and
// every command the modem receives is appended to LOG as it comes. It runs
// until it is killed.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "demo/hayes_modem.h"
#include "services/system/pseudo_terminal.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: varnoke-demo-modem LINK LOG\n";
    return 2;
  }
  std::optional<varnoke::PseudoTerminal> port = varnoke::PseudoTerminal::open();
  if (!port) {
    std::cerr << "varnoke-demo-modem: cannot open a pseudo-terminal\n";
    return 1;
  }
  std::error_code error;
  std::filesystem::remove(argv[1], error);
  std::filesystem::create_symlink(port->slavePath(), argv[1], error);
  if (error) {
    std::cerr << "varnoke-demo-modem: cannot link " << argv[1] << ": " << error.message() << "\n";
    return 1;
  }
  std::ofstream log(argv[2], std::ios::app);
  const auto start = std::chrono::steady_clock::now();
  varnoke::demo::HayesModem modem;
  std::size_t logged = 0;
  for (;;) {
    std::string bytes = port->readWritten(1000);
    if (bytes.empty()) continue;
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start).count();
    port->answer(modem.receive(bytes, millis));
    for (; logged < modem.log().size(); ++logged) {
      log << varnoke::demo::formatLogEntry(modem.log()[logged]) << std::endl;
    }
  }
}
