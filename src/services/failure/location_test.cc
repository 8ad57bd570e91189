/*
 * Checks the pair that a failing call is reported with: names are cut to one form wherever the
 * tree lies, the pair follows from file name and line alone, and no two .cc or .h files under src/
 * and tests/ share a segment. The last test walks the source tree on disk, found through __FILE__,
 * so that tree must be present when the tests run.
 */
#include "services/failure/location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace varnoke {
namespace {

// This file's own name below src/, and so the src/ directory of the tree
// the tests were built from.
constexpr std::string_view kOwnName = "services/failure/location_test.cc";

// Cuts kOwnName off the end of __FILE__ and keeps the slash before it:
// /a/src/services/failure/location_test.cc gives /a/src/. The cut goes by length alone, so
// kOwnName must change when this file moves.
std::string sourceDirectory() {
  std::string_view own = __FILE__;
  return std::string(own.substr(0, own.size() - kOwnName.size()));
}

TEST(Location, SourceNamesAreRelativeToSrcWhereverTheTreeLies) {
  struct Case {
    std::string file;
    std::string_view name;
  };
  // Drops the four characters of "src/", so /a/src/ leaves /a/ as the root.
  const std::string root = sourceDirectory().substr(0, sourceDirectory().size() - 4);
  const Case cases[] = {
      {__FILE__, kOwnName},
      {sourceDirectory() + "paging/run.cc", "paging/run.cc"},
      {root + "tests/e2e/failure_e2e_test.cc", "tests/e2e/failure_e2e_test.cc"},
      {"/home/sysop/build/varnoke/src/paging/run.cc", "paging/run.cc"},
      {"/srv/src/old/src/paging/run.cc", "paging/run.cc"},
      {"src/services/text/text.cc", "services/text/text.cc"},
      {"run.cc", "run.cc"},
  };
  for (const Case& c : cases) EXPECT_EQ(sourceNameOf(c.file), c.name) << c.file;
}

TEST(Location, TheSameCallGivesTheSamePairInAnyTreeAndOtherCallsOthers) {
  ReportLocation here = locationOf(CallSite::current());
  // Has to stay directly below the locationOf call, since the subtraction names that line.
  const std::uint32_t line = __LINE__ - 1;
  EXPECT_EQ(here.segment, segmentOf(kOwnName));
  EXPECT_EQ(here.offset, line);

  ReportLocation a = locationOf({"/one/src/paging/run.cc", 40});
  ReportLocation b = locationOf({"/two/trees/src/paging/run.cc", 40});
  EXPECT_EQ(a.segment, b.segment);
  EXPECT_EQ(a.offset, b.offset);
  ReportLocation nextLine = locationOf({"/one/src/paging/run.cc", 41});
  EXPECT_EQ(nextLine.segment, a.segment);
  EXPECT_NE(nextLine.offset, a.offset);
}

TEST(Location, NoTwoSourceFilesShareASegment) {
  namespace fs = std::filesystem;
  const fs::path source = sourceDirectory();
  ASSERT_TRUE(fs::is_directory(source)) << source << " (the tests read the tree they came from)";
  // The files of src/ by their names below it, those of tests/ (the
  // end-to-end tests make failing calls too) by their names below the root.
  struct Walk {
    fs::path directory;
    fs::path namesFrom;
  };
  // With the trailing slash, the first parent_path removes only the slash: /a/src/ becomes /a/src,
  // and the second gives /a.
  const Walk walks[] = {{source, source}, {source.parent_path().parent_path() / "tests",
                                           source.parent_path().parent_path()}};
  std::map<std::uint16_t, std::string> owners;
  int files = 0;
  for (const Walk& walk : walks) {
    if (!fs::is_directory(walk.directory)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(walk.directory)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".cc" && extension != ".h")) continue;
      const std::string name = entry.path().lexically_relative(walk.namesFrom).generic_string();
      // When the segment is taken, emplace keeps the earlier entry, so owner names the other file
      // of the clash.
      auto [owner, fresh] = owners.emplace(segmentOf(name), name);
      EXPECT_TRUE(fresh) << name << " and " << owner->second << " share segment "
                         << owner->first << "; change the seed in location.cc";
      ++files;
    }
  }
  EXPECT_GT(files, 10) << "the walk found the source files";
}

}  // namespace
}  // namespace varnoke
