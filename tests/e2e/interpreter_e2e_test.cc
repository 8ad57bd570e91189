// The real varnoke-command against real files and a pseudo-terminal that
// stands in for the modem's serial port: what it does, what it shows and
// the exit status that says what happened.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "interpreter/device_output.h"
#include "support/paging_run.h"

using namespace std::chrono_literals;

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

// The descriptor through which this process holds the port side open.
std::optional<int> heldDescriptor(const std::string& devicePath) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == devicePath) {
      return std::stoi(entry.path().filename().string());
    }
  }
  return std::nullopt;
}

TEST(InterpreterEndToEnd, ModemLinesFromSeparateRunsArriveInOrder) {
  varnoke::testing::ModemPort port;
  const std::string lines[] = {"Echo ATH >> ", "Echo ATH1 >> ",
                               "Echo ATDT 555,,,42*116*588 >> "};
  for (const std::string& line : lines) {
    Finished run = runLine(line + port.path());
    EXPECT_EQ(run.status, 0) << line;
    EXPECT_EQ(run.output, "") << line;
  }
  // Waited for until as many bytes as were sent have come.
  const std::string expected = "ATH\r\nATH1\r\nATDT 555,,,42*116*588\r\n";
  varnoke::testing::eventually([&] {
    port.update();
    return port.received().size() >= expected.size();
  });
  EXPECT_EQ(port.received(), expected);
}

// A port left with Linux's default output processing: the modem still gets
// the words and CR LF exactly, and the port keeps the operator's settings.
TEST(InterpreterEndToEnd, APortWithOutputProcessingGetsTheBytesExactly) {
  varnoke::testing::ModemPort port;
  port.processOutput();
  Finished run = runLine("Echo ATH >> " + port.path());
  EXPECT_EQ(run.status, 0);
  ASSERT_TRUE(port.outputProcessed()) << "the operator's output processing was not put back";
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (port.received().size() < 5 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port.update();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing more follows
  port.update();
  EXPECT_EQ(port.received(), "ATH\r\n");
}

// The status tells the program why a modem line did not go out; the screen
// shows the write fault in every case, and the interpreter ends within its
// bound.
TEST(InterpreterEndToEnd, PortFaultsEndWithTheirStatus) {
  const struct {
    const char* name;
    // Prepares the port and gives the name the line writes to.
    std::function<std::string(varnoke::testing::ModemPort&)> prepare;
    int status;
  } cases[] = {
      {"a port that has gone",
       [](varnoke::testing::ModemPort& port) {
         port.unplug();
         return port.path();
       },
       68},
      {"a pseudo-terminal whose other side has closed",
       [](varnoke::testing::ModemPort& port) {
         // The port side is still held here, so the device is still there
         // to open, with nobody on its other side.
         std::optional<int> held = heldDescriptor(port.path());
         EXPECT_TRUE(held.has_value());
         port.unplug();
         return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held.value_or(-1));
       },
       57},
      {"a port that takes nothing",
       [](varnoke::testing::ModemPort& port) {
         port.fillQueue();
         return port.path();
       },
       24},
      {"a port whose output is stopped",
       [](varnoke::testing::ModemPort& port) {
         port.stopOutput();
         return port.path();
       },
       24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    varnoke::testing::ModemPort port;
    const std::string name = c.prepare(port);
    const bool existed = fs::exists(name);
    Finished run = runLine("Echo ATH >> " + name);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.output, "Write fault error writing device " + name + "\r\n");
    EXPECT_LT(run.took,
              varnoke::interpreter::kDeviceWriteTimeout + varnoke::interpreter::kDeviceDrainTimeout +
                  2000ms);
    EXPECT_EQ(fs::exists(name), existed) << "nothing is made in the device's place";
  }
}

TEST(InterpreterFiles, EchoAndDelOnRealFiles) {
  const varnoke::testing::RunDirectory directory;
  directory.write("page.txt", "42\r\n");
  directory.write("log.txt", "one\r\n");
  fs::create_directory(directory / "sub");
  const struct {
    std::string line;
    std::string output;
    int status;
  } steps[] = {
      {"echo two >> LOG.TXT", "", 0},
      {"echo first > New.Txt", "", 0},
      {"echo next >> new.txt", "", 0},
      {"DEL PAGE.TXT", "", 0},
      {"DEL page.txt", "File not found\r\n", 53},
      {"DEL sub", "Access denied\r\n", 75},
      {"del nul", "Access denied\r\n", 75},
      {"echo gone >> nul", "", 0},
      {"dir", "Bad command or file name\r\n", 5},
  };
  for (const auto& step : steps) {
    Finished run = runLine(step.line, directory.path());
    EXPECT_EQ(run.output, step.output) << step.line;
    EXPECT_EQ(run.status, step.status) << step.line;
  }
  EXPECT_EQ(directory.contents("log.txt"), "one\r\ntwo\r\n");
  EXPECT_EQ(directory.contents("New.Txt"), "first\r\nnext\r\n");
  EXPECT_EQ(directory.contents("page.txt"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(directory / "sub"));
  EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 3)
      << "only log.txt, New.Txt and sub";
}

}  // namespace
