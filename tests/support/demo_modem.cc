/*
 * Spawns the modem program, talks to it over its port and reads its log back. The constructor
 * waits until the link can be opened and closes that probe at once, so the port stays unheld until
 * send() or answered() opens it through port(). That descriptor is then kept until the destructor,
 * which also ends and reaps the child. commands() parses the log file and never touches the port.
 */
#include "support/demo_modem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace varnoke::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

DemoModem::DemoModem(const RunDirectory& directory, std::vector<std::string> options)
    : link_((directory / kLink).string()), log_((directory / "modem.log").string()) {
  std::vector<std::string> all{std::string(VARNOKE_BUILD_DIR) + "/varnoke-demo-modem"};
  all.insert(all.end(), options.begin(), options.end());
  all.push_back(link_);
  all.push_back(log_);
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, so `all` must stay unchanged until the spawn.
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  for (auto deadline = Clock::now() + 5s; pid_ > 0 && Clock::now() < deadline;
       std::this_thread::sleep_for(20ms)) {
    int probe = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // `continue` still runs the loop's 20 ms sleep; after a failed spawn the loop is skipped and
    // up_ stays false.
    if (probe < 0) continue;
    ::close(probe);
    up_ = true;
    break;
  }
}

int DemoModem::port() {
  if (port_ < 0) port_ = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return port_;
}

DemoModem::~DemoModem() {
  if (port_ >= 0) ::close(port_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

void DemoModem::send(std::string_view bytes) {
  EXPECT_EQ(::write(port(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string DemoModem::answered(std::chrono::milliseconds within) {
  std::string got;
  for (auto deadline = Clock::now() + within;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return got;
    pollfd readable{port(), POLLIN, 0};
    // A timeout or interrupted poll returns to the deadline check, where less than 1 ms left
    // truncates to 0 and ends the wait.
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    ssize_t count = ::read(port_, buffer, sizeof buffer);
    if (count > 0) got.append(buffer, static_cast<std::size_t>(count));
  }
}

std::string DemoModem::log() const {
  std::ifstream in(log_, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::vector<std::string> DemoModem::commands() const {
  // "  1.234 s  ATDT 555,,,42*116*588  (dial ...)" or "  1.234 s  answered OK"
  std::vector<std::string> commands;
  std::istringstream lines(log());
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t start = line.find(" s  ");
    if (start == std::string::npos) continue;
    // In "  1.234 s  ATDT 555" the separator is found at 7, so the rest starts at 11, with "ATDT".
    std::string rest = line.substr(start + 4);
    if (rest.rfind("answered ", 0) == 0) continue;
    std::size_t meaning = rest.rfind("  (");
    // Without a "  (" `meaning` is npos, and the whole rest is kept.
    commands.push_back(rest.substr(0, meaning));
  }
  return commands;
}

}  // namespace varnoke::testing
