/*
 * Checks splitting and extraction on literal lines, then runs a table of ports through both by way
 * of appendedOutputName.
 */
#include "services/names/redirection.h"

#include <gtest/gtest.h>

namespace varnoke {
namespace {

TEST(Redirection, TakesEachSignWithItsNameAndJoinsTheRest) {
  // The scan keeps the blank after COM2 until "<" drops it again; the blank after "in" has no sign
  // behind it and stays as the gap before x.
  Redirected command = takeRedirections("Echo ATH >>COM2 <in x > out");
  EXPECT_EQ(command.rest, "Echo ATH x");
  EXPECT_EQ(command.input, "in");
  ASSERT_TRUE(command.output);
  EXPECT_EQ(command.output->name, "out");  // the later sign counts
  EXPECT_FALSE(command.output->append);
}

TEST(Redirection, SplitsAtEveryPipe) {
  std::vector<std::string_view> commands = splitAtPipes("a|b||c");
  EXPECT_EQ(commands, (std::vector<std::string_view>{"a", "b", "", "c"}));
}

// A port leads where "Echo ATH >> " + port writes, whatever it holds.
TEST(Redirection, PortNameIsWhereTheModemLineGoes) {
  struct Case {
    std::string_view port;
    // nullopt means the last command has no output sign; an empty string means a sign without a
    // name.
    std::optional<std::string> name;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"COM2", "COM2"},
           {"/dev/pts/5", "/dev/pts/5"},
           {"  COM2  ", "COM2"},
           {"COM2 extra", "COM2"},
           {"COM2>other", "other"},
           {"COM2 < in", "COM2"},
           {"", ""},
           {"COM2|NUL", std::nullopt},
           {"COM2|x > COM3", "COM3"},
       }) {
    EXPECT_EQ(appendedOutputName(c.port), c.name) << c.port;
  }
}

}  // namespace
}  // namespace varnoke
