// varnoke-demo-modem: a simulated Hayes modem on a pseudo-terminal for the
// demonstration run and the tests. LINK becomes a symbolic link to the
// port, and every command the modem receives and every answer it sends is
// appended to LOG as it comes. The options (modem_options.h) choose how it
// answers. It runs until it is killed.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "demo/hayes_modem.h"
#include "demo/modem_options.h"
#include "services/system/pseudo_terminal.h"

namespace {
// How long one wait for bytes lasts when no answer is due.
constexpr std::int64_t kIdleWaitMillis = 1000;
}  // namespace

int main(int argc, char** argv) {
  auto parsed = varnoke::demo::parseModemCommandLine({argv + 1, argv + argc});
  if (const auto* refused = std::get_if<varnoke::demo::ModemUsageError>(&parsed)) {
    std::cerr << "varnoke-demo-modem: " << refused->message << "\n"
              << varnoke::demo::kModemUsage;
    return 2;
  }
  const auto& line = std::get<varnoke::demo::ModemCommandLine>(parsed);
  std::optional<varnoke::PseudoTerminal> port = varnoke::PseudoTerminal::open();
  if (!port) {
    std::cerr << "varnoke-demo-modem: cannot open a pseudo-terminal\n";
    return 1;
  }
  std::error_code error;
  std::filesystem::remove(line.link, error);
  std::filesystem::create_symlink(port->slavePath(), line.link, error);
  if (error) {
    std::cerr << "varnoke-demo-modem: cannot link " << line.link << ": " << error.message()
              << "\n";
    return 1;
  }
  std::ofstream log(line.log, std::ios::app);
  const auto start = std::chrono::steady_clock::now();
  auto now = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
  };
  varnoke::demo::HayesModem modem(line.options);
  std::size_t logged = 0;
  for (;;) {
    // A dial's answer that is due cuts the wait short; bytes that come
    // first are read at once, so an ATH can still abort the dial.
    std::int64_t wait = kIdleWaitMillis;
    if (std::optional<std::int64_t> due = modem.answerDueAt()) {
      wait = std::clamp<std::int64_t>(*due - now(), 0, kIdleWaitMillis);
    }
    std::string bytes = port->readWritten(static_cast<int>(wait));
    std::string reply = bytes.empty() ? modem.takeDueAnswer(now()) : modem.receive(bytes, now());
    if (!reply.empty()) port->answer(reply);
    for (; logged < modem.log().size(); ++logged) {
      log << varnoke::demo::formatLogEntry(modem.log()[logged]) << std::endl;
    }
  }
}
