/*
 * Pins the wording that operators read in the log line and the notes. Most cases compare whole
 * strings, which also fixes the order of the parts: the numbers, the superseded lines, the cut
 * call, then the request file. A record written as {} is the plain case: request deleted, no cut,
 * nothing superseded.
 */
#include "paging/run_log.h"

#include <gtest/gtest.h>

#include <string>

namespace varnoke {
namespace {

Settings usualSettings() {
  Settings settings;
  settings.port = Text("COM2");
  settings.pageFile = Text("PAGE.TXT");
  settings.pagerNumber = Text("555");
  return settings;
}

TEST(PageSentLineTest, SaysWhatHappenedToTheRequestAndTheCall) {
  const Settings settings = usualSettings();
  EXPECT_EQ(pageSentLine(settings, Text("42"), {}),
            "page sent: port COM2, pager number 555, page number 42; the page request file "
            "was deleted");
  PageRecord record;
  record.deletion = Deletion::kRefused;
  // 3.24 s is expected as "3.2", since one decimal is printed.
  record.callCutAfterNanos = 3'240'000'000;
  record.supersededLines = 2;
  EXPECT_EQ(pageSentLine(settings, Text("42"), record),
            "page sent: port COM2, pager number 555, page number 42 (the last line of the "
            "request; it superseded 2 earlier lines); the call was cut short by a key after "
            "3.2 s; the pager service may not have taken the number; the page request file was "
            "kept: DEL could not remove it (Access denied: may this user write to its "
            "directory?); the next run pages it again");
}

TEST(PageSentLineTest, TextFromTheFilesShowsItsControlBytesAsCodes) {
  Settings settings = usualSettings();
  settings.pagerNumber = Text("555\xff");
  // The page number is a terminal's set-title sequence; printed raw it would act on the terminal
  // of whoever reads the log. The pager number covers the other end of the range with the byte
  // 0xff.
  EXPECT_EQ(pageSentLine(settings, Text("\x1b]0;x\x07"), {}),
            "page sent: port COM2, pager number 555\\xff, page number \\x1b]0;x\\x07; the page "
            "request file was deleted");
}

TEST(PageSentNotesTest, OnlyWhatTheExitCodeCannotSay) {
  const Settings settings = usualSettings();
  EXPECT_TRUE(pageSentNotes(settings, {}).empty());
  PageRecord kept;
  kept.deletion = Deletion::kRefused;
  EXPECT_EQ(pageSentNotes(settings, kept),
            (std::vector<std::string>{
                "the page went out; the page request file PAGE.TXT was kept: DEL could not "
                "remove it (Access denied: may this user write to its directory?), so the next "
                "run will page it again"}));
  PageRecord changed;
  changed.deletion = Deletion::kChanged;
  // The cut is set on purpose: the size of 1 below proves that a cut call adds no note of its own.
  changed.callCutAfterNanos = 500'000'000;
  std::vector<std::string> notes = pageSentNotes(settings, changed);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("changed during the call, and the next run pages what it holds now"),
            std::string::npos);
}

}  // namespace
}  // namespace varnoke
