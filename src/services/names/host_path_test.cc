#include "services/names/host_path.h"

#include <gtest/gtest.h>

#include "services/system/fake_system.h"

namespace varnoke {
namespace {

struct LocateCase {
  const char* name;
  HostError error;
  const char* path;
};

TEST(LocateFileTest, FindsEachComponentExactlyOrByItsDosForm) {
  FakeSystem system;
  // Made in this order so that a listing does not come back sorted.
  system.addFile("/board/page.txt", "a");
  system.addFile("/board/Page.Txt", "b");
  system.addFile("/board/pagerequest", "c");
  system.addFile("/board/PAGEREQU.EST", "d");
  system.addFile("/board/notes", "e");
  system.addFile("/board/LONGNAME.TXT.bak", "f");
  system.addFile("/Sub/x.txt", "g");
  system.addFile("/home/my.old.board/page.txt", "h");
  system.setCurrentDirectory("/home/sysop");

  const LocateCase cases[] = {
      {"\\board\\page.txt", HostError::kNone, "/board/page.txt"},
      {"C:\\BOARD\\PAGE.TXT", HostError::kNone, "/board/Page.Txt"},  // first in byte order
      {"\\board\\pagerequest", HostError::kNone, "/board/pagerequest"},
      {"\\BOARD\\PAGEREQUEST", HostError::kNone, "/board/PAGEREQU.EST"},
      {"/board/Notes", HostError::kNone, "/board/notes"},
      {"\\sub\\X.TXT", HostError::kNone, "/Sub/x.txt"},
      // Names without a root are found from the working directory.
      {"..\\..\\board\\page.txt", HostError::kNone, "../../board/page.txt"},
      {"..\\sysop\\.\\x\\..\\new.txt", HostError::kNotFound, "../sysop/new.txt"},
      {"\\", HostError::kNone, "/"},
      {"NUL", HostError::kNone, "/dev/null"},
      {"\\board\\com2.txt", HostError::kNone, "/dev/ttyS1"},
      // Missing last components get the path a new file would have.
      {"\\board\\New.Txt", HostError::kNotFound, "/board/New.Txt"},
      {"new.txt", HostError::kNotFound, "./new.txt"},
      {"\\BOARD\\LONGNAME.TXT", HostError::kNotFound, "/board/LONGNAME.TXT"},
      // A missing directory on the way is named, as is a file in its place.
      {"\\NODIR\\PAGE.TXT", HostError::kPathNotFound, "/NODIR"},
      {"\\board\\NoDir\\deeper\\PAGE.TXT", HostError::kPathNotFound, "/board/NoDir"},
      {"\\BOARD\\NOTES\\X", HostError::kPathNotFound, "/board/notes"},
      {"D:\\PAGE.TXT", HostError::kNoDevice, ""},
  };
  for (const LocateCase& c : cases) {
    FileLocation location = locateFile(system, c.name);
    ASSERT_EQ(location.name.error, 0) << c.name;
    EXPECT_EQ(location.host.error, c.error) << c.name;
    EXPECT_EQ(location.host.path, c.path) << c.name;
  }
}

// A directory that may not be searched hides what is in it: that is a
// refusal (75 for the page request), not a missing file or path.
TEST(LocateFileTest, ADirectoryThatMayNotBeSearchedIsARefusal) {
  FakeSystem system;
  system.addFile("/locked/page.txt", "a");
  system.addFile("/locked/sub/page.txt", "b");
  system.addFile("/open/page.txt", "c");
  system.setUnsearchable("/locked");
  const LocateCase cases[] = {
      {"\\locked\\page.txt", HostError::kAccessDenied, ""},
      {"\\LOCKED\\PAGE.TXT", HostError::kAccessDenied, ""},
      {"\\locked\\sub\\page.txt", HostError::kAccessDenied, ""},
      {"\\open\\missing.txt", HostError::kNotFound, "/open/missing.txt"},
      {"\\nodir\\page.txt", HostError::kPathNotFound, "/nodir"},
  };
  for (const LocateCase& c : cases) {
    FileLocation location = locateFile(system, c.name);
    EXPECT_EQ(location.host.error, c.error) << c.name;
    EXPECT_EQ(location.host.path, c.path) << c.name;
  }
}

TEST(LocateFileTest, FindsNamesInAWorkingDirectoryThatBreaksTheRules) {
  FakeSystem system;
  system.addFile("/home/my.old.board/page.txt", "h");
  system.setCurrentDirectory("/home/my.old.board");
  FileLocation location = locateFile(system, "PAGE.TXT");
  EXPECT_EQ(location.host.error, HostError::kNone);
  EXPECT_EQ(location.host.path, "./page.txt");
}

// A name without a root never passes through the working directory's
// ancestors, so one that this user may not search (a 0700 /srv above the
// inherited working directory /srv/bbs) is no refusal; a ".." into it is.
TEST(LocateFileTest, ANameWithoutARootIsFoundFromTheWorkingDirectory) {
  FakeSystem system;
  system.addFile("/srv/bbs/page.txt", "a");
  system.addFile("/srv/other/page.txt", "b");
  system.setCurrentDirectory("/srv/bbs");
  system.setUnsearchable("/srv");
  const LocateCase cases[] = {
      {"PAGE.TXT", HostError::kNone, "./page.txt"},
      {"sub\\..\\page.txt", HostError::kNone, "./page.txt"},
      {"NEW.TXT", HostError::kNotFound, "./NEW.TXT"},
      {"\\srv\\bbs\\page.txt", HostError::kAccessDenied, ""},
      {"..\\other\\page.txt", HostError::kAccessDenied, ""},
  };
  for (const LocateCase& c : cases) {
    FileLocation location = locateFile(system, c.name);
    EXPECT_EQ(location.host.error, c.error) << c.name;
    EXPECT_EQ(location.host.path, c.path) << c.name;
  }
}

// What the operator reads: a relative path joined to the working directory,
// each "../" taking off one of its components.
TEST(ShownHostPathTest, JoinsARelativePathToTheWorkingDirectory) {
  FakeSystem system;
  system.setCurrentDirectory("/srv/bbs");
  EXPECT_EQ(shownHostPath(system, "./page.txt"), "/srv/bbs/page.txt");
  EXPECT_EQ(shownHostPath(system, "../other/page.txt"), "/srv/other/page.txt");
  EXPECT_EQ(shownHostPath(system, "../../.."), "/");
  EXPECT_EQ(shownHostPath(system, "."), "/srv/bbs");
  EXPECT_EQ(shownHostPath(system, "/dev/ttyS1"), "/dev/ttyS1");
  EXPECT_EQ(shownHostPath(system, ""), "");
}

TEST(LocateFileTest, LeavesTheHostAloneForABadName) {
  FakeSystem system;
  FileLocation location = locateFile(system, "A?.TXT");
  EXPECT_EQ(location.name.error, errors::kBadFileName);
  EXPECT_TRUE(location.host.path.empty());
}

}  // namespace
}  // namespace varnoke
