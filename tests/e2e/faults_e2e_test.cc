// Faults, end to end: a modem port that stops taking bytes or goes away, an
// interpreter that cannot be started, a page request file that someone else
// deletes or locks, termination requests and a terminal that goes away in
// the middle of a run, and a run with no terminal at all. The real varnoke
// and its interpreter run on an 80x25 pseudo-terminal, with a second
// pseudo-terminal as the modem's port. Every run ends in bounded time, a
// failure before the deletion step leaves the page request file where it
// was, and the user's terminal modes are put back on every way out.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/paging_run.h"

namespace varnoke::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPagerNumber = "555";

// --- The modem's port ------------------------------------------------------------------------

// A modem line that does not reach the port ends the run with its report:
// nobody was paged, so the page request stays for the next run, and once the
// line was off hook the hang-up line was sent (or tried) before the report.
struct PortFault {
  std::string name;
  // Prepares the port and the directory; returns the port as the settings
  // name it.
  std::function<std::string(ModemPort&, const RunDirectory&)> prepare;
  // Done once the run has sent this many lines (0: nothing to do).
  std::size_t actAfterLines;
  std::function<void(ModemPort&)> act;
  std::string message;
  std::string shownFault;  // the interpreter's message, as the screen shows it
  std::vector<std::string> portLines;
  std::string plainWords;  // in the standard error's line
};

void PrintTo(const PortFault& c, std::ostream* out) { *out << c.name; }

class ModemPortFaults : public ::testing::TestWithParam<PortFault> {};

TEST_P(ModemPortFaults, EndTheRunWithTheReportAndKeepTheRequest) {
  const PortFault& c = GetParam();
  RunDirectory directory;
  ModemPort port;
  const std::string portName = c.prepare(port, directory);
  directory.writeSettings(portName, kPageFile, kPagerNumber);
  directory.write(kPageFile, kPageRequest);
  auto screen = startVarnoke(directory);

  if (c.act) {
    ASSERT_TRUE(waitForPortLines(*screen, port, c.actAfterLines));
    c.act(port);
  }
  ASSERT_TRUE(screen->waitForText("Hit any key to return to system", 30s)) << screen->rowText(9);
  std::optional<ShownReport> report = reportOnScreen(*screen);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->message, c.message);
  EXPECT_EQ(report->segment, segmentOfSource("paging/modem.cc"));
  EXPECT_TRUE(showsText(*screen, c.shownFault));
  std::optional<ChildExit> ended = answerKeyWait(*screen);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 1);
  port.update();
  EXPECT_EQ(port.lines(), c.portLines);
  EXPECT_EQ(directory.contents(kPageFile), kPageRequest) << "the request is kept";
  EXPECT_NE(plainWordsLine(screen->received()).find(c.plainWords), std::string::npos)
      << plainWordsLine(screen->received());
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
  EXPECT_TRUE(screen->cursor().visible);
}

std::vector<PortFault> portFaults() {
  auto thePort = [](ModemPort& port, const RunDirectory&) { return port.path(); };
  return {
      // The first line waits its bound and gets the write fault.
      {"PortThatTakesNothing",
       [](ModemPort& port, const RunDirectory&) {
         port.fillQueue();
         return port.path();
       },
       0, nullptr, "Device timeout", "Write fault error writing device ", {}, "took nothing"},
      // Output held back (XOFF, flow control): a line that never left the
      // port is not sent.
      {"PortWhoseOutputIsStopped",
       [](ModemPort& port, const RunDirectory&) {
         port.stopOutput();
         return port.path();
       },
       0, nullptr, "Device timeout", "Write fault error writing device ", {}, "took nothing"},
      // The modem is unplugged during the reset: the dial line finds no
      // device, and the hang-up on the way out cannot reach it either.
      {"PortThatVanishesAfterTheOffHookLine", thePort, 2, [](ModemPort& port) { port.unplug(); },
       "Device unavailable", "Write fault error writing device ", {"ATH", "ATH1"},
       "no such device"},
  };
}

INSTANTIATE_TEST_SUITE_P(Faults, ModemPortFaults, ::testing::ValuesIn(portFaults()),
                         [](const ::testing::TestParamInfo<PortFault>& info) {
                           return info.param.name;
                         });

// --- The interpreter -------------------------------------------------------------------------

struct Interpreter {
  const char* name;
  // Makes what COMSPEC will name in the directory; returns its path.
  std::function<std::string(const RunDirectory&)> make;
};

