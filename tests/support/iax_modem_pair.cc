#include "support/iax_modem_pair.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace varnoke::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kIaxModem = "/usr/bin/iaxmodem";
constexpr const char* kStdbuf = "/usr/bin/stdbuf";
constexpr const char* kConfigDirectory = "/etc/iaxmodem";
// How long a modem is given to end on SIGTERM (it hangs up a call first)
// before it is killed.
constexpr auto kStopGrace = 3s;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two UDP ports that are free on every address, which is where iaxmodem
// binds. Both are held while the second is found, so they differ.
std::array<int, 2> freeUdpPorts() {
  std::array<int, 2> sockets{-1, -1};
  std::array<int, 2> ports{};
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    sockets[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (sockets[i] < 0 ||
        ::bind(sockets[i], reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(sockets[i], reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::string error = systemError("cannot find a free UDP port");
      for (int s : sockets) {
        if (s >= 0) ::close(s);
      }
      fail(error);
    }
    ports[i] = ntohs(address.sin_port);
  }
  for (int s : sockets) ::close(s);
  return ports;
}

// The device's owner as iaxmodem wants it, "user:group": the test's own,
// so that the modem can hand the device over without being root.
std::string deviceOwner() {
  const passwd* user = ::getpwuid(::geteuid());
  const group* userGroup = ::getgrgid(::getegid());
  if (user == nullptr || userGroup == nullptr) fail("cannot name the test's user and group");
  return std::string(user->pw_name) + ":" + userGroup->gr_name;
}

// A configuration that calls the other modem directly: its "server" is the
// other modem's port on 127.0.0.1, and "refresh 0" registers with nobody.
void writeConfiguration(const std::string& path, const std::string& device, int port,
                        int otherPort, const std::string& callerName,
                        const std::string& callerNumber) {
  std::ofstream out(path, std::ios::binary);
  out << "device\t" << device << "\n"
      << "owner\t" << deviceOwner() << "\n"
      << "mode\t660\n"
      << "port\t" << port << "\n"
      << "refresh\t0\n"
      << "server\t127.0.0.1:" << otherPort << "\n"
      << "peername\tvarnoke\n"
      << "secret\tvarnoke\n"
      << "cidname\t" << callerName << "\n"
      << "cidnumber\t" << callerNumber << "\n"
      << "codec\tslinear\n";
  out.close();
  if (!out) fail("cannot write " + path);
}

// iaxmodem reads its configuration from /etc/iaxmodem/NAME; "../.." in
// front of an absolute path leads from there to that path. Started with a
// NAME, it logs to its standard output.
std::string configurationName(const std::string& absolutePath) { return "../.." + absolutePath; }

void makeRaw(int fd) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return;
  ::cfmakeraw(&mode);
  ::tcsetattr(fd, TCSANOW, &mode);
}

// Puts the modem's device into raw mode without echo (else the modem reads
// its own replies back as commands, without end) and sends `command` until
// the modem answers OK, at most until `deadline`. The answer is kept in
// `reply` for a failure message.
bool commandModem(const std::string& device, std::string_view command, Clock::time_point deadline,
                  std::string& reply) {
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reply = systemError("cannot open " + device);
    return false;
  }
  makeRaw(fd);
  bool answered = false;
  while (!answered && Clock::now() < deadline) {
    if (::write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size())) break;
    auto retry = std::min(deadline, Clock::now() + 1s);
    while (!answered && Clock::now() < retry) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(retry - Clock::now());
      pollfd watch{fd, POLLIN, 0};
      if (::poll(&watch, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
      char buffer[256];
      ssize_t count = ::read(fd, buffer, sizeof buffer);
      if (count > 0) reply.append(buffer, static_cast<std::size_t>(count));
      answered = reply.find("OK") != std::string::npos;
    }
  }
  ::close(fd);
  return answered;
}

// Writes `bytes` to the modem's device and reads back what it answers for
// `drainTime`, so that a later command is not taken for answered by it.
bool sendAndDrain(const std::string& device, std::string_view bytes,
                  std::chrono::milliseconds drainTime) {
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  makeRaw(fd);
  bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  const auto end = Clock::now() + drainTime;
  while (written && Clock::now() < end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    char buffer[256];
    if (::read(fd, buffer, sizeof buffer) <= 0) break;
  }
  ::close(fd);
  return written;
}

bool exists(const std::string& path) {
  struct stat status{};
  return ::stat(path.c_str(), &status) == 0;
}

