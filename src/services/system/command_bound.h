// The bound on a command after a termination request: a command still
// running kCommandGrace after the request gets SIGTERM in its process
// group, and SIGKILL kCommandKill after that, so that no command keeps the
// program (and its lock, and the line) from ending. Both System
// implementations follow this one schedule.
#pragma once

#include <chrono>
#include <optional>

namespace varnoke {

inline constexpr std::chrono::nanoseconds kCommandGrace = std::chrono::seconds(5);
inline constexpr std::chrono::nanoseconds kCommandKill = std::chrono::seconds(1);

class CommandBound {
 public:
  // Starts the bound at `now`; later calls change nothing.
  void start(std::chrono::nanoseconds now);
  bool started() const { return since_.has_value(); }

  // The signal that falls due by `now` and has not been sent yet
  // (SIGTERM, then SIGKILL), noted as sent; 0 when none is due.
  int takeDue(std::chrono::nanoseconds now);

  // When the next signal falls due; nullopt before the start and after
  // SIGKILL.
  std::optional<std::chrono::nanoseconds> nextDueAt() const;

  // True once SIGTERM has been sent: the command was stopped by the bound.
  bool enforced() const { return terminatedAt_.has_value(); }

 private:
  std::optional<std::chrono::nanoseconds> since_;
  std::optional<std::chrono::nanoseconds> terminatedAt_;  // when SIGTERM was taken
  bool killed_ = false;
};

}  // namespace varnoke
