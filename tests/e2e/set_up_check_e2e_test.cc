// varnoke --check, -C DIR, "--" and --version as an operator uses them: the
// real program against the set-ups a board has (a sound one, a modem that
// is not ready, an interpreter that never ends, a reader of the port, stale
// and foreign lock entries, a board directory or a port this user may not
// use, a report nobody can read, no system log), each within its bound and
// leaving the board's directory and the lock directory as it found them; a
// whole page started from / with -C.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "services/port_lock/lock_file.h"
#include "support/demo_modem.h"
#include "support/paging_run.h"
#include "support/plain_program.h"
#include "support/private_mounts.h"
#include "support/system_log_socket.h"

extern char** environ;

namespace varnoke::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the program without a screen under a 30 s limit and hands back how it ended, with both
// output streams and the time taken. Relative names in the settings are resolved from `where`.
// User and group stay unset unless a test wants the program to run as somebody else.
PlainEnding varnoke(const std::vector<std::string>& arguments, const std::string& where,
                    std::optional<uid_t> user = std::nullopt,
                    std::optional<gid_t> group = std::nullopt) {
  PlainProgram program;
  program.argv = {VARNOKE_PROGRAM};
  program.argv.insert(program.argv.end(), arguments.begin(), arguments.end());
  program.environment = varnokeEnvironment();
  program.workingDirectory = where;
  program.user = user;
  program.group = group;
  return runPlain(program, 30s);
}

// The printed line of one check; empty when there is none.
std::string lineOf(const std::string& output, std::string_view check) {
  // The colon and blank belong to the prefix, so a check name matches only as a whole: "port"
  // finds "port: ok" but not "port lock: ok".
  std::string prefix = std::string(check) + ": ";
  for (std::size_t at = 0; at < output.size();) {
    std::size_t end = output.find('\n', at);
    // The line is cut without its newline. With "a: 1\nb: 2\n" the first round has at = 0 and end
    // = 4, giving "a: 1", and the next starts at 5. An unterminated last line is taken up to the
    // end of the text.
    std::string line = output.substr(at, end == std::string::npos ? end : end - at);
    if (line.starts_with(prefix)) return line;
    // npos + 1 wraps round to 0, so without this break a text lacking a final newline would be
    // searched from the start for ever.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

// A lock directory of the test's own at /var/lock (other tests' runs lock
// pseudo-terminals in the machine's, and a number may come round again);
// empty when done.
std::string privateLockDirectory() {
  // The first step that fails returns its reason at once, so nothing is mounted over the lock
  // directory unless the private mounts were entered. Callers skip the test with that reason as
  // the message.
  if (std::string why = enterPrivateMounts(); !why.empty()) return why;
  return mountEmptyDirectory(std::string(port::kLockDirectory));
}

// The names and contents of the entries of a directory, to tell that
// nothing was made, removed or changed there.
std::map<std::string, std::string> snapshot(const std::filesystem::path& directory) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name == "modem.log") continue;  // the simulated modem's own
    if (!entry.is_regular_file() || entry.is_symlink()) {
      entries[name] = "(no regular file)";  // the modem's link: never read
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    entries[name] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return entries;
}

// A modem's port that answers "AT" as it is told: a pseudo-terminal whose
// far end this test holds, and a thread that waits for the AT line and then
// sends the answer (once, or again and again until the end).
class AnsweringPort {
 public:
  AnsweringPort(std::string answer, bool endless) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    path_ = ttyname(slave_);
    // A port nobody reads fills up: the answers then wait, never the test.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    answerer_ = std::thread([this, answer = std::move(answer), endless] {
      std::string heard;
      while (!stop_ && heard.find("AT\r") == std::string::npos) {
        pollfd ready{master_, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        char buffer[256];
        ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got > 0) heard.append(buffer, static_cast<std::size_t>(got));
      }
      heard_ = heard;
      do {
        pollfd ready{master_, POLLOUT, 0};
        if (::poll(&ready, 1, 50) > 0) {
          [[maybe_unused]] ssize_t ignored = ::write(master_, answer.data(), answer.size());
        }
      } while (endless && !stop_);
    });
  }
  ~AnsweringPort() {
    stop_ = true;
    answerer_.join();
    ::close(master_);
    ::close(slave_);
  }
  const std::string& path() const { return path_; }
  // What reached the modem before it answered.
  std::string heard() {
    stop_ = true;
    answerer_.join();
    answerer_ = std::thread([] {});
    return heard_;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string heard_;
  std::atomic<bool> stop_{false};
  std::thread answerer_;
};