// The keeper's end of its pipe from the test, moved to a fixed number.
constexpr int kKeeperPipe = 3;

void sleepMillis(long millis) {
  timespec pause{0, millis * 1000000L};
  ::nanosleep(&pause, nullptr);
}

long monotonicMillis() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// The keeper's whole life, in the forked child: starts the modem, then
// waits until the modem ends or the pipe from the test closes (read gives
// end of file), and then ends the modem by its id. Never returns.
[[noreturn]] void keepModem(char* const argv[], const char* outputPath, const char* errorPath) {
  // A Ctrl+C at the test's terminal must not end the keeper before its
  // modem; the modem gets the signals' usual meaning back.
  const int interrupts[] = {SIGINT, SIGHUP, SIGQUIT};
  for (int number : interrupts) ::signal(number, SIG_IGN);
  int input = ::open("/dev/null", O_RDONLY);
  int output = ::open(outputPath, O_WRONLY | O_CREAT | O_APPEND, 0644);
  int error = ::open(errorPath, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (input < 0 || output < 0 || error < 0) ::_exit(126);
  pid_t modem = ::fork();
  if (modem == 0) {
    for (int number : interrupts) ::signal(number, SIG_DFL);
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(error, STDERR_FILENO);
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  if (modem < 0) ::_exit(126);
  int status = 0;
  for (;;) {
    if (::waitpid(modem, &status, WNOHANG) == modem) ::_exit(0);
    pollfd watch{kKeeperPipe, POLLIN, 0};
    if (::poll(&watch, 1, 100) > 0) {
      char byte;
      ssize_t count = ::read(kKeeperPipe, &byte, 1);
      if (count == 0 || (count < 0 && errno != EINTR)) break;
    }
  }
  ::kill(modem, SIGTERM);
  const long deadline =
      monotonicMillis() + std::chrono::duration_cast<std::chrono::milliseconds>(kStopGrace).count();
  while (monotonicMillis() < deadline) {
    if (::waitpid(modem, &status, WNOHANG) == modem) ::_exit(0);
    sleepMillis(20);
  }
  ::kill(modem, SIGKILL);
  ::waitpid(modem, &status, 0);
  ::_exit(0);
}

}  // namespace

bool iaxModemInstalled() {
  struct stat status{};
  return ::access(kIaxModem, X_OK) == 0 && ::access(kStdbuf, X_OK) == 0 &&
         ::stat(kConfigDirectory, &status) == 0 && S_ISDIR(status.st_mode);
}

void IaxModemPair::ModemProcess::start(const std::string& name, const std::string& outputPath,
                                       const std::string& errorPath) {
  // stdbuf keeps the modem's log line-buffered, so that a test sees each
  // line as soon as it is logged.
  std::vector<std::string> words{kStdbuf, "-oL", kIaxModem, name};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) fail(systemError("cannot make the keeper's pipe"));
  pid_t keeper = ::fork();
  if (keeper == 0) {
    // The keeper: only async-signal-safe calls from here on.
    ::dup2(pipeEnds[0], kKeeperPipe);
    ::close_range(kKeeperPipe + 1, ~0U, 0);  // above all, other keepers' pipes
    keepModem(argv.data(), outputPath.c_str(), errorPath.c_str());
  }
  int forkError = errno;
  ::close(pipeEnds[0]);
  if (keeper < 0) {
    ::close(pipeEnds[1]);
    errno = forkError;
    fail(systemError("cannot start iaxmodem"));
  }
  keeper_ = keeper;
  keeperPipe_ = pipeEnds[1];
}

void IaxModemPair::ModemProcess::requestStop() {
  if (keeperPipe_ >= 0) ::close(keeperPipe_);
  keeperPipe_ = -1;
}

bool IaxModemPair::ModemProcess::hasEnded() {
  if (keeper_ <= 0) return true;
  int status = 0;
  if (::waitpid(keeper_, &status, WNOHANG) == keeper_) keeper_ = -1;
  return keeper_ <= 0;
}

