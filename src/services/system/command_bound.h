// The bound on a command after a termination request: a command still
// running kCommandGraceNanos after the request gets SIGTERM in its process
// group, and SIGKILL kCommandKillNanos after that, so that no command keeps the
// program (and its lock, and the line) from ending. Both System
// implementations follow this one schedule.
#pragma once

#include <cstdint>
#include <optional>

namespace varnoke {

inline constexpr std::int64_t kCommandGraceNanos = 5'000'000'000;
inline constexpr std::int64_t kCommandKillNanos = 1'000'000'000;

class CommandBound {
 public:
  // Starts the bound at nowNanos; later calls change nothing.
  void start(std::int64_t nowNanos);
  bool started() const { return since_.has_value(); }

  // The signal that falls due by nowNanos and has not been sent yet
  // (SIGTERM, then SIGKILL), noted as sent; 0 when none is due.
  int takeDue(std::int64_t nowNanos);

  // When the next signal falls due; nullopt before the start and after
  // SIGKILL.
  std::optional<std::int64_t> nextDueAt() const;

  // True once SIGTERM has been sent: the command was stopped by the bound.
  bool enforced() const { return terminatedAt_.has_value(); }

 private:
  std::optional<std::int64_t> since_;
  std::optional<std::int64_t> terminatedAt_;  // when SIGTERM was taken
  bool killed_ = false;
};

}  // namespace varnoke