// How long a whole check may take, whatever it meets.
constexpr auto kCheckBound = 10s;

TEST(SetUpCheckE2E, ASoundSetUpPassesAndTheModemGetsOnlyAnAtLine) {
  if (std::string why = privateLockDirectory(); !why.empty()) GTEST_SKIP() << why;
  RunDirectory directory;
  DemoModem modem(directory, {});
  ASSERT_TRUE(modem.ready());
  directory.writeSettings(modem.link(), kPageFile, "555");
  directory.write(kPageFile, kPageRequest);
  const auto before = snapshot(directory.path());

  PlainEnding ended = varnoke({"--check"}, directory.path().string());
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(ended.code, 0) << ended.standardOutput << ended.standardError;
  EXPECT_LT(ended.took, kCheckBound);
  for (const char* check : {"settings file", "page request file", "command lines", "interpreter",
                            "port", "port holders", "lock directory", "modem", "system log"}) {
    EXPECT_THAT(lineOf(ended.standardOutput, check), HasSubstr(": ok: ")) << ended.standardOutput;
  }
  EXPECT_THAT(lineOf(ended.standardOutput, "modem"), HasSubstr("\"AT\" sent; it answered OK"));
  // The simulated modem logs what it heard in its own time.
  eventually([&] { return !modem.commands().empty(); }, 5s);
  EXPECT_EQ(modem.commands(), (std::vector<std::string>{"AT"}));
  EXPECT_EQ(snapshot(directory.path()), before);
  EXPECT_TRUE(std::filesystem::is_empty(std::string(port::kLockDirectory)))
      << "the lock is let go at the end";
  EXPECT_EQ(ended.standardOutput.find('\x1b'), std::string::npos) << "plain lines, no screen";
}

struct Answer {
  std::string name;
  std::string bytes;  // empty: nothing at all
  bool endless;
  std::string modemLine;
};

void PrintTo(const Answer& c, std::ostream* out) { *out << c.name; }

class ModemThatIsNotReady : public ::testing::TestWithParam<Answer> {};

TEST_P(ModemThatIsNotReady, FailsAndShowsWhatCameBack) {
  const Answer& c = GetParam();
  if (std::string why = privateLockDirectory(); !why.empty()) GTEST_SKIP() << why;
  RunDirectory directory;
  AnsweringPort port(c.bytes, c.endless);
  preparePage(directory, port.path());
  const auto before = snapshot(directory.path());
  PlainEnding ended = varnoke({"--check"}, directory.path().string());
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(ended.code, 1) << ended.standardOutput;
  EXPECT_LT(ended.took, kCheckBound);
  EXPECT_THAT(lineOf(ended.standardOutput, "modem"), HasSubstr(c.modemLine))
      << ended.standardOutput;
  EXPECT_EQ(port.heard(), "AT\r\n") << "the AT line and nothing else";
  EXPECT_EQ(snapshot(directory.path()), before);
  EXPECT_TRUE(std::filesystem::is_empty(std::string(port::kLockDirectory)));
}

INSTANTIATE_TEST_SUITE_P(
    SetUpCheckE2E, ModemThatIsNotReady,
    ::testing::Values(
        Answer{"Error", "\r\nERROR\r\n", false,
               "FAIL: \"AT\" sent; it answered ERROR, and no OK within 3 s"},
        Answer{"Busy", "\r\nBUSY\r\n", false, "FAIL: \"AT\" sent; it answered BUSY"},
        Answer{"Noise", "\x1b[2J\a\x9b", false,
               "FAIL: \"AT\" sent; \"\\x1b[2J\\x07\\x9b\" came back, and no OK within 3 s"},
        Answer{"EndlessStream", std::string(4096, 'U'), true, "came back and more ("},
        Answer{"Silence", "", false, "FAIL: \"AT\" sent; nothing came back, and no OK within 3 s"}),
    [](const ::testing::TestParamInfo<Answer>& info) { return info.param.name; });

TEST(SetUpCheckE2E, AnInterpreterThatNeverEndsIsEndedWithinTheBound) {
  if (std::string why = privateLockDirectory(); !why.empty()) GTEST_SKIP() << why;
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  const std::string hanging = (directory / "hang.sh").string();
  directory.write("hang.sh", "#!/bin/sh\nexec sleep 60\n");
  std::filesystem::permissions(hanging, std::filesystem::perms::owner_all);
  const auto before = snapshot(directory.path());
  PlainProgram program;
  program.argv = {VARNOKE_PROGRAM, "--check"};
  program.environment = varnokeEnvironment();
  program.environment.push_back("COMSPEC=" + hanging);
  program.workingDirectory = directory.path().string();
  PlainEnding ended = runPlain(program, 30s);
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(ended.code, 1);
  EXPECT_LT(ended.took, kCheckBound);
  EXPECT_THAT(lineOf(ended.standardOutput, "interpreter"),
              HasSubstr("(named by COMSPEC): did not end within 5 s of its start and was ended"));
  EXPECT_EQ(snapshot(directory.path()), before);
}

