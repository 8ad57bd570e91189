// Failures: how an operation that meets a condition it cannot handle ends
// the run. It calls reportFailure with the error and never returns to its
// caller; nothing on the way catches, retries or cleans up.
//
// reportFailure hands the failure to the process's FailureHandler: in the
// program that is the failure report and the common exit (program_exit.h);
// in the tests it is a handler that throws ReportedFailure, so that a test
// can see which error was raised where.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace varnoke {

// An error number 1 to 255 with a fixed message, or one of the conditions
// reported by their text alone (values from 256 on).
using Error = int;

namespace errors {
inline constexpr Error kIllegalFunctionCall = 5;
inline constexpr Error kOverflow = 6;
inline constexpr Error kOutOfMemory = 7;
inline constexpr Error kDivisionByZero = 11;
inline constexpr Error kOutOfStringSpace = 14;
inline constexpr Error kDeviceTimeout = 24;
inline constexpr Error kBadFileNameOrNumber = 52;
inline constexpr Error kFileNotFound = 53;
inline constexpr Error kBadFileMode = 54;
inline constexpr Error kFileAlreadyOpen = 55;
inline constexpr Error kDeviceIoError = 57;
inline constexpr Error kInputPastEndOfFile = 62;
inline constexpr Error kBadFileName = 64;
inline constexpr Error kDeviceUnavailable = 68;
inline constexpr Error kPermissionDenied = 70;
inline constexpr Error kDiskNotReady = 71;
inline constexpr Error kDiskMediaError = 72;
inline constexpr Error kPathFileAccessError = 75;
inline constexpr Error kPathNotFound = 76;
inline constexpr Error kUnprintableError = 255;

// Conditions without a number.
inline constexpr Error kStringSpaceCorrupt = 256;
inline constexpr Error kOutOfStackSpace = 257;
inline constexpr Error kRequiresDos210 = 258;
inline constexpr Error kNoRoomForDataArea = 259;
inline constexpr Error kDosMemoryArenaError = 260;
inline constexpr Error kFarHeapCorrupt = 261;
// The modem's answer says the page cannot have gone out; the report's
// message is "Modem answered " and the answer (Failure::message).
inline constexpr Error kModemAnswered = 262;
}  // namespace errors

// The place in the program's code of the call whose operation failed. An
// operation that can fail takes a CallSite defaulted to its caller's
// position, so the report names the call in the run, not the operation's
// insides. A source line holds at most one such call.
struct CallSite {
  const char* file = "";
  std::uint32_t line = 0;

  static constexpr CallSite current(const char* file = __builtin_FILE(),
                                    std::uint32_t line = __builtin_LINE()) {
    return CallSite{file, line};
  }
};

// A failure as it is reported: the error, the call that met it, and what
// the report and the diagnostic line on the standard error say of it.
struct Failure {
  Error error = 0;
  CallSite site;
  // When not empty, the report's message in place of the error's own
  // ("Modem answered BUSY").
  std::string message;
  // The host's terms for what failed, for the operator who reads a log:
  // the host path and the likely cause ("/dev/ttyS1: no such device").
  // Empty when the failing call knows nothing more than the error.
  std::string hostDetail;
};

// Receives every failure of the process, and every termination request
// (SIGTERM, SIGHUP, SIGINT, SIGQUIT) that a wait or a check has noticed.
// Neither call returns.
class FailureHandler {
 public:
  virtual ~FailureHandler() = default;
  [[noreturn]] virtual void handle(const Failure& failure) = 0;
  [[noreturn]] virtual void terminate(int signal) = 0;
};

// Makes handler receive the failures from now on; returns the one before.
FailureHandler* installFailureHandler(FailureHandler* handler);

// Ends the run with the error, reported at the given call site. Without an
// installed handler it writes a one-line report to standard error and aborts.
[[noreturn]] void reportFailure(Error error, CallSite site = CallSite::current());
// The same, with the failure's own message or host detail.
[[noreturn]] void reportFailure(const Failure& failure);

// Ends the process on a termination request: the terminal is put back and
// the process ends by the signal. Called by whoever notices the request.
[[noreturn]] void endOnTerminationRequest(int signal);

// The exceptions of ThrowingFailureHandler, for tests.
struct ReportedFailure : std::runtime_error {
  explicit ReportedFailure(const Failure& failure);
  Error error;
  CallSite site;
  std::string message;
  std::string hostDetail;
};
struct TerminationRequested : std::runtime_error {
  explicit TerminationRequested(int signal);
  int signal;
};

// A handler that throws ReportedFailure and TerminationRequested; installed
// for as long as it lives.
class ThrowingFailureHandler : public FailureHandler {
 public:
  ThrowingFailureHandler();
  ~ThrowingFailureHandler() override;
  ThrowingFailureHandler(const ThrowingFailureHandler&) = delete;
  ThrowingFailureHandler& operator=(const ThrowingFailureHandler&) = delete;
  [[noreturn]] void handle(const Failure& failure) override;
  [[noreturn]] void terminate(int signal) override;

 private:
  FailureHandler* previous_;
};

}  // namespace varnoke
