// The text-file channels on the real file system, in a temporary working
// directory, through PosixSystem.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/text_file/text_file.h"
#include "services/system/posix_system.h"

namespace varnoke {
namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh directory of its own, which SetUp makes the working directory so that
// relative names resolve there, and which TearDown leaves and removes. Tests lay down files
// through write() and mostly read them back through firstLineOf, which folds a line or an error
// number into one string to compare. Where a lock, a FIFO writer or dropped privileges need a
// second process, the test forks one and keeps step with it over a pipe.
class PosixTextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "varnoke-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
    previous = fs::current_path();
    fs::current_path(directory);
  }
  void TearDown() override {
    fs::current_path(previous);
    // A test may have changed the directory's mode; removal needs the owner's full access back.
    fs::permissions(directory, fs::perms::owner_all);
    fs::remove_all(directory);
  }

  void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories((directory / path).parent_path());
    std::ofstream(directory / path, std::ios::binary) << bytes;
  }

  // The first line of the named file, or the error of opening it.
  std::string firstLineOf(std::string_view name) {
    try {
      channels.openForInput(name, 1);
      std::string line = channels.readLine(1).str();
      channels.closeFile(1);
      return line;
    } catch (const ReportedFailure& failure) {
      // A refused open leaves channel 1 free, so a test can call this again for the next name.
      return "error " + std::to_string(failure.error);
    }
  }

  fs::path directory, previous;
  ThrowingFailureHandler handler;
  PosixSystem system{PosixSystem::Terminals{}};
  // Declared after the system it reads through, and so destroyed before it.
  FileChannels channels{system};
};

TEST_F(PosixTextFileTest, FindsFilesWhateverTheLetterCase) {
  write("page.txt", "lower\r\n");
  write("Board/PAGE.TXT", "upper\r\n");
  // The two files differ in content, so a name resolved to the wrong directory shows as "upper".
  for (const char* name : {"page.txt", "PAGE.TXT", "Page.Txt", "C:PAGE.TXT"}) {
    EXPECT_EQ(firstLineOf(name), "lower") << name;
  }
  EXPECT_EQ(firstLineOf("board\\page.txt"), "upper");
  EXPECT_EQ(firstLineOf((directory / "BOARD/Page.txt").string()), "upper");
}

TEST_F(PosixTextFileTest, FindsFilesByTheirDosForm) {
  write("one/pagerequest", "long\r\n");
  write("two/PAGEREQU.EST", "cut\r\n");
  write("three/page.text", "text\r\n");
  EXPECT_EQ(firstLineOf("ONE\\PAGEREQUEST"), "long");
  // PAGEREQUEST has no dot and eleven letters: the first eight and the next three give
  // PAGEREQU.EST.
  EXPECT_EQ(firstLineOf("TWO\\PAGEREQUEST"), "cut");
  EXPECT_EQ(firstLineOf("THREE\\PAGE.TEXT"), "text");
  EXPECT_EQ(firstLineOf("THREE\\PAGE.TEX"), "text");
  // FOUR does not exist, so the path fails (76); ONE below exists and only the file is missing
  // (53).
  EXPECT_EQ(firstLineOf("FOUR\\PAGE.TXT"), "error 76");
  EXPECT_EQ(firstLineOf("ONE\\PAGE.TXT"), "error 53");
}

TEST_F(PosixTextFileTest, RefusesADirectoryAndAFileWithoutReadPermission) {
  fs::create_directory(directory / "VARNOKE.CFG");
  EXPECT_EQ(firstLineOf("VARNOKE.CFG"), "error 75");

  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write("secret.txt", "x\r\n");
  fs::permissions(directory / "secret.txt", fs::perms::none);
  EXPECT_EQ(firstLineOf("SECRET.TXT"), "error 75");
}

