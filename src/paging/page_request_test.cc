/*
 * Runs readPageNumber and deletePageFile against a FakeSystem, where the test itself plays the
 * files, devices, clock and command interpreter. Reading yields the number, the file's identity
 * and its line count; the identity then goes to deletePageFile, which compares it before launching
 * the DEL line. The tests change the file at chosen moments, after the read or inside the
 * launcher, to pin down which change stops the line and which outcome is reported. Table cases
 * build their fakes afresh, so no case sees another's files or launches.
 */
#include "paging/page_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/hand_over/hand_over.h"
#include "services/system/fake_system.h"

namespace varnoke {
namespace {

using namespace std::chrono_literals;

constexpr int kPageChannel = 1;

Settings settingsWithPageFile(const std::string& pageFile) {
  Settings settings;
  settings.port = Text("COM2");
  settings.pageFile = Text(pageFile);
  settings.pagerNumber = Text("555");
  return settings;
}

// "\032" is Ctrl-Z.
struct ReadCase {
  const char* name;
  std::string pageFile;  // as the settings hold it
  std::string hostPath;  // the file made on the host; empty: none
  std::string bytes;
  Error error;  // 0: the number below
  std::string number;
};

// The last line wins even when it is empty: "1\r\n22\r\n333\r\n" gives "333", but "42\r\n\r\n"
// gives "" and does not fall back to 42. An octal escape takes at most three digits, so "\03242"
// is Ctrl-Z followed by 42, and "42\0329" is 42, Ctrl-Z, 9.
TEST(ReadPageNumberTest, TheLastLineOrTheOpensFailure) {
  const ReadCase cases[] = {
      {"one line", "PAGE.TXT", "/board/PAGE.TXT", "42\r\n", 0, "42"},
      {"one line without its end", "PAGE.TXT", "/board/PAGE.TXT", "42", 0, "42"},
      {"three lines", "PAGE.TXT", "/board/PAGE.TXT", "1\r\n22\r\n333\r\n", 0, "333"},
      {"a trailing empty line", "PAGE.TXT", "/board/PAGE.TXT", "42\r\n\r\n", 0, ""},
      {"empty", "PAGE.TXT", "/board/PAGE.TXT", "", 0, ""},
      {"Ctrl-Z first", "PAGE.TXT", "/board/PAGE.TXT", "\03242\r\n", 0, ""},
      {"Ctrl-Z ends the last line", "PAGE.TXT", "/board/PAGE.TXT", "1\r\n42\0329\r\n", 0, "42"},
      {"blanks and punctuation kept", "PAGE.TXT", "/board/PAGE.TXT", " 4-2, x \r\n", 0, " 4-2, x "},
      {"LF line ends", "PAGE.TXT", "/board/PAGE.TXT", "1\n2\n3\n", 0, "3"},
      {"a request appended with LF", "PAGE.TXT", "/board/PAGE.TXT", "42\r\n43\n", 0, "43"},
      {"the null device", "NUL", "", "", 0, ""},
      {"lower case finds the upper-case file", "page.txt", "/board/PAGE.TXT", "42\r\n", 0, "42"},
      {"a long name part is cut to 8.3", "PAGEREQUEST", "/board/PAGEREQU.EST", "42\r\n", 0, "42"},
      {"drive and directory", "C:\\BOARD\\PAGE.TXT", "/board/PAGE.TXT", "42\r\n", 0, "42"},
      {"empty name", "", "", "", errors::kBadFileNameOrNumber, ""},
      {"missing file", "PAGE.TXT", "", "", errors::kFileNotFound, ""},
      {"name part of more than eight with an extension", "LONGPAGEFILE.TXT",
       "/board/LONGPAGEFILE.TXT", "42\r\n", errors::kBadFileName, ""},
      {"wildcard", "PAGE?.TXT", "/board/PAGE1.TXT", "42\r\n", errors::kBadFileName, ""},
      {"a directory", "PAGES", "", "", errors::kPathFileAccessError, ""},
      {"missing directory on the path", "C:\\NODIR\\PAGE.TXT", "", "", errors::kPathNotFound, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // While this is in scope a reported failure arrives as a ReportedFailure exception, which lets
    // the loop go on to the next case.
    ThrowingFailureHandler failures;
    FakeSystem system;
    system.addDevice("/dev/null");
    system.addDirectory("/board/PAGES");
    system.setCurrentDirectory("/board");
    if (!c.hostPath.empty()) system.addFile(c.hostPath, c.bytes);
    FileChannels files(system);

    Error error = 0;
    // Stays nullopt after a throw. A plain empty string would match the rows that expect "" even
    // if the read had failed.
    std::optional<std::string> number;
    try {
      number = readPageNumber(files, settingsWithPageFile(c.pageFile)).str();
    } catch (const ReportedFailure& failure) {
      error = failure.error;
      // Reported at the open inside readPageNumber.
      EXPECT_NE(std::strstr(failure.site.file, "page_request.cc"), nullptr);
    }
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(number, c.number);
    }
    // Asked before closeAllFiles, since afterwards the answer would be no whatever readPageNumber
    // had done. It holds for the failing rows too: a failed open leaves the channel free.
    EXPECT_FALSE(files.isOpen(kPageChannel));
    files.closeAllFiles();
    EXPECT_EQ(system.openHandleCount(), 0);
    // Reading never removes the file.
    if (!c.hostPath.empty()) {
      EXPECT_EQ(system.fileContents(c.hostPath), c.bytes);
    }
  }
}

// Another file is put on channel 1 first, so the read has to fail with kFileAlreadyOpen; once that
// channel is closed the same call succeeds.
TEST(ReadPageNumberTest, ReadsOnChannelOne) {
  ThrowingFailureHandler failures;
  FakeSystem system;
  system.addFile("/PAGE.TXT", "42\r\n");
  system.addFile("/OTHER.TXT", "x\r\n");
  FileChannels files(system);
  files.openForInput("OTHER.TXT", kPageChannel);
  try {
    readPageNumber(files, settingsWithPageFile("PAGE.TXT"));
    // Reached only when nothing was thrown; without it a read that succeeded here would pass
    // unnoticed.
    ADD_FAILURE() << "opened on a channel in use";
  } catch (const ReportedFailure& failure) {
    EXPECT_EQ(failure.error, errors::kFileAlreadyOpen);
  }
  files.closeFile(kPageChannel);
  files.openForInput("OTHER.TXT", 3);  // the settings file's channel is another
  EXPECT_EQ(readPageNumber(files, settingsWithPageFile("PAGE.TXT")), "42");
}

// With nullopt for the identity there is nothing to compare, so the line goes out for every name
// in the list, even /home/sysop/Page.Txt, which the fake does not hold.
TEST(DeletePageFileTest, HandsDelWithTheNameAsWrittenWithoutTheBlanksAroundIt) {
  const std::string names[] = {
      "PAGE.TXT", "page.txt",  "PAGEREQUEST", "C:\\BOARD\\PAGE.TXT", "/home/sysop/Page.Txt",
      "NUL",      " PAGE.TXT "};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ThrowingFailureHandler failures;
    FakeSystem system;
    system.setProgramDirectory("/opt/varnoke/bin");
    system.addFile("/PAGE.TXT", "42\r\n");
    system.setLauncher([](const LaunchRequest&, const std::function<void(std::string_view)>& out) {
      out("File not found\r\n");  // what the interpreter says is not looked at
      return LaunchOutcome::kRan;
    });
    Console console(system);
    console.clearWindow();

    EXPECT_TRUE(deletePageFile(console, system, settingsWithPageFile(name), std::nullopt).lineSent);

    // A fatal check, because launches()[0] below would read past the end of an empty list.
    ASSERT_EQ(system.launches().size(), 1u);
    EXPECT_EQ(system.launches()[0].program, "/opt/varnoke/bin/varnoke-command");
    // Only the padded row differs from its input. Case, drive letter and an over-long name reach
    // DEL unchanged: page.txt stays page.txt and is not turned into the host path.
    const std::string written = name == " PAGE.TXT " ? "PAGE.TXT" : name;
    EXPECT_EQ(system.launches()[0].arguments, (std::vector<std::string>{"/C", "DEL " + written}));
    // The deletion is the interpreter's: the program removes nothing itself.
    EXPECT_TRUE(system.exists("/PAGE.TXT"));
  }
}

// The request deleted is the request read: when another file stands under
// the name at the DEL line, the line is not sent and the file stays.
TEST(DeletePageFileTest, OnlyTheFileThatWasRead) {
  const struct {
    const char* name;
    const char* pageFile;
    std::function<void(FakeSystem&)> change;  // during the call
    // Whether the DEL line is launched, not whether the file goes: the launcher in this test
    // removes nothing.
    bool deleted;
  } cases[] = {
      {"unchanged", "PAGE.TXT", [](FakeSystem&) {}, true},
      {"the same file by another spelling", "page.txt", [](FakeSystem&) {}, true},
      {"a request appended", "PAGE.TXT",
       [](FakeSystem& s) { s.addFile("/PAGE.TXT", "42\r\n43\r\n"); }, false},
      {"rewritten with the same bytes later", "PAGE.TXT",
       [](FakeSystem& s) {
         // The bytes and the size do not change, so the clock is moved on first to give the
         // rewrite a later time.
         s.advanceClock(1s);
         s.addFile("/PAGE.TXT", "42\r\n");
       },
       false},
      // Same file, same size, and the modification time put back (touch -d,
      // or a copy that keeps times): only the inode change time tells.
      {"rewritten in place with its modification time put back", "PAGE.TXT",
       [](FakeSystem& s) {
         // Taken before the write and put back as the last step, because the write itself would
         // move it on.
         const std::int64_t modified = s.identityAt("/PAGE.TXT")->modifiedNanos;
         s.advanceClock(1s);
         OpenOutcome opened = s.openForWriting("/PAGE.TXT", WriteMode::kTruncate);
         s.write(opened.handle, "43\r\n", 1000ms);
         s.close(opened.handle);
         s.setModificationTime("/PAGE.TXT", modified);
       },
       false},
      {"deleted by someone else", "PAGE.TXT", [](FakeSystem& s) { s.removeFile("/PAGE.TXT"); },
       false},
      {"the name now a link to another file", "PAGE.TXT",
       [](FakeSystem& s) {
         // Holds the same four bytes as the request, so the contents cannot tell the two files
         // apart. The old name is removed before the link takes its place.
         s.addFile("/OTHER.TXT", "42\r\n");
         s.removeFile("/PAGE.TXT");
         s.addSymbolicLink("/PAGE.TXT", "/OTHER.TXT");
       },
       false},
      {"the null device", "NUL", [](FakeSystem&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThrowingFailureHandler failures;
    FakeSystem system;
    system.setProgramDirectory("/opt/varnoke/bin");
    system.addFile("/PAGE.TXT", "42\r\n");
    system.addDevice("/dev/null");
    system.setLauncher([](const LaunchRequest&, const auto&) { return LaunchOutcome::kRan; });
    Console console(system);
    const Settings settings = settingsWithPageFile(c.pageFile);
    FileChannels files(system);
    std::optional<FileIdentity> read;
    readPageNumber(files, settings, &read);
    c.change(system);

    EXPECT_EQ(deletePageFile(console, system, settings, read).lineSent, c.deleted);
    // lineSent is what the function reports; the launches show whether the interpreter was really
    // started.
    EXPECT_EQ(system.launches().size(), c.deleted ? 1u : 0u);
  }
}

// What became of the request is examined, whatever the interpreter says.
TEST(DeletePageFileTest, ExaminesWhatBecameOfTheRequest) {
  // The outcome comes from the interpreter's error and the state of the file together. Error 0
  // with the file gone is kDeleted, but error 0 with the file still there is kRefused;
  // kFileNotFound with the file gone is kGone. The null device counts as kDeleted although its
  // line ends with kPathFileAccessError.
  const struct {
    const char* name;
    ProgramEnd end;
    bool removes;  // the interpreter removes the file
    Deletion outcome;
  } cases[] = {
      {"removed", {0, 0}, true, Deletion::kDeleted},
      {"refused", {errors::kPathFileAccessError, 0}, false, Deletion::kRefused},
      {"reported as done but still there", {0, 0}, false, Deletion::kRefused},
      {"gone before the line", {errors::kFileNotFound, 0}, true, Deletion::kGone},
      {"the null device", {errors::kPathFileAccessError, 0}, false, Deletion::kDeleted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThrowingFailureHandler failures;
    FakeSystem system;
    system.setProgramDirectory("/opt/varnoke/bin");
    system.addFile("/PAGE.TXT", "42\r\n");
    // Runs inside deletePageFile in place of the interpreter, so the removal and the launch's end
    // are settled before the outcome is judged.
    system.setLauncher([&system, &c](const LaunchRequest&, const auto&) {
      if (c.removes) system.removeFile("/PAGE.TXT");
      system.setLaunchEnd(c.end);
      return LaunchOutcome::kRan;
    });
    Console console(system);
    system.addDevice("/dev/null");
    // Picks NUL for the one row that expects kDeleted without a removal. A new row with that pair
    // of values would be run on NUL as well.
    const Settings settings =
        settingsWithPageFile(c.outcome == Deletion::kDeleted && !c.removes ? "NUL" : "PAGE.TXT");
    FileChannels files(system);
    std::optional<FileIdentity> read;
    readPageNumber(files, settings, &read);

    RequestDeletion deletion = deletePageFile(console, system, settings, read);
    EXPECT_TRUE(deletion.lineSent);
    EXPECT_EQ(deletion.outcome, c.outcome);
  }
}

// The count covers all lines and not just the one returned: 41, 42 and 43 give 3, from which the
// run works out 2 superseded lines. The identity pointer may be null.
TEST(ReadPageNumberTest, CountsTheLinesRead) {
  ThrowingFailureHandler failures;
  FakeSystem system;
  system.addFile("/PAGE.TXT", "41\r\n42\r\n43\r\n");
  FileChannels files(system);
  int lines = 0;
  EXPECT_EQ(readPageNumber(files, settingsWithPageFile("PAGE.TXT"), nullptr, &lines).view(), "43");
  EXPECT_EQ(lines, 3);
}

// What happens to the request between the read and the DEL line, and in
// the instant before the unlink, decides what becomes of it; the line
// carries the identity read, for the interpreter's last comparison.
TEST(DeletePageFileTest, TheRequestDeletedIsTheRequestReadToTheByte) {
  const struct {
    const char* name;
    std::function<void(FakeSystem&)> afterTheRead;
    // Null in the rows where no line is sent. Calling an empty std::function throws, so the
    // launcher tests it first.
    std::function<ProgramEnd(FakeSystem&)> interpreter;  // what the DEL line does
    Deletion outcome;
    bool lineSent;
  } cases[] = {
      {"a line added after the read",
       [](FakeSystem& s) {
         OpenOutcome out = s.openForWriting("/PAGE.TXT", WriteMode::kAppend);
         s.write(out.handle, "43\r\n", 100ms);
         s.close(out.handle);
       },
       nullptr, Deletion::kChanged, false},
      {"removed by another program during the call", [](FakeSystem& s) { s.removeFile("/PAGE.TXT"); },
       nullptr, Deletion::kGone, false},
      {"rewritten in the instant before the unlink", [](FakeSystem&) {},
       [](FakeSystem& s) {
         // Written from within the launcher, after deletePageFile has compared the file and found
         // it unchanged. That is why this row expects kChanged with the line sent, while a change
         // before the comparison gives kChanged with no line.
         s.addFile("/PAGE.TXT", "99\r\n");
         return ProgramEnd{errors::kPathFileAccessError, 0};
       },
       Deletion::kChanged, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThrowingFailureHandler failures;
    FakeSystem system;
    system.addFile("/PAGE.TXT", "42\r\n");
    system.setLauncher([&system, &c](const LaunchRequest&, const auto&) {
      if (c.interpreter) system.setLaunchEnd(c.interpreter(system));
      return LaunchOutcome::kRan;
    });
    Console console(system);
    const Settings settings = settingsWithPageFile("PAGE.TXT");
    FileChannels files(system);
    std::optional<FileIdentity> read;
    readPageNumber(files, settings, &read);
    c.afterTheRead(system);

    RequestDeletion deletion = deletePageFile(console, system, settings, read);
    EXPECT_EQ(deletion.outcome, c.outcome);
    EXPECT_EQ(deletion.lineSent, c.lineSent);
    if (deletion.lineSent) {
      ASSERT_EQ(system.launches().size(), 1u);
      EXPECT_EQ(handOverFrom(system.launches()[0].environment).request, read);
    }
  }
}

}  // namespace
}  // namespace varnoke
