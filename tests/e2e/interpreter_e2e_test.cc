// The real varnoke-command against real files and a pseudo-terminal that
// stands in for the modem's serial port.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "interpreter/device_output.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Longer than any bounded wait of the interpreter; a run still going then
// has hung.
constexpr auto kRunLimit = std::chrono::seconds(15);

struct Finished {
  int status = -1;
  std::string output;
  std::chrono::milliseconds took{};
};

// Runs varnoke-command with the arguments in the directory, its standard
// output and error taken through a pipe and its standard input at the end.
Finished runInterpreter(const std::vector<std::string>& arguments, const fs::path& directory) {
  int pipeEnds[2];
  EXPECT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

  std::vector<std::string> all{VARNOKE_COMMAND_PROGRAM};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  Finished run;
  auto start = Clock::now();
  pid_t child = -1;
  int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        start + kRunLimit - Clock::now());
    pollfd readable{pipeEnds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      ADD_FAILURE() << "varnoke-command did not end";
      kill(child, SIGKILL);
      break;
    }
    char buffer[512];
    ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
    if (count <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(count));
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

Finished runLine(const std::string& line, const fs::path& directory = fs::temp_directory_path()) {
  return runInterpreter({"/C", line}, directory);
}

// A pseudo-terminal whose port side is raw (no CR or LF translation), so
// the bytes arrive on the master side exactly as written. The port side is
// held open for the whole test, so the master sees no hang-up between runs.
class Port {
 public:
  Port() {
    termios raw{};
    cfmakeraw(&raw);
    char name[128];
    EXPECT_EQ(openpty(&master_, &slave_, name, &raw, nullptr), 0);
    path_ = name;
  }
  ~Port() {
    close(master_);
    close(slave_);
  }
  const std::string& path() const { return path_; }

  // What arrived within the time, until `expected` bytes are there.
  std::string readArrived(std::size_t expected, std::chrono::milliseconds within) {
    std::string arrived;
    auto deadline = Clock::now() + within;
    while (arrived.size() < expected) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd readable{master_, POLLIN, 0};
      if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[256];
      ssize_t count = read(master_, buffer, sizeof buffer);
      if (count <= 0) break;
      arrived.append(buffer, static_cast<std::size_t>(count));
    }
    return arrived;
  }

  // Fills the port's output queue: nobody reads the master side, so the
  // next writer finds no room.
  void fillQueue() {
    int flags = fcntl(slave_, F_GETFL);
    fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
    // The kernel moves what was written on in steps, so fill until even
    // single bytes find no room and a pause frees none.
    const std::string block(4096, 'x');
    for (bool tookAny = true; tookAny;) {
      tookAny = false;
      for (std::size_t size = block.size(); size > 0; size /= 2) {
        while (write(slave_, block.data(), size) > 0) tookAny = true;
      }
      usleep(20'000);
    }
    fcntl(slave_, F_SETFL, flags);
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(InterpreterEndToEnd, ModemLinesFromSeparateRunsArriveInOrder) {
  Port port;
  const std::string lines[] = {"Echo ATH >> ", "Echo ATH1 >> ",
                               "Echo ATDT 555,,,42*116*588 >> "};
  for (const std::string& line : lines) {
    Finished run = runLine(line + port.path());
    EXPECT_EQ(run.status, 0) << line;
    EXPECT_EQ(run.output, "") << line;
  }
  const std::string expected = "ATH\r\nATH1\r\nATDT 555,,,42*116*588\r\n";
  EXPECT_EQ(port.readArrived(expected.size() + 1, std::chrono::milliseconds(500)), expected);
}

TEST(InterpreterEndToEnd, PortThatTakesNothingGetsTheWriteFaultWithinItsBound) {
  Port port;
  port.fillQueue();
  Finished run = runLine("Echo ATH >> " + port.path());
  EXPECT_EQ(run.output, "Write fault error writing device " + upperCase(port.path()) + "\r\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_LT(run.took, std::chrono::milliseconds(varnoke::interpreter::kDeviceWriteMillis +
                                                varnoke::interpreter::kDeviceDrainMillis + 2000));
}

TEST(InterpreterEndToEnd, PortNameThatHasGoneGetsTheWriteFault) {
  // A closed pseudo-terminal's number is soon handed out again (tests run
  // side by side), so take one far above any in use: just as gone.
  int number = 4000;
  while (fs::exists("/dev/pts/" + std::to_string(number))) ++number;
  const std::string gone = "/dev/pts/" + std::to_string(number);
  Finished run = runLine("Echo ATH >> " + gone);
  EXPECT_EQ(run.output, "Write fault error writing device " + upperCase(gone) + "\r\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(gone));
}

class InterpreterFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "varnoke-command-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { fs::remove_all(directory_); }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(directory_ / name, std::ios::binary) << bytes;
  }
  std::optional<std::string> contents(const std::string& name) {
    std::ifstream in(directory_ / name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  fs::path directory_;
};

TEST_F(InterpreterFiles, EchoAndDelOnRealFiles) {
  write("page.txt", "42\r\n");
  write("log.txt", "one\r\n");
  fs::create_directory(directory_ / "sub");
  const struct {
    std::string line;
    std::string output;
  } steps[] = {
      {"echo two >> LOG.TXT", ""},
      {"echo first > New.Txt", ""},
      {"echo next >> new.txt", ""},
      {"DEL PAGE.TXT", ""},
      {"DEL page.txt", "File not found\r\n"},
      {"DEL sub", "Access denied\r\n"},
      {"del nul", "Access denied\r\n"},
      {"echo gone >> nul", ""},
      {"dir", "Bad command or file name\r\n"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(runLine(step.line, directory_).output, step.output) << step.line;
  }
  EXPECT_EQ(contents("log.txt"), "one\r\ntwo\r\n");
  EXPECT_EQ(contents("New.Txt"), "first\r\nnext\r\n");
  EXPECT_EQ(contents("page.txt"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(directory_ / "sub"));
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 3)
      << "only log.txt, New.Txt and sub";
}

}  // namespace