void IaxModemPair::ModemProcess::stop() {
  requestStop();
  // The keeper itself gives the modem kStopGrace before it kills it.
  auto deadline = Clock::now() + kStopGrace + 2s;
  while (!hasEnded() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  if (hasEnded()) return;
  ::kill(keeper_, SIGKILL);
  int status = 0;
  while (::waitpid(keeper_, &status, 0) < 0 && errno == EINTR) {
  }
  keeper_ = -1;
}

IaxModemPair::TemporaryDirectory::TemporaryDirectory() {
  // Under /tmp, whatever TMPDIR says: the path goes into the modems'
  // configuration files, where it must hold no blank, and it is part of the
  // port's name, which a command line has to hold.
  char pattern[] = "/tmp/varnoke-iax-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) fail(systemError("cannot make a directory under /tmp"));
  path = pattern;
}

IaxModemPair::TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

IaxModemPair::IaxModemPair(std::chrono::milliseconds startTimeout)
    : callerDevice_(file("modemA.tty")), answererDevice_(file("modemB.tty")) {
  const auto deadline = Clock::now() + startTimeout;
  const auto [callerPort, answererPort] = freeUdpPorts();
  writeConfiguration(file("modemA"), callerDevice_, callerPort, answererPort, "Varnoke", "1000");
  writeConfiguration(file("modemB"), answererDevice_, answererPort, callerPort, "Pager", "2000");
  caller_.start(configurationName(file("modemA")), file("modemA.log"), file("modemA.err"));
  answerer_.start(configurationName(file("modemB")), file("modemB.log"), file("modemB.err"));

  while (!(exists(callerDevice_) && exists(answererDevice_))) {
    if (caller_.hasEnded() || answerer_.hasEnded()) fail("a modem ended at its start\n" + describe());
    if (Clock::now() >= deadline) fail("the modems' devices did not appear in time\n" + describe());
    std::this_thread::sleep_for(20ms);
  }
  std::string reply;
  if (!commandModem(callerDevice_, "AT\r", deadline, reply)) {
    fail("modem A did not answer AT with OK: '" + reply + "'\n" + describe());
  }
  reply.clear();
  if (!commandModem(answererDevice_, "ATS0=1\r", deadline, reply)) {
    fail("modem B did not answer ATS0=1 with OK: '" + reply + "'\n" + describe());
  }
}

IaxModemPair::~IaxModemPair() {
  caller_.requestStop();
  answerer_.requestStop();
  caller_.stop();
  answerer_.stop();
}

bool IaxModemPair::commandAnswerer(std::string_view command,
                                   std::chrono::milliseconds timeout) const {
  std::string reply;
  return commandModem(answererDevice_, command, Clock::now() + timeout, reply);
}

bool IaxModemPair::hangUpAnswerer(std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  if (!sendAndDrain(answererDevice_, "\x10\x03", 1s)) return false;
  std::string reply;
  return commandModem(answererDevice_, "ATH\r", deadline, reply);
}

std::string IaxModemPair::callerLog() const { return readFile(file("modemA.log")); }

std::string IaxModemPair::answererLog() const { return readFile(file("modemB.log")); }

bool IaxModemPair::waitForAnswererLog(const std::function<bool(std::string_view log)>& done,
                                      std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (done(answererLog())) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

bool IaxModemPair::waitForAnswererLines(const std::vector<std::string>& lines,
                                        std::chrono::milliseconds timeout) const {
  return waitForAnswererLog([&](std::string_view log) { return hasLinesInOrder(log, lines); },
                            timeout);
}

std::string IaxModemPair::describe() const {
  return "modem A (" + callerDevice_ + ") log:\n" + callerLog() + "modem A errors:\n" +
         readFile(file("modemA.err")) + "modem B (" + answererDevice_ + ") log:\n" + answererLog() +
         "modem B errors:\n" + readFile(file("modemB.err"));
}

bool hasLinesInOrder(std::string_view log, const std::vector<std::string>& lines) {
  std::size_t found = 0;
  while (found < lines.size() && !log.empty()) {
    std::size_t end = log.find('\n');
    std::string_view line = log.substr(0, end);
    if (line.find(lines[found]) != std::string_view::npos) ++found;
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
  }
  return found == lines.size();
}

std::string receivedDtmf(std::string_view log) {
  constexpr std::string_view kMarker = "Received DTMF '";
  std::string digits;
  for (std::size_t at = log.find(kMarker); at != std::string_view::npos;
       at = log.find(kMarker, at + 1)) {
    std::string_view rest = log.substr(at + kMarker.size());
    int code = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    bool readable = error == std::errc() && end != rest.data() + rest.size() && *end == '\'';
    digits += readable ? static_cast<char>('0' + code) : '?';
  }
  return digits;
}

}  // namespace varnoke::e2e