// A program that reads the port without any lock (as cat does) would take
// the modem's answers from a run.
TEST(SetUpCheckE2E, AReaderOfThePortIsNamed) {
  if (std::string why = privateLockDirectory(); !why.empty()) GTEST_SKIP() << why;
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  pid_t reader = -1;
  std::vector<std::string> argv = {"/bin/cat", port.path()};
  std::vector<char*> args;
  for (std::string& argument : argv) args.push_back(argument.data());
  args.push_back(nullptr);
  ASSERT_EQ(posix_spawn(&reader, args[0], nullptr, nullptr, args.data(), environ), 0);
  const std::string device = std::filesystem::canonical(port.path()).string();
  ASSERT_TRUE(eventually([&] {
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(reader) + "/fd")) {
      std::error_code ignored;
      if (std::filesystem::read_symlink(fd.path(), ignored) == device) return true;
    }
    return false;
  }));
  PlainEnding ended = varnoke({"--check"}, directory.path().string());
  kill(reader, SIGTERM);
  waitpid(reader, nullptr, 0);
  EXPECT_EQ(ended.code, 1) << ended.standardOutput;
  EXPECT_LT(ended.took, kCheckBound);
  EXPECT_THAT(lineOf(ended.standardOutput, "port holders"),
              HasSubstr("FAIL: " + device + ": in use by cat (process " + std::to_string(reader) +
                        ") (open without a lock); fix: end that program (kill " +
                        std::to_string(reader) + ")"));
  port.update();
  EXPECT_EQ(port.received(), "") << "no line cut into its use";
}

// What stands in the lock file's place is said as it is and left there;
// with a stale one the AT line goes out under the flock alone.
TEST(SetUpCheckE2E, StaleAndForeignLockEntriesAreSaidAndLeft) {
  if (std::string why = privateLockDirectory(); !why.empty()) GTEST_SKIP() << why;
  std::string whyNot;
  std::optional<TestUser> user = unprivilegedUser(&whyNot);
  RunDirectory directory;
  DemoModem modem(directory, {});
  ASSERT_TRUE(modem.ready());
  directory.writeSettings(modem.link(), kPageFile, "555");
  directory.write(kPageFile, kPageRequest);
  const std::string device = std::filesystem::canonical(directory / DemoModem::kLink).string();
  const std::string lockPath = port::lockFilePath(port::kLockDirectory, device);
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  std::ofstream(lockPath) << port::lockFileContent(static_cast<int>(gone));

  PlainEnding stale = varnoke({"--check"}, directory.path().string());
  EXPECT_EQ(stale.code, 0) << stale.standardOutput;
  EXPECT_LT(stale.took, kCheckBound);
  EXPECT_THAT(lineOf(stale.standardOutput, "lock directory"),
              HasSubstr("warn: /var/lock: writable; " + port::lockFileName(device) +
                        " is a stale lock of process " + std::to_string(gone)));
  EXPECT_THAT(lineOf(stale.standardOutput, "modem"), HasSubstr("ok: "));
  ASSERT_TRUE(std::filesystem::exists(lockPath)) << "a stale lock is never removed by the check";

  if (!user) GTEST_SKIP() << whyNot << " (the foreign lock's case)";
  // Root's stale lock in the sticky lock directory, seen by another user.
  ASSERT_EQ(chmod(std::string(port::kLockDirectory).c_str(), 01777), 0);
  ASSERT_EQ(chmod(device.c_str(), 0666), 0);
  std::filesystem::permissions(directory.path(), std::filesystem::perms::all);
  PlainEnding foreign = varnoke({"--check"}, directory.path().string(), user->uid, user->gid);
  EXPECT_THAT(lineOf(foreign.standardOutput, "lock directory"),
              HasSubstr("it belongs to root and this user may not remove it: a run passes it "
                        "over and keeps the port by its flock alone; fix: remove it as root: rm " +
                        lockPath))
      << foreign.standardOutput;
  EXPECT_TRUE(std::filesystem::exists(lockPath));
  std::filesystem::remove(lockPath);
}

