// The system log's contract, held by the real system and the in-memory one.
#include <gtest/gtest.h>

#include "services/system/contract_fixture.h"

namespace varnoke {
namespace {

using contract::Contract;
using contract::LoggedLine;

// Runs each check once per environment type: lines go in through system and are read back through
// env, which also stops the log to show that a line nobody takes is reported lost. The fixture
// base supplies both objects.
template <typename Environment>
class SystemLogContract : public Contract<Environment> {};
TYPED_TEST_SUITE(SystemLogContract, contract::Environments, contract::EnvironmentName);

TYPED_TEST(SystemLogContract, LinesArriveInOrderWithTheirPriority) {
  const std::vector<LoggedLine> lines = {
      {LogPriority::kWarning, "COM2 never answered"},
      {LogPriority::kInfo, "page sent to 5551234"},
      {LogPriority::kError, "VARNOKE.CFG: no such file"},
  };
  for (const LoggedLine& line : lines) {
    EXPECT_TRUE(this->system.writeSystemLog(line.priority, line.message)) << line.message;
  }
  EXPECT_EQ(this->env.systemLog(), lines);
  // Reading the log also empties it, so the second read must give nothing.
  EXPECT_EQ(this->env.systemLog(), std::vector<LoggedLine>{}) << "each line once";
}

TYPED_TEST(SystemLogContract, ALineThatNoLogTakesIsSaidToBeLost) {
  EXPECT_TRUE(this->system.systemLogListening());
  this->env.stopSystemLog();
  // With the log stopped, both the probe and the write must answer false.
  EXPECT_FALSE(this->system.systemLogListening());
  EXPECT_FALSE(this->system.writeSystemLog(LogPriority::kInfo, "page sent to 5551234"));
}

}  // namespace
}  // namespace varnoke