TEST_F(PosixTextFileTest, RefusesAFileLockedByAnotherProcess) {
  write("page.txt", "1234\r\n");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Record locks belong to a process and never conflict with its own opens, so another process has
  // to hold this one.
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    alarm(10);  // never outlive a stuck test
    int fd = open("page.txt", O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    char byte = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    // Sent only after the lock attempt: the parent's read blocks until then, so its open cannot
    // come before the lock.
    [[maybe_unused]] ssize_t written = ::write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  EXPECT_EQ(firstLineOf("PAGE.TXT"), "error 70");
  kill(holder, SIGKILL);
  // The lock goes with its process; waiting for the exit makes sure it is gone before the file is
  // opened again.
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(firstLineOf("PAGE.TXT"), "1234");
}

TEST_F(PosixTextFileTest, DropsAByteOrderMarkThatAPipeHandsOverByteByByte) {
  ASSERT_EQ(mkfifo((directory / "page.txt").c_str(), 0600), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    alarm(10);  // never outlive a stuck test
    int fd = open("page.txt", O_RDWR);  // does not wait for the reader
    // Sent once the FIFO is open here, so the parent finds a writer and does not take the FIFO for
    // ended.
    [[maybe_unused]] ssize_t said = ::write(ready[1], "y", 1);
    // The last literal is split because a hex escape would otherwise take the digits 42 into
    // itself.
    for (const char* piece : {"\xEF", "\xBB", "\xBF" "42\n43\n"}) {
      // The pauses let each piece arrive in a read of its own, so the mark has to be put together
      // across reads.
      usleep(50'000);
      [[maybe_unused]] ssize_t written = ::write(fd, piece, strlen(piece));
    }
    _exit(0);  // the last writer gone: the end of the data
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  channels.openForInput("PAGE.TXT", 1);
  EXPECT_EQ(channels.readLine(1), "42");
  EXPECT_EQ(channels.readLine(1), "43");
  EXPECT_TRUE(channels.atEndOfFile(1));
  channels.closeFile(1);
  waitpid(writer, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(PosixTextFileTest, ReadsTheNullDeviceAsAnEmptyFile) {
  channels.openForInput("NUL", 1);
  EXPECT_TRUE(channels.atEndOfFile(1));
  channels.closeFile(1);
}

// A directory that may not be searched: what is behind it is refused (75),
// while a missing file in a directory that may be searched but not listed
// stays missing (53). Checked as an ordinary user, whom permissions bind.
TEST_F(PosixTextFileTest, ADirectoryThatMayNotBeSearchedIsARefusal) {
  write("locked/page.txt", "1\r\n");
  write("locked/sub/page.txt", "2\r\n");
  write("hidden/page.txt", "3\r\n");
  // mkdtemp gives access to the owner alone; the child's other user must be able to list and pass
  // through this directory.
  fs::permissions(directory, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(directory / "locked", fs::perms::none);
  // Others may search but not list, so page.txt is found there only by its exact spelling; the
  // case below uses lower case for that reason.
  fs::permissions(directory / "hidden", fs::perms::owner_all | fs::perms::others_exec);
  struct Case {
    const char* name;
    const char* result;
  };
  const Case cases[] = {
      {"LOCKED\\PAGE.TXT", "error 75"},
      {"locked\\page.txt", "error 75"},
      {"LOCKED\\SUB\\PAGE.TXT", "error 75"},
      {"hidden\\page.txt", "3"},
      {"HIDDEN\\MISSING.TXT", "error 53"},
  };
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // Dropping privileges cannot be undone, and the parent still needs its own to clean up.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user is changed, the process may no longer change its group.
    bool dropped = geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0);
    std::string failures = dropped ? "" : "cannot become an ordinary user\n";
    for (const Case& c : cases) {
      std::string result = firstLineOf(c.name);
      if (dropped && result != c.result) failures += std::string(c.name) + ": " + result + "\n";
    }
    // Failed expectations in the child would not reach the parent's test result, so mismatches
    // travel as text; an empty text means that all cases matched.
    [[maybe_unused]] ssize_t written = ::write(report[1], failures.data(), failures.size());
    _exit(0);
  }
  ::close(report[1]);
  std::string failures;
  char bytes[256];
  // The read gives 0 only when every write end is closed: the parent's just above, the child's at
  // its exit.
  for (ssize_t count; (count = read(report[0], bytes, sizeof bytes)) > 0;) {
    failures.append(bytes, static_cast<std::size_t>(count));
  }
  ::close(report[0]);
  waitpid(child, nullptr, 0);
  // Without this, an ordinary user's TearDown could not enter the directory to empty it.
  fs::permissions(directory / "locked", fs::perms::owner_all);
  EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace varnoke
