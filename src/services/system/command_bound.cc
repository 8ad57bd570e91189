/*
 * Each takeDue call advances the schedule by one signal at most, and nextDueAt works out the next
 * deadline from the times noted so far.
 */
#include "services/system/command_bound.h"

#include <chrono>
#include <csignal>

namespace varnoke {

void CommandBound::start(std::chrono::nanoseconds now) {
  if (!since_) since_ = now;
}

std::optional<std::chrono::nanoseconds> CommandBound::nextDueAt() const {
  if (!since_ || killed_) return std::nullopt;
  if (!terminatedAt_) return *since_ + kCommandGrace;
  return *terminatedAt_ + kCommandKill;
}

int CommandBound::takeDue(std::chrono::nanoseconds now) {
  std::optional<std::chrono::nanoseconds> due = nextDueAt();
  if (!due || now < *due) return 0;
  if (!terminatedAt_) {
    // Notes the actual time, not the due time: SIGTERM taken at 50 s puts SIGKILL at 51 s, not 6
    // s.
    terminatedAt_ = now;
    return SIGTERM;
  }
  killed_ = true;
  return SIGKILL;
}

}  // namespace varnoke