void PrintTo(const Interpreter& c, std::ostream* out) { *out << c.name; }

class InterpreterThatCannotStart : public ::testing::TestWithParam<Interpreter> {};

TEST_P(InterpreterThatCannotStart, FailsWithError5AfterTheTakeBack) {
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  std::vector<std::string> environment = varnokeEnvironment();
  environment.push_back("COMSPEC=" + GetParam().make(directory));
  const std::optional<std::string> settings = directory.contents("VARNOKE.CFG");
  auto screen = startVarnoke(directory, environment);

  ASSERT_TRUE(screen->waitForText("Hit any key to return to system", 15s));
  std::optional<ShownReport> report = reportOnScreen(*screen);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->message, "Illegal function call");
  EXPECT_EQ(report->segment, segmentOfSource("paging/modem.cc")) << "the hang-up line's call";
  EXPECT_TRUE(showsText(*screen, "Initializing...")) << "the window as the run left it";
  EXPECT_TRUE(inRunMode(*screen)) << "the terminal taken back before the report";
  EXPECT_FALSE(screen->cursor().visible);

  std::optional<ChildExit> ended = answerKeyWait(*screen);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 1);
  port.update();
  EXPECT_EQ(port.received(), "");
  EXPECT_EQ(directory.contents(kPageFile), kPageRequest);
  EXPECT_EQ(directory.contents("VARNOKE.CFG"), settings);
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
  EXPECT_TRUE(screen->cursor().visible);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InterpreterThatCannotStart,
    ::testing::Values(
        Interpreter{"Missing",
                    [](const RunDirectory& directory) {
                      return (directory / "no-such-interpreter").string();
                    }},
        Interpreter{"NotExecutable",
                    [](const RunDirectory& directory) {
                      directory.write("interpreter", "\x7f" "ELF");
                      chmod((directory / "interpreter").c_str(), 0644);
                      return (directory / "interpreter").string();
                    }},
        Interpreter{"ExecutableButNoProgram",
                    [](const RunDirectory& directory) {
                      directory.write("interpreter", std::string("\x7f" "ELF\x02\x01\x01", 7));
                      chmod((directory / "interpreter").c_str(), 0755);
                      return (directory / "interpreter").string();
                    }},
        Interpreter{"ADirectory",
                    [](const RunDirectory& directory) { return directory.path().string(); }}),
    [](const ::testing::TestParamInfo<Interpreter>& info) { return info.param.name; });

// --- The page request file in other hands ----------------------------------------------------

// The board changes the request file while the call is up, after it was
// read: the file at the DEL line is not the one read, so it stays, as the
// board left it, for the next run.
struct RequestChange {
  std::string name;
  std::function<void(const RunDirectory&)> change;
  std::string left;  // the request file's bytes after the run
};

void PrintTo(const RequestChange& c, std::ostream* out) { *out << c.name; }

class RequestChangedDuringTheCall : public ::testing::TestWithParam<RequestChange> {};

TEST_P(RequestChangedDuringTheCall, StaysForTheNextRun) {
  const RequestChange& c = GetParam();
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  auto screen = startVarnoke(directory);

  ASSERT_TRUE(waitForPortLines(*screen, port, 3));
  ASSERT_NO_FATAL_FAILURE(c.change(directory));
  std::optional<ChildExit> ended = finishRunFromTheCall(*screen);
  ASSERT_TRUE(ended.has_value()) << "the run did not end";
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 0);
  EXPECT_EQ(directory.contents(kPageFile), c.left) << "the request the board left is kept";
  port.update();
  EXPECT_EQ(port.lines(), kUsualPageLines);
}

INSTANTIATE_TEST_SUITE_P(
    PageFileFaults, RequestChangedDuringTheCall,
    ::testing::Values(
        // A new request appended.
        RequestChange{"ARequestAppended",
                      [](const RunDirectory& directory) {
                        std::ofstream append(directory / kPageFile,
                                             std::ios::app | std::ios::binary);
                        append << "43\r\n";
                      },
                      std::string(kPageRequest) + "43\r\n"},
        // A rewrite in place with the same size, and the modification time
        // put back as a careful copy does: the inode change time still tells.
        RequestChange{"ARewriteThatPutsTheModificationTimeBack",
                      [](const RunDirectory& directory) {
                        struct stat before {};
                        ASSERT_EQ(stat((directory / kPageFile).c_str(), &before), 0);
                        {
                          std::ofstream rewrite(directory / kPageFile,
                                                std::ios::trunc | std::ios::binary);
                          rewrite << "43\r\n";
                        }
                        const timespec times[2] = {before.st_atim, before.st_mtim};
                        ASSERT_EQ(
                            utimensat(AT_FDCWD, (directory / kPageFile).c_str(), times, 0), 0);
                      },
                      "43\r\n"}),
    [](const ::testing::TestParamInfo<RequestChange>& info) { return info.param.name; });

