// The processes' contract, held by the real system and the in-memory one.
#include <gtest/gtest.h>

#include <csignal>

#include "services/system/contract_fixture.h"

namespace varnoke {
namespace {

using contract::Contract;

// Each test body below is compiled and run once for every type in contract::Environments. The base
// class depends on the template parameter, so tests must reach its members as this->system and
// this->env; the bare names would not be found.
template <typename Environment>
class ProcessesContract : public Contract<Environment> {};
TYPED_TEST_SUITE(ProcessesContract, contract::Environments, contract::EnvironmentName);

// Output is captured, so whoever launches this request must pass a callback that can take it.
// Arguments and environment stay empty: the program gets argv[0] alone.
LaunchRequest requestFor(const std::string& program, bool detached = false) {
  LaunchRequest request;
  request.program = program;
  request.captureOutput = true;
  request.detachFromTerminal = detached;
  return request;
}

TYPED_TEST(ProcessesContract, ProcessIdsAndWhichProcessesExist) {
  System& system = this->system;
  int self = system.processId();
  int parent = system.parentProcessId();
  EXPECT_GT(self, 0);
  EXPECT_GT(parent, 0);
  EXPECT_NE(self, parent);
  EXPECT_EQ(system.processState(self), ProcessState::kRunning);
  EXPECT_EQ(system.processState(parent), ProcessState::kRunning);
  // To kill(2), 0 and -1 address groups of processes and not a single one, so an implementation
  // that probed with the bare id could find them present.
  EXPECT_EQ(system.processState(0), ProcessState::kGone) << "0 names no process";
  EXPECT_EQ(system.processState(-1), ProcessState::kGone) << "nor does a group";
  EXPECT_EQ(system.processState(this->env.endedProcessId()), ProcessState::kGone);
}

TYPED_TEST(ProcessesContract, AProcessHasEndedOnlyWhenEveryThreadOfItHas) {
  System& system = this->system;
  EXPECT_EQ(system.processState(this->env.makeZombie()), ProcessState::kEnded);
  EXPECT_EQ(system.processState(this->env.makeProcessWithEndedMainThread()),
            ProcessState::kRunning)
      << "its main thread shows the zombie's state, and another thread runs";
}

TYPED_TEST(ProcessesContract, TheProgramDirectoryIsADirectory) {
  std::string directory = this->system.programDirectory();
  // Stops the test on an empty name, since front() on an empty string is undefined.
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.front(), '/');
  EXPECT_EQ(this->system.entryKind(directory), EntryKind::kDirectory) << directory;
}

TYPED_TEST(ProcessesContract, WhatCannotBeStarted) {
  auto& env = this->env;
  env.makeFile("plain.txt", "echo hello\n");
  env.makeDirectory("sub");
  struct Case {
    std::string program;
    LaunchOutcome outcome;
  };
  // The text of plain.txt would work as a shell script, so a launcher that fell back to a shell
  // would run it and fail this case.
  const Case cases[] = {
      {env.path("missing"), LaunchOutcome::kNotFound},
      {env.path("nodir/missing"), LaunchOutcome::kNotFound},
      {env.path("plain.txt"), LaunchOutcome::kNotExecutable},
      {env.path("sub"), LaunchOutcome::kNotExecutable},
      {env.path(""), LaunchOutcome::kNotExecutable},
  };
  auto ignore = [](std::string_view) {};
  for (bool detached : {false, true}) {
    for (const Case& c : cases) {
      EXPECT_EQ(this->system.launch(requestFor(c.program, detached), ignore).outcome, c.outcome)
          << c.program << (detached ? ", detached" : "");
    }
  }
}

TYPED_TEST(ProcessesContract, TellsHowTheProgramEnded) {
  System& system = this->system;
  struct Case {
    const char* name;
    ProgramEnd end;
  };
  // Each pair is exit code, then signal; stoppedByBound keeps its default of false, so the
  // comparison also demands that no bound ended the program. Death by SIGTERM must come back as
  // {0, SIGTERM}, not as a shell's 128 + 15 = 143.
  const Case cases[] = {
      {"exit 0", {0, 0}},   {"exit 1", {1, 0}},          {"exit 57", {57, 0}},
      {"SIGTERM", {0, SIGTERM}}, {"SIGKILL", {0, SIGKILL}}, {"exit 3", {3, 0}},
  };
  for (bool detached : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (detached ? ", detached" : ""));
      this->env.makeProgram("program", "Echo ATH", c.end);
      std::string output;
      LaunchResult result = system.launch(requestFor(this->env.path("program"), detached),
                                          [&](std::string_view bytes) { output += bytes; });
      ASSERT_EQ(result.outcome, LaunchOutcome::kRan);
      // Checked right after launch returns, so all output must have been delivered by then, also
      // from a program that a signal ended.
      EXPECT_EQ(output, "Echo ATH");
      EXPECT_EQ(result.end, c.end);
    }
  }
  // A launch that starts nothing tells no end, not the last program's.
  EXPECT_EQ(system.launch(requestFor(this->env.path("missing")), [](std::string_view) {}),
            (LaunchResult{LaunchOutcome::kNotFound, {}}));
}

}  // namespace
}  // namespace varnoke
