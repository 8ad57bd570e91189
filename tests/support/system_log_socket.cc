#include "support/system_log_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "support/private_mounts.h"

namespace varnoke::testing {

namespace {

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Gives /dev an entry that the log can be bound over, where it has none:
// the namespace's /dev becomes a tmpfs with every entry of the machine's
// bound in (directories such as /dev/pts with what is mounted on them;
// /dev/ptmx as a link to pts/ptmx), and an empty file at /dev/log.
std::string makeRoomForTheLog() {
  if (::access("/dev/log", F_OK) == 0) return {};
  char saved[] = "/tmp/varnoke-dev-XXXXXX";
  if (mkdtemp(saved) == nullptr) return failed("mkdtemp");
  const std::string from = saved;
  if (mount("/dev", from.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    return failed("binding /dev aside");
  }
  if (mount("varnoke-dev", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0) {
    return failed("mounting a tmpfs on /dev");
  }
  DIR* listing = opendir(from.c_str());
  if (listing == nullptr) return failed("listing /dev");
  std::string why;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string source = from + "/" + name;
    const std::string target = "/dev/" + name;
    struct stat status {};
    if (lstat(source.c_str(), &status) != 0) continue;
    // A multiplexer bound away from its /dev finds no devpts beside it: the
    // one of /dev/pts serves instead.
    if (name == "ptmx") {
      if (symlink("pts/ptmx", target.c_str()) != 0) why = failed("linking " + target);
      continue;
    }
    if (S_ISLNK(status.st_mode)) {
      char link[4096];
      ssize_t length = readlink(source.c_str(), link, sizeof link - 1);
      if (length > 0 && symlink(std::string(link, static_cast<std::size_t>(length)).c_str(),
                                target.c_str()) != 0) {
        why = failed("linking " + target);
      }
      continue;
    }
    bool placed = S_ISDIR(status.st_mode) ? mkdir(target.c_str(), 0755) == 0
                                          : ::close(::open(target.c_str(), O_CREAT | O_WRONLY, 0644)) == 0;
    if (!placed || mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      why = failed("binding " + target);
    }
  }
  closedir(listing);
  if (!why.empty()) return why;
  if (::close(::open("/dev/log", O_CREAT | O_WRONLY, 0666)) != 0) return failed("/dev/log");
  umount2(from.c_str(), MNT_DETACH);
  rmdir(from.c_str());
  return {};
}

// The test's log: its socket, and a thread that takes in every datagram, so
// that the programs' lines never find it full.
class TestLog {
 public:
  std::string start() {
    if (std::string why = enterPrivateMounts(); !why.empty()) return why;
    if (std::string why = makeRoomForTheLog(); !why.empty()) return why;
    char directory[] = "/tmp/varnoke-log-XXXXXX";
    if (mkdtemp(directory) == nullptr) return failed("mkdtemp");
    chmod(directory, 0755);
    directory_ = directory;
    const std::string path = directory_ + "/log";
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return failed("binding the log's socket");
    }
    chmod(path.c_str(), 0666);  // a program run as another user logs too
    if (std::string why = bindOver(path, "/dev/log"); !why.empty()) return why;
    reader_ = std::thread([this] { takeIn(); });
    return {};
  }

  void stop() {
    stopping_ = true;
    if (reader_.joinable()) reader_.join();
    if (socket_ >= 0) ::close(socket_);
    if (!directory_.empty()) {
      unlink((directory_ + "/log").c_str());
      rmdir(directory_.c_str());
    }
  }

  std::vector<std::string> take() {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  void takeIn() {
    char buffer[8192];
    while (!stopping_) {
      pollfd ready{socket_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      ssize_t got = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) continue;
      std::string line(buffer, static_cast<std::size_t>(got));
      // "<PRI>Mmm dd hh:mm:ss varnoke[PID]: message"
      std::size_t at = line.find("]: ");
      std::lock_guard<std::mutex> hold(mutex_);
      lines_.push_back(at == std::string::npos ? line : line.substr(at + 3));
    }
  }

  int socket_ = -1;
  std::string directory_;
  std::thread reader_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TestLog& theLog() {
  static TestLog log;
  return log;
}

class TestLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::string why = theLog().start(); !why.empty()) {
      std::fprintf(stderr, "note: the programs log where /dev/log leads (%s)\n", why.c_str());
    }
  }
  void TearDown() override { theLog().stop(); }
};

[[maybe_unused]] ::testing::Environment* const kTestLog =
    ::testing::AddGlobalTestEnvironment(new TestLogEnvironment);

}  // namespace

std::vector<std::string> takeSystemLogLines() { return theLog().take(); }

WithoutSystemLog::WithoutSystemLog() {
  char file[] = "/tmp/varnoke-no-log-XXXXXX";
  int fd = mkstemp(file);
  if (fd < 0) {
    whyNot_ = failed("mkstemp");
    return;
  }
  ::close(fd);
  placeholder_ = file;
  // Nothing listens on a plain file: every line sent there is refused.
  whyNot_ = bindOver(placeholder_, "/dev/log");
}

WithoutSystemLog::~WithoutSystemLog() {
  if (whyNot_.empty()) umount2("/dev/log", MNT_DETACH);
  if (!placeholder_.empty()) unlink(placeholder_.c_str());
}

}  // namespace varnoke::testing