// The page file "sub/../PAGE.TXT" with sub a link to another directory that
// has a PAGE.TXT of its own: the program and its interpreter take ".." out
// of the name alike, so the request read is the request deleted, and the
// other directory's file is left alone.
TEST(PageFileFaults, DotDotAfterALinkMeansTheSameFileToReaderAndDel) {
  RunDirectory directory;
  RunDirectory elsewhere;
  ModemPort port;
  directory.writeSettings(port.path(), "sub/../PAGE.TXT", "555");
  directory.write(kPageFile, "42\r\n");
  fs::create_directory(elsewhere / "inner");
  fs::create_symlink(elsewhere / "inner", directory / "sub");
  elsewhere.write(kPageFile, "77\r\n");
  auto screen = startVarnoke(directory);

  std::optional<ChildExit> ended = finishRun(*screen, port);
  ASSERT_TRUE(ended.has_value()) << "the run did not end";
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 0);
  EXPECT_EQ(port.lines(), kUsualPageLines) << "the request of the board's own directory";
  EXPECT_FALSE(directory.has(kPageFile)) << "the request read is deleted";
  EXPECT_EQ(elsewhere.contents(kPageFile), "77\r\n") << "the other directory's file is left";
}

TEST(PageFileFaults, DeletedBySomeoneElseBeforeTheDeletion) {
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  auto screen = startVarnoke(directory);

  ASSERT_TRUE(waitForPortLines(*screen, port, 3));
  fs::remove(directory / kPageFile);  // read and closed by now
  cutPause(*screen, [] { return true; });
  cutPause(*screen, [] { return true; });
  cutPause(*screen, [&] { return showsText(*screen, "Page Successful!"); });
  // The whole line waited for, not its start read once.
  ASSERT_TRUE(screen->waitUntil(
      [](const PtyScreen& s) { return s.rowText(4) == "Deleting Old Paging File 'PAGE.TXT'."; },
      10s))
      << screen->rowText(4);
  // The file read is no longer there: no DEL line is sent for it.
  EXPECT_TRUE(screen->waitForText("Done!", 5s));
  EXPECT_EQ(screen->received().find("File not found"), std::string::npos);
  cutPause(*screen, [&] { return showsText(*screen, "Done!"); });
  cutPause(*screen, [&] { return !showsText(*screen, "Done!"); });
  std::optional<ChildExit> ended = screen->waitForExit(10s);
  ASSERT_TRUE(ended.has_value()) << "the run did not end";
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 0);
  port.update();
  EXPECT_EQ(port.lines(), kUsualPageLines);
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
  EXPECT_TRUE(screen->cursor().visible);
}

// Another process that holds the page request file under an exclusive lock
// until told to let go (or until the test goes away).
class LockHolder {
 public:
  enum class Kind { kFlock, kFcntl };

  LockHolder(const fs::path& file, Kind kind) {
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      int fd = ::open(file.c_str(), O_RDWR);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      bool locked = kind == Kind::kFlock ? flock(fd, LOCK_EX) == 0 : fcntl(fd, F_SETLK, &whole) == 0;
      char byte = locked ? 'L' : 'F';
      if (::write(ready[1], &byte, 1) != 1) _exit(1);
      [[maybe_unused]] ssize_t until = ::read(release[0], &byte, 1);  // end of file: let go
      _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    pollfd answer{ready[0], POLLIN, 0};
    char byte = 0;
    locked_ = pid_ > 0 && poll(&answer, 1, 5000) == 1 && ::read(ready[0], &byte, 1) == 1 &&
              byte == 'L';
    ::close(ready[0]);
  }

