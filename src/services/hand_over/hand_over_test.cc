#include "services/hand_over/hand_over.h"

#include <gtest/gtest.h>

namespace varnoke {
namespace {

TEST(HandOver, TravelsThroughTheEnvironmentInPlaceOfWhatWasInherited) {
  const HandOver handOver{NodeIdentity{64768, 1234567},
                          FileIdentity{2049, 77, 5, 1'700'000'000'123'456'789, -1}};
  std::vector<std::string> environment =
      withHandOver({"PATH=/bin", "VARNOKE_PORT_NODE=1:2", "VARNOKE_REQUEST=junk",
                    "VARNOKE_PORT_NODEX=kept", "HOME=/srv/bbs"},
                   handOver);
  EXPECT_EQ(handOverFrom(environment), handOver);
  EXPECT_EQ(environment[0], "PATH=/bin");
  EXPECT_EQ(environment[1], "VARNOKE_PORT_NODEX=kept") << "only entries of these names go";
  EXPECT_EQ(environment.size(), 5u);

  EXPECT_EQ(handOverFrom(withHandOver({"VARNOKE_PORT_NODE=1:2"}, HandOver{})), HandOver{})
      << "nothing handed over leaves nothing inherited";
}

TEST(HandOver, AnEntryThatCannotBeReadMatchesNoFile) {
  for (const char* entry : {"VARNOKE_PORT_NODE=", "VARNOKE_PORT_NODE=12", "VARNOKE_PORT_NODE=1:2:3",
                            "VARNOKE_PORT_NODE=1:x", "VARNOKE_PORT_NODE=-1:2"}) {
    HandOver read = handOverFrom({entry});
    ASSERT_TRUE(read.port) << entry;
    EXPECT_EQ(read.port->inode, 0u) << entry;
  }
  HandOver read = handOverFrom({"VARNOKE_REQUEST=1:2:3"});
  ASSERT_TRUE(read.request);
  EXPECT_EQ(read.request->inode, 0u);
  EXPECT_EQ(handOverFrom({"VARNOKE_PORT_NODE"}), HandOver{}) << "no value: no entry";
}

}  // namespace
}  // namespace varnoke
