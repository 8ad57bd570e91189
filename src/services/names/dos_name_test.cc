/*
 * Checks name resolution against literal expectations, using only strings for the working
 * directory, so no such directory has to exist. A parameterised table covers full names and error
 * numbers; the separate tests then look at what that table leaves out: which rule refused a name,
 * the exact length limit, the devices, and the written form kept beside the DOS form. Most rows
 * differ from a neighbour in one detail, and that difference is what they test.
 */
#include "services/names/dos_name.h"

#include <gtest/gtest.h>

#include <string>

namespace varnoke {
namespace {

// A row that expects an error leaves fullName empty, as it is compared only when error is 0.
struct NameCase {
  std::string name;
  std::string workingDirectory;
  std::string fullName;  // expected on success
  Error error;           // expected error, 0 for success
};

class ResolveFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ResolveFileNameTest, GivesFullNameOrError) {
  const NameCase& c = GetParam();
  // The directory is passed as text, which picks the overload that goes through
  // currentDirectoryOf, so splitting and upper-casing the host path are tested along with the
  // name.
  ResolvedName resolved = resolveFileName(c.name, c.workingDirectory);
  EXPECT_EQ(resolved.error, c.error) << c.name;
  if (c.error == 0) {
    EXPECT_EQ(resolved.fullName, c.fullName) << c.name;
  }
}

// Over the limit of 129 by itself, and with a component far longer than 8.3 allows: a rule wrongly
// applied to the working directory would refuse every name resolved here.
const std::string kLongDirectory = "/" + std::string(200, 'd') + "/deep/er/still";

// Some rows fix the order of the checks. "d:A?.TXT" fails with the device error because the
// missing drive is met first, while "D:\A?.TXT" has a root, passes that test and fails for its
// wildcard. "PAGE.TXT*" resolves because the star is the fourth character of the extension and is
// cut off before wildcards are looked for.
INSTANTIATE_TEST_SUITE_P(
    Names, ResolveFileNameTest,
    ::testing::Values(
        // Current directory, upper case, 8.3.
        NameCase{"page.txt", "/", "C:\\PAGE.TXT", 0},
        NameCase{"Page.Txt", "/board", "C:\\BOARD\\PAGE.TXT", 0},
        NameCase{"PAGEREQUEST", "/", "C:\\PAGEREQU.EST", 0},
        NameCase{"PAGE.TEXT", "/", "C:\\PAGE.TEX", 0},
        NameCase{"ABCDEFGH.TXT", "/", "C:\\ABCDEFGH.TXT", 0},
        NameCase{"ABCDEFGHIJKLMNOP", "/", "C:\\ABCDEFGH.IJK", 0},
        NameCase{"LONGPAGEFILE.TXT", "/", "", errors::kBadFileName},
        NameCase{"PAGE.", "/", "C:\\PAGE", 0},
        NameCase{"my page.txt", "/", "C:\\MY PAGE.TXT", 0},
        NameCase{"\xe9t\xe9.txt", "/", "C:\\\xe9T\xe9.TXT", 0},
        // Drives and roots.
        NameCase{"C:\\BOARD\\PAGE.TXT", "/home/sysop", "C:\\BOARD\\PAGE.TXT", 0},
        NameCase{"c:page.txt", "/home/sysop", "C:\\HOME\\SYSOP\\PAGE.TXT", 0},
        NameCase{"/home/sysop/page.txt", "/tmp", "C:/HOME/SYSOP/PAGE.TXT", 0},
        NameCase{"\\board/page.txt", "/", "C:\\BOARD/PAGE.TXT", 0},
        NameCase{"board\\\\page.txt\\", "/", "C:\\BOARD\\PAGE.TXT", 0},
        NameCase{"D:PAGE.TXT", "/", "", errors::kDeviceUnavailable},
        NameCase{"d:A?.TXT", "/", "", errors::kDeviceUnavailable},
        NameCase{"D:\\PAGE.TXT", "/", "D:\\PAGE.TXT", 0},
        NameCase{"D:\\A?.TXT", "/", "", errors::kBadFileName},
        NameCase{"\\", "/home", "C:\\", 0},
        NameCase{"C:", "/home", "C:\\HOME", 0},
        // "." and "..".
        NameCase{".\\page.txt", "/board", "C:\\BOARD\\PAGE.TXT", 0},
        NameCase{"..\\PAGE.TXT", "/board/sub", "C:\\BOARD\\PAGE.TXT", 0},
        NameCase{"..\\PAGE.TXT", "/", "", errors::kBadFileName},
        NameCase{"\\..\\PAGE.TXT", "/home", "", errors::kBadFileName},
        NameCase{"a\\..\\..\\PAGE.TXT", "/", "", errors::kBadFileName},
        NameCase{"...", "/", "", errors::kBadFileName},
        NameCase{".profile", "/", "", errors::kBadFileName},
        NameCase{"..x\\PAGE.TXT", "/board", "", errors::kBadFileName},
        // Forbidden characters and dots.
        NameCase{"A+B.TXT", "/", "", errors::kBadFileName},
        NameCase{"A;B", "/", "", errors::kBadFileName},
        NameCase{"C:\\A:B", "/", "", errors::kBadFileName},
        NameCase{"A[1]", "/", "", errors::kBadFileName},
        NameCase{"TAB\tNAME", "/", "", errors::kBadFileName},
        NameCase{"PAGE.TXT.BAK", "/", "", errors::kBadFileName},
        NameCase{"PAGE.TX|", "/", "", errors::kBadFileName},
        // Wildcards only matter in the last component.
        NameCase{"A?.TXT", "/", "", errors::kBadFileName},
        NameCase{"BOARD\\*.*", "/", "", errors::kBadFileName},
        NameCase{"B?ARD\\PAGE.TXT", "/", "C:\\B?ARD\\PAGE.TXT", 0},
        NameCase{"PAGE.TXT*", "/", "C:\\PAGE.TXT", 0},
        // The working directory is taken as it is, whatever its names and
        // length; the limit holds what the caller wrote.
        NameCase{"page.txt", "/home/my.old.board", "C:\\HOME\\MY.OLD.BOARD\\PAGE.TXT", 0},
        NameCase{"page.txt", kLongDirectory,
                 "C:\\" + std::string(200, 'D') + "\\DEEP\\ER\\STILL\\PAGE.TXT", 0},
        NameCase{"..\\..\\page.txt", "/home/my.old.board/x", "C:\\HOME\\PAGE.TXT", 0}));

// A refused name says which rule refused it and in which component, so that
// the operator can be told what to write instead.
TEST(ResolveFileNameTest, NamesTheRuleAndTheComponentThatRefusedAName) {
  // The component is expected as written, with its case and not in DOS form. "ABCDEFGH.TX.T" has a
  // name part of exactly eight characters, so no dot was inserted and the refusal is kSecondDot;
  // "pagerequest.txt" runs past eight, so its written dot gives kLongNameAndExtension.
  const struct {
    std::string name;
    NameRefusal refusal;
    std::string component;
  } cases[] = {
      {"pagerequest.txt", NameRefusal::kLongNameAndExtension, "pagerequest.txt"},
      {"board\\LONGPAGEFILE.TXT", NameRefusal::kLongNameAndExtension, "LONGPAGEFILE.TXT"},
      {"PAGE.TXT.BAK", NameRefusal::kSecondDot, "PAGE.TXT.BAK"},
      {"ABCDEFGH.TX.T", NameRefusal::kSecondDot, "ABCDEFGH.TX.T"},
      {"my+page.txt", NameRefusal::kForbiddenCharacter, "my+page.txt"},
      {"sub\\TAB\tNAME", NameRefusal::kForbiddenCharacter, "TAB\tNAME"},
      {".profile", NameRefusal::kLeadingDot, ".profile"},
      {"..\\PAGE.TXT", NameRefusal::kAboveRoot, ".."},
      {"B?ARD\\A*.TXT", NameRefusal::kWildcard, "A*.TXT"},
      {[] {
         // Each round adds eight characters, so the full name would have 2 + 17 * 8 = 138. Every
         // component is a valid one, which leaves the length as the only rule broken.
         std::string deep;
         for (int i = 0; i < 17; ++i) deep += "\\DIRNAME";
         return deep;
       }(),
       NameRefusal::kTooLong, ""},
      {"D:PAGE.TXT", NameRefusal::kNoSuchDrive, ""},
      {"PAGEREQUEST", NameRefusal::kNone, ""},
  };
  for (const auto& c : cases) {
    ResolvedName resolved = resolveFileName(c.name, "/");
    EXPECT_EQ(resolved.refusal, c.refusal) << c.name;
    EXPECT_EQ(resolved.refusedComponent, c.component) << c.name;
    // Error and refusal must be set together: a refusal without an error number, or the reverse,
    // fails here.
    EXPECT_EQ(resolved.error != 0, c.refusal != NameRefusal::kNone) << c.name;
  }
  // refusalOf judges a single component, so it needs no working directory and can report only the
  // rules that dosFormInto checks.
  EXPECT_EQ(refusalOf("PAGEREQUEST.TXT"), NameRefusal::kLongNameAndExtension);
  EXPECT_EQ(refusalOf("PAGE.TXT"), NameRefusal::kNone);
}

TEST(ResolveFileNameTest, HoldsTheCallersPartToTheLengthLimit) {
  // 126 characters: "C:\" and these make the longest full name, 129.
  std::string relative = "ABCDE";
  // 5 characters, then 12 times 9, then 13 for the last component make 126.
  for (int i = 0; i < 12; ++i) relative += "\\ABCDEFGH";
  relative += "\\ABCDEFGH.TXT";
  // Stops the test if the name was built wrongly, since the checks below are exact to one
  // character.
  ASSERT_EQ(relative.size(), 126u);

  ResolvedName longest = resolveFileName("\\" + relative, "/");
  EXPECT_EQ(longest.error, 0);
  EXPECT_EQ(longest.fullName.size(), 129u);
  // The X joins the first component, making it six characters and still valid, so the full name
  // has 130 and fails by length alone. With the 129 above, this shows that the limit itself is
  // allowed.
  EXPECT_EQ(resolveFileName("\\X" + relative, "/").error, errors::kBadFileName);

  // Written relative, the limit is the same from a long working directory.
  EXPECT_EQ(resolveFileName(relative, kLongDirectory).error, 0);
  // The same one character too many, this time without a root: the long directory neither uses up
  // the allowance nor lifts the limit.
  EXPECT_EQ(resolveFileName("X" + relative, kLongDirectory).error, errors::kBadFileName);
  // What the 8.3 rule cuts off does not count.
  EXPECT_EQ(resolveFileName(relative + "XXXX", "/").error, 0);
}

// hostPath is compared only when a device is expected; rows with nullopt leave it empty.
struct DeviceCase {
  const char* name;
  std::optional<DosDevice> device;
  const char* hostPath;
};

TEST(ResolveFileNameTest, FindsTheSystemsDevicesInAnyDirectoryWithAnyExtension) {
  // "COM5" and "NULL" show that a device name must match whole, not by its beginning. In
  // "NUL\PAGE.TXT" the device name is not the last component, so it is an ordinary directory name.
  const DeviceCase cases[] = {
      {"NUL", DosDevice::kNull, "/dev/null"},
      {"nul.txt", DosDevice::kNull, "/dev/null"},
      {"C:\\BOARD\\NUL", DosDevice::kNull, "/dev/null"},
      {"CON", DosDevice::kConsole, "/dev/tty"},
      {"aux", DosDevice::kCom1, "/dev/ttyS0"},
      {"COM1", DosDevice::kCom1, "/dev/ttyS0"},
      {"com2.log", DosDevice::kCom2, "/dev/ttyS1"},
      {"COM3", DosDevice::kCom3, "/dev/ttyS2"},
      {"COM4", DosDevice::kCom4, "/dev/ttyS3"},
      {"PRN", DosDevice::kLpt1, "/dev/lp0"},
      {"LPT1", DosDevice::kLpt1, "/dev/lp0"},
      {"LPT2", DosDevice::kLpt2, "/dev/lp1"},
      {"LPT3", DosDevice::kLpt3, "/dev/lp2"},
      {"COM5", std::nullopt, ""},
      {"NULL", std::nullopt, ""},
      {"NUL\\PAGE.TXT", std::nullopt, ""},
      {"D:\\NUL", std::nullopt, ""},  // the drive does not exist
  };
  for (const DeviceCase& c : cases) {
    ResolvedName resolved = resolveFileName(c.name, "/home/sysop");
    // A device name is no refusal: it resolves like any other name, with the device set in
    // addition.
    ASSERT_EQ(resolved.error, 0) << c.name;
    EXPECT_EQ(resolved.device, c.device) << c.name;
    // Reading the value of an empty optional is undefined, so rows without a device must skip
    // this.
    if (c.device) {
      EXPECT_EQ(hostDevicePath(*c.device), c.hostPath) << c.name;
    }
  }
  // The working directory's own names are never devices.
  EXPECT_EQ(resolveFileName(".", "/tmp/con").device, std::nullopt);
}

TEST(ResolveFileNameTest, KeepsWhatTheCallerWroteBesideTheDosForm) {
  // The ".." takes Sysop away and leaves home, still flagged; Board and pagerequest follow it. The
  // mixed separators show that each component keeps the one written before it.
  ResolvedName resolved = resolveFileName("..\\Board/pagerequest", "/home/Sysop");
  ASSERT_EQ(resolved.error, 0);
  // Must stop the test on a wrong count, because the lines below index the list without a check.
  ASSERT_EQ(resolved.components.size(), 3u);
  // The host's spelling is kept for the working directory too; its upper-case form appears only in
  // the full name.
  EXPECT_EQ(resolved.components[0].written, "home");
  EXPECT_TRUE(resolved.components[0].fromWorkingDirectory);
  EXPECT_EQ(resolved.components[1].written, "Board");
  EXPECT_EQ(resolved.components[1].dos, "BOARD");
  EXPECT_EQ(resolved.components[2].written, "pagerequest");
  EXPECT_EQ(resolved.components[2].dos, "PAGEREQU.EST");
  EXPECT_EQ(resolved.fullName, "C:\\HOME\\BOARD/PAGEREQU.EST");
}

}  // namespace
}  // namespace varnoke