  ~LockHolder() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

void PrintTo(LockHolder::Kind kind, std::ostream* out) {
  *out << (kind == LockHolder::Kind::kFlock ? "flock" : "fcntl");
}

class PageFileLocked : public ::testing::TestWithParam<LockHolder::Kind> {};

TEST_P(PageFileLocked, FailsWithError70AndLeavesTheFile) {
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  LockHolder holder(directory / kPageFile, GetParam());
  ASSERT_TRUE(holder.locked());
  auto screen = startVarnoke(directory);

  ASSERT_TRUE(screen->waitForText("Hit any key to return to system", 15s));
  std::optional<ShownReport> report = reportOnScreen(*screen);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->message, "Permission denied");
  EXPECT_EQ(report->segment, segmentOfSource("paging/page_request.cc"));
  std::optional<ChildExit> ended = answerKeyWait(*screen);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 1);
  port.update();
  EXPECT_EQ(port.lines(), (std::vector<std::string>{"ATH", "ATH1", "ATH"}))
      << "nothing dialled, and the line hung up again";
  EXPECT_EQ(directory.contents(kPageFile), kPageRequest);
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
  EXPECT_TRUE(screen->cursor().visible);
}

INSTANTIATE_TEST_SUITE_P(Faults, PageFileLocked,
                         ::testing::Values(LockHolder::Kind::kFlock, LockHolder::Kind::kFcntl),
                         [](const ::testing::TestParamInfo<LockHolder::Kind>& info) {
                           return info.param == LockHolder::Kind::kFlock ? "Flock" : "Fcntl";
                         });

// --- Termination requests and a terminal that goes away --------------------------------------

// A point of the run at which it pauses, and how the test gets there.
struct PausePoint {
  const char* name;
  // Drives the run into the pause; false when it did not get there.
  std::function<bool(PtyScreen&, ModemPort&, const RunDirectory&)> reach;
  std::size_t linesBefore;  // modem lines sent before the pause
  bool offHook;             // after the off-hook line, before the hang-up line
  bool pageFileDeleted;
};

void PrintTo(const PausePoint& point, std::ostream* out) { *out << point.name; }

bool intoThePause(PtyScreen& screen, const std::function<bool()>& ready) {
  if (!screen.waitUntil([&](const PtyScreen& s) { return ready() && inRunMode(s); }, 15s)) {
    return false;
  }
  letTimePass(screen, 150ms);  // the pause has begun
  return true;
}

bool intoThePauseAfterLines(PtyScreen& screen, ModemPort& port, std::size_t lines) {
  return waitForPortLines(screen, port, lines) && intoThePause(screen, [] { return true; });
}

bool showing(PtyScreen& screen, std::string_view text) {
  return intoThePause(screen, [&] { return showsText(screen, text); });
}

// The nine pauses of the run, in order; each reach goes through the ones
// before, cutting those that no command follows at once.
const std::vector<PausePoint>& pausePoints() {
  static const std::vector<PausePoint> points = {
      {"LookingUpSettings",
       [](PtyScreen& screen, ModemPort&, const RunDirectory&) {
         return showing(screen, "Looking up configuration file...");
       },
       0, false, false},
      {"AfterTheHangUpLine",
       [](PtyScreen& screen, ModemPort& port, const RunDirectory&) {
         return intoThePauseAfterLines(screen, port, 1);
       },
       1, false, false},
      {"AfterTheOffHookLine",
       [](PtyScreen& screen, ModemPort& port, const RunDirectory&) {
         return intoThePauseAfterLines(screen, port, 2);
       },
       2, true, false},
      {"TheCall",
       [](PtyScreen& screen, ModemPort& port, const RunDirectory&) {
         return intoThePauseAfterLines(screen, port, 3);
       },
       3, true, false},
      {"TheCallsLastSecond",
       [](PtyScreen& screen, ModemPort& port, const RunDirectory&) {
         return intoThePauseAfterLines(screen, port, 3) && (screen.send("x"), true) &&
                intoThePause(screen, [] { return true; });
       },
       3, true, false},
      {"PageSuccessful",
       [](PtyScreen& screen, ModemPort& port, const RunDirectory&) {
         return waitForPortLines(screen, port, 3) && cutPause(screen, [] { return true; }) &&
                cutPause(screen, [] { return true; }) && showing(screen, "Page Successful!");
       },
       4, false, false},
      {"PageFileDeleted",
       [](PtyScreen& screen, ModemPort& port, const RunDirectory& directory) {
         return waitForPortLines(screen, port, 3) && cutPause(screen, [] { return true; }) &&
                cutPause(screen, [] { return true; }) &&
                cutPause(screen, [&] { return showsText(screen, "Page Successful!"); }) &&
                intoThePause(screen, [&] {
                  return showsText(screen, "Deleting Old Paging File") && !directory.has(kPageFile);
                });
       },
       4, false, true},
      {"Done",
       [](PtyScreen& screen, ModemPort& port, const RunDirectory&) {
         return waitForPortLines(screen, port, 3) && cutPause(screen, [] { return true; }) &&
                cutPause(screen, [] { return true; }) &&
                cutPause(screen, [&] { return showsText(screen, "Page Successful!"); }) &&
                showing(screen, "Done!");
       },
       4, false, true},
      {"ClosingCredits",
       [](PtyScreen& screen, ModemPort& port, const RunDirectory&) {
         return waitForPortLines(screen, port, 3) && cutPause(screen, [] { return true; }) &&
                cutPause(screen, [] { return true; }) &&
                cutPause(screen, [&] { return showsText(screen, "Page Successful!"); }) &&
                cutPause(screen, [&] { return showsText(screen, "Done!"); }) &&
                intoThePause(screen, [&] { return !showsText(screen, "Done!"); });
       },
       4, false, true},
  };
  return points;
}

