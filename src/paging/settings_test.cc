/*
 * Runs loadSettings through real file channels on the in-memory system, with a failure handler
 * that turns a reported failure into an exception the tests can catch. One test takes file
 * contents from a table and compares the fields or the error; the other moves the current
 * directory and looks at which file is opened and where a failure is reported. One set of channels
 * serves each test, so the settings channel must be free again before the next load.
 */
#include "paging/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/system/fake_system.h"

namespace varnoke {
namespace {

// For a row with an error the three strings are not looked at.
struct SettingsCase {
  std::string bytes;
  Error error;  // 0: the settings below
  std::string port, pageFile, pagerNumber;
};

// Has no line end after its third line, so each row decides what follows it.
const std::string kGroup = "COM2\r\nC:\\BOARD\\PAGE.TXT\r\n555-0123";

class LoadSettingsTest : public ::testing::Test {
 protected:
  ThrowingFailureHandler handler;
  // Declared before the channels that use it, so it is destroyed after them: their destructor
  // still closes files on it.
  FakeSystem system;
  FileChannels channels{system};
};

TEST_F(LoadSettingsTest, TakesTheLastWholeGroupOfThreeLines) {
  // A final line end does not start another line, so a group with or without it has three lines,
  // while a second one makes a fourth, empty line and error 62. Ctrl-Z ends the file where it
  // stands: "PA\x1aGE.TXT" leaves two lines, "COM2" and "PA". The row with NULs passes its length
  // of 10, as the literal would otherwise stop at the first NUL; the NULs are dropped, giving
  // "COM2" and an empty second line.
  const SettingsCase cases[] = {
      {kGroup + "\r\n", 0, "COM2", "C:\\BOARD\\PAGE.TXT", "555-0123"},
      {kGroup, 0, "COM2", "C:\\BOARD\\PAGE.TXT", "555-0123"},
      {"COM2\rC:\\BOARD\\PAGE.TXT\r555-0123\r", 0, "COM2", "C:\\BOARD\\PAGE.TXT", "555-0123"},
      {kGroup + "\r\n\x1a", 0, "COM2", "C:\\BOARD\\PAGE.TXT", "555-0123"},
      {kGroup + "\r\nCOM1\r\nPAGE.TXT\r\n9,,1", 0, "COM1", "PAGE.TXT", "9,,1"},
      {"", 0, "", "", ""},
      {"\x1a" + kGroup, 0, "", "", ""},
      {" COM2 \r\n\"page\", x\r\n\t1 2\t\r\n", 0, " COM2 ", "\"page\", x", "\t1 2\t"},
      {std::string("CO\0M2\r\n\0\r\n", 10) + std::string(300, '7'), 0, "COM2", "",
       std::string(300, '7')},
      {"\r\n\r\n\r\n", 0, "", "", ""},
      // Written on Linux (LF) or by a Windows editor (a byte-order mark first).
      {"COM2\nPAGE.TXT\n555\n", 0, "COM2", "PAGE.TXT", "555"},
      {"\xEF\xBB\xBFNUL\r\nPAGE.TXT\r\n555\r\n", 0, "NUL", "PAGE.TXT", "555"},
      {"\xEF\xBB\xBF/dev/ttyS1\nPAGE.TXT\r\n555", 0, "/dev/ttyS1", "PAGE.TXT", "555"},
      // Counts that are not a multiple of three.
      {"COM2\r\n", errors::kInputPastEndOfFile, "", "", ""},
      {"COM2\r\nPAGE.TXT\r\n", errors::kInputPastEndOfFile, "", "", ""},
      {kGroup + "\r\nCOM1", errors::kInputPastEndOfFile, "", "", ""},
      {kGroup + "\r\nCOM1\r\nPAGE.TXT", errors::kInputPastEndOfFile, "", "", ""},
      {kGroup + "\r\n\r\n", errors::kInputPastEndOfFile, "", "", ""},
      {kGroup + "\r\n   ", errors::kInputPastEndOfFile, "", "", ""},
      {"COM2\r\nPA\x1aGE.TXT\r\n555\r\n", errors::kInputPastEndOfFile, "", "", ""},
      {"COM2\nPAGE.TXT\n", errors::kInputPastEndOfFile, "", "", ""},
  };
  for (const SettingsCase& c : cases) {
    // Replaces the file of the row before.
    system.addFile("/VARNOKE.CFG", c.bytes);
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    try {
      Settings settings = loadSettings(channels);
      // Reached only when the load succeeded, so a row that expected an error fails here.
      EXPECT_EQ(c.error, 0);
      EXPECT_EQ(settings.port, c.port);
      EXPECT_EQ(settings.pageFile, c.pageFile);
      EXPECT_EQ(settings.pagerNumber, c.pagerNumber);
      EXPECT_FALSE(channels.isOpen(kSettingsChannel));
    } catch (const ReportedFailure& failure) {
      EXPECT_EQ(failure.error, c.error);
      // A failure leaves the channel to the program's end.
      EXPECT_TRUE(channels.isOpen(kSettingsChannel));
      // Frees the channel; otherwise the next row's open would fail with the file already open.
      channels.closeAllFiles();
    }
  }
}

TEST_F(LoadSettingsTest, FindsTheFileInTheCurrentDirectoryOnly) {
  // A decoy: a search that went on to the root would give COM2 instead of COM1.
  system.addFile("/VARNOKE.CFG", kGroup);
  // The name is in small letters while the program asks for capitals, so this also shows that
  // letter case does not matter.
  system.addFile("/board/varnoke.cfg", "COM1\r\nP\r\n1\r\n");
  system.setCurrentDirectory("/board");
  EXPECT_EQ(loadSettings(channels).port, "COM1");

  system.setCurrentDirectory("/empty");
  // Stays 0 if nothing is reported, which the comparison below then catches.
  Error missing = 0;
  const char* missingAt = nullptr;
  try {
    loadSettings(channels);
  } catch (const ReportedFailure& failure) {
    missing = failure.error;
    missingAt = failure.site.file;
  }
  EXPECT_EQ(missing, errors::kFileNotFound);
  // Reported at the open inside loadSettings, not at its caller.
  ASSERT_NE(missingAt, nullptr);
  // Only part of the path is looked for, since its directories depend on the build. This file's
  // own name, settings_test.cc, does not contain "settings.cc", so a report from the caller would
  // not match.
  EXPECT_NE(std::strstr(missingAt, "settings.cc"), nullptr);

  // The entry now exists but cannot be read as a file, which gives a different error from a
  // missing one. The failed open before it left the channel free.
  system.addDirectory("/empty/VARNOKE.CFG");
  try {
    loadSettings(channels);
    // Without this, a load that returned normally would pass unnoticed.
    ADD_FAILURE() << "a directory opened";
  } catch (const ReportedFailure& failure) {
    EXPECT_EQ(failure.error, errors::kPathFileAccessError);
  }
}

}  // namespace
}  // namespace varnoke
