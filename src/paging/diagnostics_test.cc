// The diagnostic that the run's two files leave after a failure report:
// for each cause an operator can tell apart, the error and the words that
// name the host path and the cause, as the settings and the page request
// reach them.
#include "paging/diagnostics.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "paging/page_request.h"
#include "paging/settings.h"
#include "services/system/fake_system.h"

namespace varnoke {
namespace {

// One cause of failure and what must be said about it. The rows below fill the fields by position,
// so a field added or moved here has to be followed in each row.
struct WordsCase {
  const char* name;
  // Prepares the board directory /board, the current directory.
  std::function<void(FakeSystem&)> prepare;
  // Empty: the settings file is read; otherwise the page request file of
  // that name, read once the settings are.
  std::string pageFile;
  // Compared exactly, so two causes with similar words still have to differ here: an unreadable
  // settings file gives kPathFileAccessError, a locked one kPermissionDenied.
  Error error;
  // Looked up one by one as substrings, so their order and the text between them are not checked.
  // A row can thus leave out wording that it is not about.
  std::vector<std::string> words;  // each stands in the failure's host detail
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WordsCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const WordsCase& c, std::ostream* out) { *out << c.name; }

// The bytes go in as given, with no line end added, so a row decides itself between CR LF, a bare
// LF and an unfinished last line.
void settingsOf(FakeSystem& system, std::string_view bytes) {
  system.addFile("/board/VARNOKE.CFG", bytes);
}

// Holds no state of its own: each test builds a new FakeSystem, so nothing that one row prepares
// can reach another.
class DiagnosticsTest : public ::testing::TestWithParam<WordsCase> {};

// Runs the real readers, loadSettings or readPageNumber, against the fake host and inspects the
// failure that comes out. The words are therefore tested along the path that produces them, not by
// calling the functions that word them.
TEST_P(DiagnosticsTest, NameTheHostPathAndTheCause) {
  const WordsCase& c = GetParam();
  // Not passed to anything, yet needed: with it in place a reported failure arrives as the
  // ReportedFailure caught below. It is declared first so that it outlives the calls under test.
  ThrowingFailureHandler handler;
  FakeSystem system;
  // Set before the row's own preparation, because the expected words name /board for relative
  // names such as page.txt.
  system.setCurrentDirectory("/board");
  // Left empty so that a serial port is missing unless a row adds it: COM3 leads to /dev/ttyS2,
  // which is not there, and gives "no such device".
  system.addDirectory("/dev");
  c.prepare(system);
  FileChannels channels(system);
  try {
    if (c.pageFile.empty()) {
      loadSettings(channels);
    } else {
      // Only the page file's name is filled in, by hand, so these rows need no VARNOKE.CFG; the
      // other settings keep their defaults.
      Settings settings;
      settings.pageFile = Text(c.pageFile);
      readPageNumber(channels, settings);
    }
    // Reached only when the reader returned normally. Without it a row whose failure no longer
    // happens would pass, as the checks stand in the catch block.
    ADD_FAILURE() << "no failure";
  } catch (const ReportedFailure& failure) {
    EXPECT_EQ(failure.error, c.error);
    // EXPECT rather than ASSERT, so one run lists each missing word along with the full text it
    // was sought in.
    for (const std::string& word : c.words) {
      EXPECT_NE(failure.hostDetail.find(word), std::string::npos)
          << "\"" << word << "\" not in: " << failure.hostDetail;
    }
  }
}

// Kept as a char array, so the rows wrap the literal before it in std::string: two arrays cannot
// be joined with +.
const char kNeedsThree[] = "the port, the page request file and the pager number";

// The function at the end names each test after its row, so row names must be unique and hold only
// letters, digits or underscores. The line counts follow from groups of three: 4 lines leave 1 in
// the last group, 5 leave 2. SettingsLineTooLong uses 32767 characters, one more than the longest
// line allowed.
INSTANTIATE_TEST_SUITE_P(
    Causes, DiagnosticsTest,
    ::testing::Values(
        // The settings file.
        WordsCase{"NoSettingsFile", [](FakeSystem&) {}, "", errors::kFileNotFound,
                  {std::string("no VARNOKE.CFG in /board; it needs three lines: ") +
                   kNeedsThree}},
        WordsCase{"OneLinuxLine", [](FakeSystem& s) { settingsOf(s, "/dev/ttyS1\n"); }, "",
                  errors::kInputPastEndOfFile,
                  {std::string("VARNOKE.CFG: 1 line, but a group needs 3: ") + kNeedsThree}},
        WordsCase{"TwoLines", [](FakeSystem& s) { settingsOf(s, "COM2\r\nPAGE.TXT\r\n"); }, "",
                  errors::kInputPastEndOfFile, {"VARNOKE.CFG: 2 lines, but a group needs 3"}},
        WordsCase{"ABlankLineAtTheEnd",
                  [](FakeSystem& s) { settingsOf(s, "COM2\r\nPAGE.TXT\r\n555\r\n\r\n"); }, "",
                  errors::kInputPastEndOfFile,
                  {"VARNOKE.CFG: 4 lines", "the last group has 1",
                   "the last line is empty (a blank line at the end counts)"}},
        WordsCase{"FiveLines",
                  [](FakeSystem& s) { settingsOf(s, "COM2\r\nP\r\n555\r\nCOM1\r\nQ\r\n"); }, "",
                  errors::kInputPastEndOfFile, {"5 lines", "the last group has 2"}},
        WordsCase{"SettingsDirectory", [](FakeSystem& s) { s.addDirectory("/board/VARNOKE.CFG"); },
                  "", errors::kPathFileAccessError,
                  {"VARNOKE.CFG (/board/VARNOKE.CFG): it is a directory, not a file"}},
        WordsCase{"SettingsUnreadable",
                  [](FakeSystem& s) {
                    // One short line would be too few for a group, so the expected permission
                    // error also shows that the refusal comes before any counting of lines.
                    settingsOf(s, "x");
                    s.setUnreadable("/board/VARNOKE.CFG");
                  },
                  "", errors::kPathFileAccessError, {"(/board/VARNOKE.CFG): permission denied"}},
        WordsCase{"SettingsLocked",
                  [](FakeSystem& s) {
                    settingsOf(s, "x");
                    s.lockFile("/board/VARNOKE.CFG");
                  },
                  "", errors::kPermissionDenied, {"another process holds it under a lock"}},
        WordsCase{"SettingsReadFails",
                  [](FakeSystem& s) {
                    // A complete group of three lines, so that nothing but the read error can make
                    // this row fail.
                    settingsOf(s, "COM2\r\nP\r\n5\r\n");
                    s.setReadError("/board/VARNOKE.CFG", HostError::kIoError);
                  },
                  "", errors::kDeviceIoError,
                  {"VARNOKE.CFG (/board/VARNOKE.CFG): input/output error while reading"}},
        WordsCase{"SettingsLineTooLong",
                  [](FakeSystem& s) { settingsOf(s, std::string(32767, '7')); }, "",
                  errors::kIllegalFunctionCall,
                  {"VARNOKE.CFG (/board/VARNOKE.CFG): a line is longer than 32766 characters"}},
        WordsCase{"SettingsFromAQuietPipe",
                  [](FakeSystem& s) {
                    // A device stands in for the file: it gives one line and then goes quiet. The
                    // expected error is the timeout, not the too-few-lines error that a file
                    // ending there would get.
                    s.addDevice("/board/VARNOKE.CFG", "COM2\r", DeviceEnd::kTimeOut);
                  },
                  "", errors::kDeviceTimeout, {"(/board/VARNOKE.CFG): nothing came for 5 seconds"}},
        // The page request file.
        WordsCase{"NoPageRequest", [](FakeSystem&) {}, "page.txt", errors::kFileNotFound,
                  {"no page request file page.txt in /board; nothing to page"}},
        WordsCase{"NoPageRequestByItsCutName", [](FakeSystem&) {}, "\\board\\PAGEREQUEST",
                  errors::kFileNotFound,
                  {"no page request file \\board\\PAGEREQUEST (read as PAGEREQU.EST) in /board"}},
        WordsCase{"LongNameWithExtension", [](FakeSystem&) {}, "pagerequest.txt",
                  errors::kBadFileName,
                  {"page request file pagerequest.txt: a name part of more than 8 characters "
                   "followed by an extension is refused: rename the file to an 8.3 name such as "
                   "PAGEREQU.TXT and write that name in VARNOKE.CFG"}},
        WordsCase{"LongNameInADirectory", [](FakeSystem&) {}, "C:\\BOARD\\LONGPAGEFILE.TXT",
                  errors::kBadFileName,
                  {"C:\\BOARD\\LONGPAGEFILE.TXT: in LONGPAGEFILE.TXT, ", "such as LONGPAGE.TXT and write"}},
        WordsCase{"Wildcard", [](FakeSystem&) {}, "PAGE*.TXT", errors::kBadFileName,
                  {"PAGE*.TXT: wildcards (* and ?) are not opened"}},
        WordsCase{"ForbiddenCharacter", [](FakeSystem&) {}, "PAGE+1.TXT", errors::kBadFileName,
                  {"the character '+' is not allowed in a name"}},
        WordsCase{"SecondDot", [](FakeSystem&) {}, "PAGE.TXT.BAK", errors::kBadFileName,
                  {"a name holds one dot at most"}},
        WordsCase{"AboveTheRoot", [](FakeSystem&) {}, "..\\..\\PAGE.TXT", errors::kBadFileName,
                  {"\"..\" would go above the root directory"}},
        WordsCase{"NoSuchDrive", [](FakeSystem&) {}, "D:\\PAGE.TXT", errors::kDeviceUnavailable,
                  {"D:\\PAGE.TXT: there is no drive D:"}},
        WordsCase{"MissingDirectory", [](FakeSystem&) {}, "C:\\NODIR\\PAGE.TXT",
                  errors::kPathNotFound, {"C:\\NODIR\\PAGE.TXT: there is no directory /NODIR"}},
        WordsCase{"FileWhereADirectoryShouldBe",
                  [](FakeSystem& s) { s.addFile("/board/queue", "x"); }, "QUEUE\\PAGE.TXT",
                  errors::kPathNotFound, {"/board/queue is not a directory"}},
        WordsCase{"PageRequestIsADirectory", [](FakeSystem& s) { s.addDirectory("/board/page"); },
                  "PAGE", errors::kPathFileAccessError,
                  {"page request file PAGE (/board/page): it is a directory"}},
        WordsCase{"SystemDeviceMissing", [](FakeSystem&) {}, "COM3", errors::kDeviceUnavailable,
                  {"COM3 (/dev/ttyS2): no such device"}},
        WordsCase{"DeviceWordForWriting", [](FakeSystem&) {}, "LPT1:", errors::kBadFileMode,
                  {"LPT1:: this device can be written to, not read"}},
        WordsCase{"RawModeRefused",
                  [](FakeSystem& s) {
                    // COM2 leads to /dev/ttyS1, which has to exist here; otherwise the row would
                    // stop at "no such device" before raw mode is tried.
                    s.addDevice("/dev/ttyS1");
                    s.setRawModeError("/dev/ttyS1", HostError::kIoError);
                  },
                  "COM2", errors::kDeviceIoError,
                  {"COM2 (/dev/ttyS1): the device cannot be switched to raw input"}},
        WordsCase{"CloseRefused",
                  [](FakeSystem& s) {
                    // The content is a valid page number, so reading succeeds and only the close
                    // can fail. The file is in lower case while the setting says PAGE.TXT, and the
                    // expected words show both forms.
                    s.addFile("/board/page.txt", "42\r\n");
                    s.setCloseError("/board/page.txt", HostError::kIoError);
                  },
                  "PAGE.TXT", errors::kDeviceIoError,
                  {"PAGE.TXT (/board/page.txt): input/output error while closing"}}),
    [](const ::testing::TestParamInfo<WordsCase>& info) { return info.param.name; });

// An empty name is met at the open, before the host is asked.
TEST(DiagnosticsEmptyName, SaysWhereTheNameShouldHaveComeFrom) {
  ThrowingFailureHandler handler;
  FakeSystem system;
  FileChannels channels(system);
  try {
    // Default settings carry an empty page file name. No directory or file is prepared, since the
    // failure is due before the host matters.
    readPageNumber(channels, Settings{});
    ADD_FAILURE() << "no failure";
  } catch (const ReportedFailure& failure) {
    EXPECT_EQ(failure.error, errors::kBadFileNameOrNumber);
    // Compared whole, unlike the table's substrings, as this text holds no host path or other part
    // that varies.
    EXPECT_EQ(failure.hostDetail,
              "page request file: no file name given; the second line of the group in "
              "VARNOKE.CFG is blank");
  }
}

}  // namespace
}  // namespace varnoke