// What the port must have received when the run ends in the pause: the
// lines so far, and the hang-up line when the line was off hook.
std::string linesAtTheEnd(const PausePoint& point) {
  std::string lines;
  for (std::size_t i = 0; i < point.linesBefore; ++i) lines += kUsualPageLines[i] + "\r\n";
  if (point.offHook) lines += "ATH\r\n";
  return lines;
}

using SignalInPause = std::tuple<int, PausePoint>;

class TerminationRequest : public ::testing::TestWithParam<SignalInPause> {};

TEST_P(TerminationRequest, EndsTheRunByTheSignalWithTheTerminalPutBack) {
  const auto& [signal, point] = GetParam();
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  auto screen = startVarnoke(directory);

  ASSERT_TRUE(point.reach(*screen, port, directory)) << "did not get to the pause";
  ASSERT_EQ(kill(screen->pid(), signal), 0);
  std::optional<ChildExit> ended = screen->waitForExit(10s);
  ASSERT_TRUE(ended.has_value()) << "still running after the request";
  EXPECT_FALSE(ended->exited);
  EXPECT_EQ(ended->signal, signal);
  port.update();
  EXPECT_EQ(port.received(), linesAtTheEnd(point));
  EXPECT_EQ(directory.contents(kPageFile),
            point.pageFileDeleted ? std::nullopt : std::optional<std::string>(kPageRequest));
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
  EXPECT_TRUE(screen->cursor().visible);
  EXPECT_EQ(foreignControls(screen->received()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Faults, TerminationRequest,
                         ::testing::Combine(::testing::Values(SIGTERM, SIGHUP),
                                            ::testing::ValuesIn(pausePoints())),
                         [](const ::testing::TestParamInfo<SignalInPause>& info) {
                           return std::string(std::get<0>(info.param) == SIGTERM ? "Sigterm"
                                                                                 : "Sighup") +
                                  "In" + std::get<1>(info.param).name;
                         });

// varnoke on a terminal that the test can take away: the far side of the
// terminal is the test's only hold on it, so closing it hangs the terminal
// up. The terminal is the program's controlling terminal, or (as when a
// board hands a caller's line to a program) only its standard input,
// output and error, in a session without a controlling terminal.
class VanishingTerminal {
 public:
  enum class Kind { kControlling, kStandardStreamsOnly };

  VanishingTerminal(const RunDirectory& directory, Kind kind = Kind::kControlling) {
    winsize size{};
    size.ws_row = PtyScreen::kRows;
    size.ws_col = PtyScreen::kColumns;
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    const std::vector<std::string> environment = varnokeEnvironment();
    const std::string where = directory.path().string();
    pid_ = fork();
    if (pid_ == 0) {
      if (kind == Kind::kControlling) {
        if (login_tty(slave) != 0) _exit(126);
      } else {
        if (setsid() < 0) _exit(126);
        for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(slave, stream);
        ::close(slave);
      }
      if (chdir(where.c_str()) != 0) _exit(126);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execVarnoke(environment);
    }
    ::close(slave);
  }

  ~VanishingTerminal() {
    closeTerminal();
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Reads and drops what the program draws, until `done` holds.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    for (auto giveUp = Clock::now() + timeout; Clock::now() < giveUp;) {
      char buffer[4096];
      while (master_ >= 0 && ::read(master_, buffer, sizeof buffer) > 0) {
      }
      if (done()) return true;
      pollfd readable{master_, POLLIN, 0};
      poll(&readable, 1, 20);
    }
    return false;
  }

  void closeTerminal() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // How the program ended; nullopt when it had not within the time.
  std::optional<int> waitForEnd(std::chrono::milliseconds timeout) {
    int status = 0;
    for (auto giveUp = Clock::now() + timeout; Clock::now() < giveUp;) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return status;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
};

// The terminal hangs up: the pause ends, and the program ends by the
// hang-up, sending the hang-up line first when the call is up.
TEST(TerminalFaults, TerminalClosedDuringAPauseEndsTheProgram) {
  struct Case {
    const char* name;
    std::size_t linesBefore;  // the pause after this many modem lines
    std::string atTheEnd;
  };
  for (const Case& c : {Case{"during the reset", 1, "ATH\r\n"},
                        Case{"during the call", 3,
                             "ATH\r\nATH1\r\nATDT 555,,,42*116*588\r\nATH\r\n"}}) {
    SCOPED_TRACE(c.name);
    RunDirectory directory;
    ModemPort port;
    preparePage(directory, port.path());
    VanishingTerminal terminal(directory);
    ASSERT_TRUE(terminal.runUntil(
        [&] {
          port.update();
          return port.lines().size() >= c.linesBefore;
        },
        15s));
    terminal.runUntil([] { return false; }, 300ms);  // into the pause
    terminal.closeTerminal();
    std::optional<int> status = terminal.waitForEnd(10s);
    ASSERT_TRUE(status.has_value()) << "still running with its terminal gone";
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WIFSIGNALED(*status) ? WTERMSIG(*status) : 0, SIGHUP);
    port.update();
    EXPECT_EQ(port.received(), c.atTheEnd);
    EXPECT_EQ(directory.contents(kPageFile), kPageRequest);
  }
}

// Without SIGHUP (the terminal is not the controlling one) the hang-up only
// takes the keyboard away: the pauses go on, timed, so the call still gets
// its time before the hang-up line, and the run ends normally.
TEST(TerminalFaultsRealTime, KeyboardThatHangsUpLeavesTheCallItsTime) {
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  VanishingTerminal terminal(directory, VanishingTerminal::Kind::kStandardStreamsOnly);
  ASSERT_TRUE(terminal.runUntil(
      [&] {
        port.update();
        return port.lines().size() >= 3;
      },
      15s));
  const auto dialled = Clock::now();
  terminal.runUntil([] { return false; }, 300ms);  // into the call's pause
  terminal.closeTerminal();
  ASSERT_TRUE(terminal.runUntil(
      [&] {
        port.update();
        return port.lines().size() >= 4;
      },
      40s));
  EXPECT_GE(Clock::now() - dialled, 30s) << "the call was cut short";
  std::optional<int> status = terminal.waitForEnd(20s);
  ASSERT_TRUE(status.has_value()) << "still running after its pauses";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0);
  EXPECT_EQ(port.lines(), kUsualPageLines);
  EXPECT_FALSE(directory.has(kPageFile));
}

// --- No terminal at all ----------------------------------------------------------------------

// As a board's event runner starts it: no controlling terminal, the standard
// input /dev/null, the standard output and error into a log. A failure is
// reported into the log and nothing waits for a key.
TEST(TerminalFaults, FailureWithoutATerminalIsLoggedAndWaitsForNoKey) {
  RunDirectory directory;
  ModemPort port;
  directory.writeSettings(port.path(), kPageFile, kPagerNumber);  // and no page request
  const std::string log = (directory / "event.log").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, directory.path().c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> environment = varnokeEnvironment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char program[] = VARNOKE_PROGRAM;
  char* argv[] = {program, nullptr};
  pid_t child = -1;
  const auto start = Clock::now();
  ASSERT_EQ(posix_spawn(&child, program, &actions, &attributes, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);

  int status = 0;
  bool ended = false;
  while (!(ended = waitpid(child, &status, WNOHANG) == child) && Clock::now() - start < 15s) {
    std::this_thread::sleep_for(20ms);
    port.update();
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "it waited for a key nobody can press";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  std::optional<std::string> logged = directory.contents("event.log");
  ASSERT_TRUE(logged.has_value());
  EXPECT_NE(logged->find("\r\nFile not found in module VARNOKE  at address "), std::string::npos)
      << *logged;
  EXPECT_EQ(logged->find("Hit any key"), std::string::npos);
  EXPECT_EQ(logged->find('\x1b'), std::string::npos) << "no drawing without a terminal";
  port.update();
  EXPECT_EQ(port.received(), "ATH\r\nATH1\r\nATH\r\n");
}

}  // namespace
}  // namespace varnoke::testing
