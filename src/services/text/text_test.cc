#include "services/text/text.h"

#include <gtest/gtest.h>

namespace varnoke {
namespace {

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override { baseline_ = TextStorage::process().inUse(); }
  void TearDown() override {
    TextStorage::process().setCapacity(TextStorage::kDefaultCapacity);
    EXPECT_EQ(TextStorage::process().inUse(), baseline_) << "storage leaked";
  }
  ThrowingFailureHandler failures_;
  std::size_t baseline_ = 0;
};

TEST_F(TextTest, JoinUpToTheLimitAndPastIt) {
  Text b = join(std::string(32000, 'a'), Text(std::string(767, 'b')));
  EXPECT_EQ(b.size(), Text::kMaxLength);
  try {
    b.append("x");
    FAIL() << "joined past 32,767";
  } catch (const ReportedFailure& f) {
    EXPECT_EQ(f.error, errors::kIllegalFunctionCall);
  }
  EXPECT_EQ(b.size(), Text::kMaxLength) << "a failed append changed the text";
}

TEST_F(TextTest, StorageIsSharedAndBounded) {
  TextStorage::process().setCapacity(TextStorage::process().inUse() + 130);
  Text a(std::string(60, 'a'));
  Text copy = a;  // copies take room of their own
  EXPECT_EQ(copy, a);
  try {
    Text c(std::string(60, 'c'));
    FAIL() << "storage not bounded";
  } catch (const ReportedFailure& f) {
    EXPECT_EQ(f.error, errors::kOutOfStringSpace);
  }
  a = Text();  // gives its room back
  Text d(std::string(60, 'd'));
  EXPECT_EQ(d.size(), 60u);
}

// Short texts live in the record and long ones on the heap: every length
// around the boundary, grown a byte at a time, by pieces and from itself,
// must keep its bytes through copies and moves.
TEST_F(TextTest, BytesSurviveGrowthCopiesAndMoves) {
  std::string expected;
  Text text;
  for (int i = 0; i < 300; ++i) {
    char byte = static_cast<char>('a' + i % 26);
    text.append(std::string_view(&byte, 1));
    expected += byte;
    Text copy = text;
    Text moved = std::move(copy);
    ASSERT_EQ(moved.view(), expected) << "at length " << expected.size();
    Text assigned;
    assigned = moved;
    ASSERT_EQ(assigned, text);
  }
  Text doubled(std::string(20, 'x'));
  doubled.append(doubled.view());  // grows past the record, from its own bytes
  EXPECT_EQ(doubled.view(), std::string(40, 'x'));
}

TEST_F(TextTest, MovesKeepTheAccountStraight) {
  Text a(std::string(10, 'a'));
  Text b(std::move(a));
  Text c;
  c = std::move(b);
  EXPECT_EQ(c.view(), std::string(10, 'a'));
}

}  // namespace
}  // namespace varnoke