namespace varnoke {
namespace {

// A port that leads nowhere a modem can be: what it led to, then what a
// port may be.
TEST(UnusablePortWordsTest, SayWhatTheNameLedTo) {
  using port::PortKind;
  // Spelled out again instead of taken from the code under test, so that a change to the shared
  // ending shows up here.
  const std::string aPort = "; a port is COM1-COM4, NUL or a device path such as /dev/ttyS1";
  // The targets are filled by position: the kind comes first, the name as written third, the
  // link's target fourth and the shown path fifth. These four are what unusablePortWords reads.
  const struct {
    port::PortTarget target;
    std::string words;
  } cases[] = {
      {{PortKind::kNewFile, "./COM5", "COM5", "", "/srv/board/COM5", {}},
       "COM5: not a device (a regular file would be made in /srv/board)" + aPort},
      {{PortKind::kRegularFile, "modem.log", "modem.log", "", "modem.log", {}},
       "modem.log: not a device (modem.log is a regular file)" + aPort},
      {{PortKind::kDirectory, "/srv", "/srv", "", "/srv", {}}, "/srv: not a device (/srv is a directory)" + aPort},
      {{PortKind::kDeviceGone, "/dev/ttyS0", "COM1", "", "/dev/ttyS0", {}},
       "COM1 (/dev/ttyS0): no such device (is the modem plugged in, is the port right?)" + aPort},
      {{PortKind::kDeviceGone, "modem", "modem", "/dev/ttyACM0", "/srv/board/modem", {}},
       "modem (/dev/ttyACM0): no such device (is the modem plugged in, is the port right?)" +
           aPort},
      {{PortKind::kUnresolvable, "", "D:COM", "", "", {}},
       "D:COM: not a device (the name leads to no place on this system)" + aPort},
      {{PortKind::kNoName, "", "", "", "", {}},
       "no port: VARNOKE.CFG is empty, or the first line of its group is blank" + aPort},
  };
  for (const auto& c : cases) EXPECT_EQ(unusablePortWords(c.target), c.words);
}

TEST(PermissionDeniedWordsTest, NameTheGroupThatMayUseTheDeviceOrGiveItOne) {
  // The owner is fixed as root because the choice of advice rests on the mode and the group alone;
  // the owner appears only in the words.
  auto permissions = [](unsigned mode, std::string group) {
    return std::optional<EntryPermissions>(EntryPermissions{mode, "root", group, false});
  };
  // The ending shared by the /dev/ttyS0 checks below, which differ only in why no group may use
  // the device. It holds the user bbs, so it fits only calls made with that name.
  const std::string rootOnly =
      ": give it group dialout, as root: chgrp dialout /dev/ttyS0 && chmod 660 /dev/ttyS0, and "
      "for good a udev rule: echo 'KERNEL==\"ttyS0\", GROUP=\"dialout\", MODE=\"0660\"' > "
      "/etc/udev/rules.d/70-varnoke-port.rules; then adduser bbs dialout and log in again";
  // 0660 & 060 is 060 and the group is not root, so joining that group is enough and no chgrp is
  // advised.
  EXPECT_EQ(permissionDeniedWords("/dev/ttyS1", permissions(0660, "dialout"), "bbs"),
            "/dev/ttyS1: permission denied; the port belongs to group dialout: adduser bbs "
            "dialout, then log in again");
  // An empty user name becomes the placeholder USER, and a group other than dialout is named as it
  // stands.
  EXPECT_EQ(permissionDeniedWords("/dev/ttyS1", permissions(0660, "uucp"), ""),
            "/dev/ttyS1: permission denied; the port belongs to group uucp: adduser USER uucp, "
            "then log in again");
  // 0600 & 060 is 0, so the mode alone already rules the group out, whatever its name.
  EXPECT_EQ(permissionDeniedWords("/dev/ttyS0", permissions(0600, "root"), "bbs"),
            "/dev/ttyS0: permission denied; no group may use it (mode 0600, owner root, group "
            "root)" + rootOnly);
  // Here the mode would pass, as 0660 & 060 is 060; only the test on the group's name leads to the
  // chgrp advice.
  EXPECT_EQ(devicePermissionFix("/dev/ttyS0", permissions(0660, "root"), "bbs"),
            "no group may use it (mode 0660, owner root, group root)" + rootOnly)
      << "never join group root";
  // 0640 & 060 is 040: reading alone is not enough, since the fix is for a device to be opened for
  // reading and writing.
  EXPECT_EQ(devicePermissionFix("/dev/ttyS0", permissions(0640, "dialout"), "bbs"),
            "no group may use it (mode 0640, owner root, group dialout)" + rootOnly)
      << "a group that may only read";
  // 0620 & 060 is 020, write only, so the chgrp advice is given; the /dev/pts/ prefix then leaves
  // the udev part out.
  EXPECT_EQ(devicePermissionFix("/dev/pts/4", permissions(0620, "tty"), "bbs"),
            "no group may use it (mode 0620, owner root, group tty): give it group dialout, as "
            "root: chgrp dialout /dev/pts/4 && chmod 660 /dev/pts/4; then adduser bbs dialout "
            "and log in again")
      << "no udev rule for a pseudo-terminal";
}

}  // namespace
}  // namespace varnoke
