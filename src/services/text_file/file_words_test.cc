// The words of a file this user may not read: its owner and group where
// known, and the fix.
#include "services/text_file/file_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace varnoke {
namespace {

TEST(ReadDeniedCauseTest, NamesWhatIsKnownOfTheOwnerAndTheFix) {
  const std::optional<std::string> none;
  const std::string fix = ": chmod or chown it so that bbs may read it";
  EXPECT_EQ(readDeniedCause("root", "wheel", "bbs"),
            "permission denied; the file belongs to user root, group wheel" + fix);
  EXPECT_EQ(readDeniedCause("root", none, "bbs"),
            "permission denied; the file belongs to user root" + fix);
  EXPECT_EQ(readDeniedCause(none, "wheel", "bbs"),
            "permission denied; the file belongs to group wheel" + fix);
  EXPECT_EQ(readDeniedCause("root", "wheel", ""),
            "permission denied; the file belongs to user root, group wheel: chmod or chown it so "
            "that USER may read it");
  EXPECT_EQ(readDeniedCause(none, none, "bbs"),
            "permission denied (this user may not read it, or may not search a directory on its "
            "path)");
}

}  // namespace
}  // namespace varnoke
