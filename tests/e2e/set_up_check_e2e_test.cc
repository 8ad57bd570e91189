// varnoke --check, -C DIR, "--" and --version as an operator uses them: the
// real program against the simulated modem, a port that never answers, a
// port that is no device, a user outside the port's group and a port held
// by a live process; a whole page started from / with -C.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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

namespace varnoke::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The entries of the run directory, the simulated modem's own log left out.
std::set<std::string> entriesOf(const RunDirectory& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
    std::string name = entry.path().filename().string();
    if (name != "modem.log") names.insert(name);
  }
  return names;
}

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
  std::string prefix = std::string(check) + ": ";
  for (std::size_t at = 0; at < output.size();) {
    std::size_t end = output.find('\n', at);
    std::string line = output.substr(at, end == std::string::npos ? end : end - at);
    if (line.starts_with(prefix)) return line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

// A lock directory of the test's own at /var/lock; empty when done.
std::string privateLockDirectory() {
  if (std::string why = enterPrivateMounts(); !why.empty()) return why;
  return mountEmptyDirectory(std::string(port::kLockDirectory));
}

TEST(SetUpCheckE2E, TheSimulatedModemGetsOnlyAnAtLineAndTheRequestIsLeftAlone) {
  if (std::string why = privateLockDirectory(); !why.empty()) GTEST_SKIP() << why;
  RunDirectory directory;
  DemoModem modem(directory, {});
  ASSERT_TRUE(modem.ready());
  directory.writeSettings(modem.link(), kPageFile, "555");
  directory.write(kPageFile, kPageRequest);
  const std::set<std::string> before = entriesOf(directory);

  PlainEnding ended = varnoke({"--check"}, directory.path().string());
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(ended.code, 0) << ended.standardOutput << ended.standardError;
  EXPECT_LT(ended.took, 15s);
  EXPECT_THAT(lineOf(ended.standardOutput, "modem"), HasSubstr("ok: \"AT\" answered OK"));
  EXPECT_THAT(lineOf(ended.standardOutput, "port"), HasSubstr("ok: "));
  EXPECT_THAT(lineOf(ended.standardOutput, "lock directory"), HasSubstr("ok: /var/lock: writable"));
  // The simulated modem logs what it heard in its own time.
  eventually([&] { return !modem.commands().empty(); }, 5s);
  EXPECT_EQ(modem.commands(), (std::vector<std::string>{"AT"}));
  EXPECT_EQ(directory.contents(kPageFile), kPageRequest);
  EXPECT_EQ(entriesOf(directory), before);
  EXPECT_TRUE(std::filesystem::is_empty(std::string(port::kLockDirectory)))
      << "the lock is let go at the end";
  EXPECT_EQ(ended.standardOutput.find('\x1b'), std::string::npos) << "plain lines, no screen";
}

TEST(SetUpCheckE2E, APortThatNeverAnswersFailsOnTheModemLine) {
  // A lock directory of its own: other tests' runs lock pseudo-terminals in
  // the machine's, and a number may come round again.
  if (std::string why = privateLockDirectory(); !why.empty()) GTEST_SKIP() << why;
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  PlainEnding ended = varnoke({"--check"}, directory.path().string());
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(ended.code, 1) << ended.standardOutput;
  EXPECT_THAT(lineOf(ended.standardOutput, "modem"),
              HasSubstr("FAIL: \"AT\" sent; no answer within 3 s"))
      << ended.standardOutput;
  EXPECT_LT(ended.took, 15s);
  port.update();
  EXPECT_EQ(port.lines(), (std::vector<std::string>{"AT"}));
  EXPECT_EQ(directory.contents(kPageFile), kPageRequest);
}

TEST(SetUpCheckE2E, Com5IsNoPortAndNoFileIsMade) {
  RunDirectory directory;
  preparePage(directory, "COM5");
  const std::set<std::string> before = entriesOf(directory);
  PlainEnding ended = varnoke({"--check"}, directory.path().string());
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(ended.code, 1);
  EXPECT_THAT(lineOf(ended.standardOutput, "port"),
              HasSubstr("FAIL: COM5: not a device (a regular file would be made in " +
                        directory.path().string() + ")"));
  EXPECT_EQ(entriesOf(directory), before);
}

TEST(SetUpCheckE2E, AUserOutsideThePortsGroupIsToldTheFix) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the check as another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody here";
  RunDirectory directory;
  ModemPort port;  // a pseudo-terminal of root's, made group dialout, mode 660
  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no group dialout here";
  ASSERT_EQ(chown(port.path().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(port.path().c_str(), 0660), 0);
  preparePage(directory, port.path());
  std::filesystem::permissions(directory.path(), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
  PlainEnding ended =
      varnoke({"--check"}, directory.path().string(), nobody->pw_uid, nobody->pw_gid);
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(ended.code, 1) << ended.standardOutput << ended.standardError;
  EXPECT_THAT(lineOf(ended.standardOutput, "port"),
              HasSubstr(port.path() + ": permission denied; fix: the port belongs to group "
                                      "dialout: adduser nobody dialout, then log in again"));
  port.update();
  EXPECT_EQ(port.received(), "");
}

TEST(SetUpCheckE2E, APortHeldByALiveProcessNamesTheHolder) {
  if (std::string why = privateLockDirectory(); !why.empty()) GTEST_SKIP() << why;
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  const std::string device = std::filesystem::canonical(port.path()).string();
  const std::string lockPath = port::lockFilePath(port::kLockDirectory, device);
  {
    std::ofstream lock(lockPath);
    lock << port::lockFileContent(static_cast<int>(getpid()));
  }
  PlainEnding ended = varnoke({"--check"}, directory.path().string());
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(ended.code, 1);
  EXPECT_THAT(lineOf(ended.standardOutput, "port"),
              HasSubstr(": in use by process " + std::to_string(getpid()) + " ("));
  EXPECT_LT(ended.took, 15s) << "a held port is said at once, not waited for";
  port.update();
  EXPECT_EQ(port.received(), "");
  EXPECT_EQ(std::filesystem::file_size(lockPath), 11u) << "another's lock is left alone";
  std::filesystem::remove(lockPath);  // the next terminal may get the same number
}

TEST(DirectoryOptionE2E, APageStartedFromTheRootGoesOutFromTheDirectory) {
  RunDirectory directory;
  ModemPort port;
  preparePage(directory, port.path());
  auto screen = PtyScreen::start(PtyScreen::Program{
      VARNOKE_PROGRAM, {"-C", directory.path().string()}, varnokeEnvironment(), "/"});
  EXPECT_TRUE(screen->waitForText("Using port " + port.path() + ".", 10s));
  std::optional<ChildExit> ended = finishRun(*screen, port);
  std::string shown;
  for (int row = 1; row <= PtyScreen::kRows; ++row) shown += screen->rowText(row) + "\n";
  ASSERT_TRUE(ended.has_value()) << "the run did not end:\n" << shown;
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 0);
  EXPECT_EQ(port.lines(), kUsualPageLines);
  EXPECT_FALSE(directory.has(kPageFile));
}

TEST(DirectoryOptionE2E, ADirectoryThatCannotBeEnteredIsAUsageError) {
  RunDirectory directory;
  directory.write("FILE", "x");
  for (const std::string& where :
       {(directory / "missing").string(), (directory / "FILE").string()}) {
    PlainEnding ended = varnoke({"-C", where}, "/");
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.code, 2);
    EXPECT_EQ(ended.standardOutput, "");
    EXPECT_THAT(ended.standardError, ::testing::StartsWith("varnoke: -C " + where + ": "));
  }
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
