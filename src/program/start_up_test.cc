/*
 * Runs start-up on a FakeSystem, where the end of the process arrives as a ProcessEnded exception
 * that the tests catch to read the exit code.
 */
#include "program/start_up.h"

#include <gtest/gtest.h>

#include "services/system/fake_system.h"

namespace varnoke {
namespace {

TEST(StartUp, PreparesTheSystemAndHandsTheRunItsServices) {
  FakeSystem system;
  // Only the input is redirected, so a mix-up of the two redirection flags would show in the
  // checks below.
  system.setStandardInputIsConsole(false);
  bool ran = false;
  try {
    startProgram(system, [&](RunContext& run) {
      ran = true;
      EXPECT_EQ(&run.system, &system);
      EXPECT_TRUE(system.signalHandlingInstalled());
      // A failed ASSERT leaves just this lambda. Start-up then takes the run as returned and ends
      // with code 0, so the check for 1 below fails too.
      ASSERT_TRUE(system.faultReports().has_value());
      EXPECT_EQ(system.faultReports()->divideByZero,
                "\r\nrun-time error R6003\r\n- integer divide by 0\r\n");
      EXPECT_EQ(system.faultReports()->stackOverflow,
                "\r\nrun-time error R6000\r\n- stack overflow\r\n");
      EXPECT_TRUE(run.exit.inputRedirected());
      EXPECT_FALSE(run.exit.outputRedirected());
      EXPECT_EQ(run.exit.currentError(), 0);
      EXPECT_TRUE(system.displayBytes().empty()) << "start-up writes nothing";
      run.console.printLine("Varnoke v1.20g");
      reportFailure(errors::kFileNotFound);
    });
    FAIL() << "start-up returned";
  } catch (const ProcessEnded& ended) {
    EXPECT_TRUE(ran);
    EXPECT_EQ(ended.exitCode, 1) << "the run's failure went to the program's exit";
  }
}

TEST(StartUp, ARunThatReturnsIsTheNormalEnd) {
  FakeSystem system;
  try {
    startProgram(system, [](RunContext&) {});
    FAIL() << "start-up returned";
  } catch (const ProcessEnded& ended) {
    EXPECT_EQ(ended.exitCode, 0);
    EXPECT_EQ(ended.signal, 0);
  }
  EXPECT_TRUE(system.standardOutputBytes().empty());
}

}  // namespace
}  // namespace varnoke