TEST(SetUpCheckE2E, ABoardDirectoryThisUserCannotChangeFails) {
  std::string whyNot;
  std::optional<TestUser> user = unprivilegedUser(&whyNot);
  if (!user) GTEST_SKIP() << whyNot;
  RunDirectory directory;  // root's, mode 755: nobody may read it but not change it
  preparePage(directory, "NUL");
  std::filesystem::permissions(directory.path(), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
  const auto before = snapshot(directory.path());
  PlainEnding ended = varnoke({"--check"}, directory.path().string(), user->uid, user->gid);
  EXPECT_EQ(ended.code, 1) << ended.standardOutput << ended.standardError;
  EXPECT_LT(ended.took, kCheckBound);
  EXPECT_THAT(lineOf(ended.standardOutput, "page request file"),
              HasSubstr("but this user (" + user->name + ") may not change " +
                        directory.path().string() + " (mode 0755, owner root, group root), so DEL "
                        "cannot remove a request and every run pages it again; fix: as root: "
                        "chown " + user->name + " " + directory.path().string()));
  EXPECT_EQ(snapshot(directory.path()), before);
}

TEST(SetUpCheckE2E, APortOnlyRootMayOpenIsToldAGroupWithAccessNeverGroupRoot) {
  std::string whyNot;
  std::optional<TestUser> user = unprivilegedUser(&whyNot);
  if (!user) GTEST_SKIP() << whyNot;
  RunDirectory directory;
  ModemPort port;  // root's, made mode 600
  ASSERT_EQ(chown(port.path().c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(port.path().c_str(), 0600), 0);
  preparePage(directory, port.path());
  std::filesystem::permissions(directory.path(), std::filesystem::perms::all);
  PlainEnding ended = varnoke({"--check"}, directory.path().string(), user->uid, user->gid);
  EXPECT_EQ(ended.code, 1) << ended.standardOutput << ended.standardError;
  const std::string line = lineOf(ended.standardOutput, "port");
  EXPECT_THAT(line, HasSubstr(port.path() + ": permission denied: this user may not open it for "
                                            "reading and writing; fix: no group may use it "
                                            "(mode 0600, owner root, group root): give it group "
                                            "dialout, as root: chgrp dialout " +
                              port.path() + " && chmod 660 " + port.path()));
  EXPECT_THAT(line, Not(HasSubstr(" root, then log in")));
  port.update();
  EXPECT_EQ(port.received(), "");
}

TEST(SetUpCheckE2E, AUserOutsideThePortsGroupIsToldToJoinIt) {
  std::string whyNot;
  std::optional<TestUser> user = unprivilegedUser(&whyNot);
  if (!user) GTEST_SKIP() << whyNot;
  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no group dialout here";
  RunDirectory directory;
  ModemPort port;  // a pseudo-terminal of root's, made group dialout, mode 660
  ASSERT_EQ(chown(port.path().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(port.path().c_str(), 0660), 0);
  preparePage(directory, port.path());
  std::filesystem::permissions(directory.path(), std::filesystem::perms::all);
  PlainEnding ended = varnoke({"--check"}, directory.path().string(), user->uid, user->gid);
  EXPECT_EQ(ended.code, 1) << ended.standardOutput << ended.standardError;
  EXPECT_THAT(lineOf(ended.standardOutput, "port"),
              HasSubstr("fix: the port belongs to group dialout: adduser " + user->name +
                        " dialout, then log in again"));
}

TEST(SetUpCheckE2E, ComFiveIsNoPortAndNoFileIsMade) {
  RunDirectory directory;
  preparePage(directory, "COM5");
  const auto before = snapshot(directory.path());
  PlainEnding ended = varnoke({"--check"}, directory.path().string());
  EXPECT_EQ(ended.code, 1);
  EXPECT_THAT(lineOf(ended.standardOutput, "port"),
              HasSubstr("FAIL: COM5: not a device (a regular file would be made in " +
                        directory.path().string() + ")"));
  EXPECT_EQ(snapshot(directory.path()), before);
}

// A report nobody could read never says that a page could go out.
TEST(SetUpCheckE2E, AReportThatCannotBeWrittenIsExit1) {
  RunDirectory directory;
  preparePage(directory, "NUL");
  PlainProgram program;
  program.argv = {"/bin/sh", "-c", "\"$0\" --check >/dev/full", VARNOKE_PROGRAM};
  program.environment = varnokeEnvironment();
  program.workingDirectory = directory.path().string();
  PlainEnding sound = varnoke({"--check"}, directory.path().string());
  ASSERT_EQ(sound.code, 0) << sound.standardOutput;
  PlainEnding full = runPlain(program, 30s);
  EXPECT_TRUE(full.exited);
  EXPECT_EQ(full.code, 1);
}

// No syslog daemon: the check warns, and a run's record is said on its
// standard error, the line itself with it.
TEST(SetUpCheckE2E, WithoutASystemLogTheCheckWarnsAndARunSaysItsRecord) {
  WithoutSystemLog noLog;
  if (!noLog.whyNot().empty()) GTEST_SKIP() << noLog.whyNot();
  RunDirectory directory;
  preparePage(directory, "NUL");
  PlainEnding checked = varnoke({"--check"}, directory.path().string());
  EXPECT_EQ(checked.code, 0) << checked.standardOutput;
  EXPECT_THAT(lineOf(checked.standardOutput, "system log"),
              HasSubstr("warn: nothing takes the run's record"));

  // A run without a terminal; its 45 seconds of pauses are cut by ending
  // it, which it records too.
  directory.writeSettings("COM9", kPageFile, "555");  // refused before anything is sent
  PlainEnding ran = varnoke({}, directory.path().string());
  EXPECT_EQ(ran.code, 1);
  EXPECT_THAT(ran.standardError,
              HasSubstr("varnoke: the system log took no line (is a syslog daemon running?); the "
                        "record: page not sent: Device unavailable at "));
  EXPECT_THAT(ran.standardError, HasSubstr("; the page request file was kept\n"));
}

TEST(DirectoryOptionE2E, APageStartedFromTheRootGoesOutFromTheDirectory) {
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  // The working directory is "/", so the settings and the request can be found only through -C.
  auto screen = PtyScreen::start(PtyScreen::Program{
      VARNOKE_PROGRAM, {"-C", directory.path().string()}, varnokeEnvironment(), "/"});
  EXPECT_TRUE(screen->waitForText("Using port " + port.path() + ".", 10s));
  std::optional<ChildExit> ended = finishRun(*screen, port);
  std::string shown;
  // Screen rows count from 1. The text is gathered before the assertion so that a run that hangs
  // shows its last screen in the failure message.
  for (int row = 1; row <= PtyScreen::kRows; ++row) shown += screen->rowText(row) + "\n";
  ASSERT_TRUE(ended.has_value()) << "the run did not end:\n" << shown;
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 0);
  EXPECT_EQ(port.lines(), kUsualPageLines);
  // A page that went out uses up its request, whereas --check leaves the file in place.
  EXPECT_FALSE(directory.has(kPageFile));
}

TEST(DirectoryOptionE2E, ADirectoryThatCannotBeEnteredIsAUsageError) {
  RunDirectory directory;
  directory.write("FILE", "x");
  // Two different ways to fail: a name that does not exist and one that exists but is a regular
  // file. The system's reason differs between them, so only the text up to it is compared below.
  for (const std::string& where :
       {(directory / "missing").string(), (directory / "FILE").string()}) {
    PlainEnding ended = varnoke({"-C", where}, "/");
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.code, 2);
    EXPECT_EQ(ended.standardOutput, "");
    EXPECT_THAT(ended.standardError, ::testing::StartsWith("varnoke: -C " + where + ": "));
  }
  // Here -C is the last word, so there is no argument left to take as its directory.
  PlainEnding noDirectory = varnoke({"-C"}, "/");
  EXPECT_EQ(noDirectory.code, 2);
  EXPECT_THAT(noDirectory.standardError, HasSubstr("option -C needs a directory"));
}

TEST(OptionsE2E, DoubleDashEndsTheOptionsAndTheTitleShowsTheVersion) {
  PlainEnding version = varnoke({"--version"}, "/");
  EXPECT_EQ(version.code, 0);
  ASSERT_TRUE(version.standardOutput.starts_with("Varnoke v")) << version.standardOutput;
  ASSERT_TRUE(version.standardOutput.ends_with("\n"));
  const std::string title = version.standardOutput.substr(0, version.standardOutput.size() - 1);

  // After "--" an option-like word is an ignored argument: the page goes
  // out as without it.
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  auto screen = PtyScreen::start(PtyScreen::Program{
      VARNOKE_PROGRAM, {"--", "--bogus"}, varnokeEnvironment(), directory.path().string()});
  EXPECT_TRUE(screen->waitForText(title, 10s)) << "--version prints what the title shows";
  EXPECT_EQ(screen->rowText(1), title);
  std::optional<ChildExit> ended = finishRun(*screen, port);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 0);
  EXPECT_EQ(port.lines(), kUsualPageLines);
}

}  // namespace
}  // namespace varnoke::testing
