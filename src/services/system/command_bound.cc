#include "services/system/command_bound.h"

#include <csignal>

namespace varnoke {

void CommandBound::start(std::int64_t nowNanos) {
  if (!since_) since_ = nowNanos;
}

std::optional<std::int64_t> CommandBound::nextDueAt() const {
  if (!since_ || killed_) return std::nullopt;
  if (!terminatedAt_) return *since_ + kCommandGraceNanos;
  return *terminatedAt_ + kCommandKillNanos;
}

int CommandBound::takeDue(std::int64_t nowNanos) {
  std::optional<std::int64_t> due = nextDueAt();
  if (!due || nowNanos < *due) return 0;
  if (!terminatedAt_) {
    terminatedAt_ = nowNanos;
    return SIGTERM;
  }
  killed_ = true;
  return SIGKILL;
}

}  // namespace varnoke
