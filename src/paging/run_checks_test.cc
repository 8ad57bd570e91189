/*
 * Calls the checks directly and looks at the failure they end the run with: its error number and
 * the words for the operator. failureOf turns a check into an optional failure, so an accepted
 * setting and a refused one are tested in the same way. The length tests stay just inside and just
 * outside the limit, and the port tests use a FakeSystem because the answer depends on which
 * devices exist.
 */
#include "paging/run_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "services/system/fake_system.h"

namespace varnoke {
namespace {

Settings settingsOf(std::string_view port, std::string_view pageFile) {
  Settings settings;
  settings.port = Text(port);
  settings.pageFile = Text(pageFile);
  settings.pagerNumber = Text("555");
  return settings;
}

// The failure a check ends the run with; nullopt when it lets the run go on.
template <typename Check>
std::optional<ReportedFailure> failureOf(Check check) {
  // Lives only for this call, and the failure is returned as a copy, so the caller can examine it
  // after the handler is gone.
  ThrowingFailureHandler failures;
  try {
    check();
  } catch (const ReportedFailure& failure) {
    return failure;
  }
  return std::nullopt;
}

TEST(CheckSettingsLinesTest, TheDelLineMustFitBeforeAnythingIsSent) {
  // "DEL " + 120 characters is the longest line the interpreter runs.
  EXPECT_FALSE(failureOf([] { checkSettingsLines(settingsOf("COM2", std::string(120, 'P'))); }));
  std::optional<ReportedFailure> failure =
      failureOf([] { checkSettingsLines(settingsOf("COM2", std::string(121, 'P'))); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error, errors::kIllegalFunctionCall);
  // Only parts of the message are matched, so the rest of the wording is free to change.
  EXPECT_NE(failure->hostDetail.find("the DEL line would be 125 characters"), std::string::npos)
      << failure->hostDetail;
  EXPECT_NE(failure->hostDetail.find("page request file's name may hold 120"), std::string::npos);
}

TEST(CheckSettingsLinesTest, ThePortMustFitTheOffHookAndHangUpLines) {
  // The off-hook line is one longer than the hang-up line: 111 characters
  // of port fit it, 112 do not.
  EXPECT_FALSE(failureOf([] { checkSettingsLines(settingsOf(std::string(111, 'p'), "P")); }));
  // 112 characters make a hang-up line of 12 + 112 = 124, which fits, and an off-hook line of 125,
  // which does not.
  std::optional<ReportedFailure> offHook =
      failureOf([] { checkSettingsLines(settingsOf(std::string(112, 'p'), "P")); });
  ASSERT_TRUE(offHook);
  EXPECT_EQ(offHook->error, errors::kIllegalFunctionCall);
  EXPECT_NE(offHook->hostDetail.find("the off-hook line would be 125"), std::string::npos);
  // At 113 both lines are too long; the hang-up line is the one named because it is checked first.
  std::optional<ReportedFailure> hangUp =
      failureOf([] { checkSettingsLines(settingsOf(std::string(113, 'p'), "P")); });
  ASSERT_TRUE(hangUp);
  EXPECT_NE(hangUp->hostDetail.find("the hang-up line would be 125"), std::string::npos);
}

TEST(CheckPortTest, APortThatLeadsNowhereAModemCanBeIsError68InWords) {
  FakeSystem system;
  system.setCurrentDirectory("/srv/board");
  system.addTerminal("/dev/ttyS1");
  EXPECT_FALSE(failureOf([&] { checkPortLeadsToModem(system, settingsOf("COM2", "P")); }));
  EXPECT_FALSE(failureOf([&] { checkPortLeadsToModem(system, settingsOf("NUL", "P")); }));
  // Without /dev/ this is a name in the current directory, so the terminal registered above does
  // not make it acceptable, and the message names /srv/board.
  std::optional<ReportedFailure> failure =
      failureOf([&] { checkPortLeadsToModem(system, settingsOf("ttyS1", "P")); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error, errors::kDeviceUnavailable);
  EXPECT_EQ(failure->hostDetail,
            "ttyS1: not a device (a regular file would be made in /srv/board); a port is "
            "COM1-COM4, NUL or a device path such as /dev/ttyS1");
  // What the modem lines leave of the port is what is judged: a "|" is
  // not part of the name.
  std::optional<ReportedFailure> empty =
      failureOf([&] { checkPortLeadsToModem(system, settingsOf("|", "P")); });
  ASSERT_TRUE(empty);
  EXPECT_NE(empty->hostDetail.find("no port: VARNOKE.CFG is empty"), std::string::npos);
}

TEST(CheckOneNameTest, APortOrRequestNameOfMoreThanOneWordIsRefusedWithTheSlip) {
  FakeSystem system;
  system.addTerminal("/dev/ttyS1");
  // The two ports with a number as the second word get the stty advice; DT5551234 gets the words
  // about text sent to the modem. COM2,9600 is answered with /dev/ttyS1, the path its first word
  // leads to. Blanks and tabs around a name are no word break, as the first row shows.
  const struct {
    std::string_view port;
    std::string_view pageFile;
    Error error;  // 0: the run goes on
    // When empty, the words are not compared.
    std::string_view detail;
  } cases[] = {
      {"  COM2\t", " PAGE.TXT ", 0, ""},
      {"/dev/ttyS1 115200", "PAGE.TXT", errors::kDeviceUnavailable,
       "'/dev/ttyS1 115200' is not one name; the line speed is the port's own setting: stty -F "
       "/dev/ttyS1 115200"},
      {"COM2,9600", "PAGE.TXT", errors::kDeviceUnavailable,
       "'COM2,9600' is not one name; the line speed is the port's own setting: stty -F "
       "/dev/ttyS1 9600"},
      {"MODEM\tDT5551234", "PAGE.TXT", errors::kDeviceUnavailable,
       "'MODEM\\x09DT5551234' is not one name: every modem line would carry 'DT5551234' to the "
       "modem; the port is one device name, such as COM2 or /dev/ttyS1"},
      {"COM2", "page req.txt", errors::kBadFileName,
       "page request file 'page req.txt': not one name (DEL would read a blank, a tab, \",\", "
       "\";\" or \"=\" as the end of it); rename the file without them and write the new name "
       "in VARNOKE.CFG"},
      {"COM2", "PAGE.TXT;OLD", errors::kBadFileName, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    std::optional<ReportedFailure> failure =
        failureOf([&] { checkSettingsAreOneName(system, settingsOf(c.port, c.pageFile)); });
    if (c.error == 0) {
      EXPECT_FALSE(failure);
      // The checks below dereference the failure, which an accepted row does not have.
      continue;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, c.error);
    if (!c.detail.empty()) {
      EXPECT_EQ(failure->hostDetail, c.detail);
    }
  }
}

}  // namespace
}  // namespace varnoke
