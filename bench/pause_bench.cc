// How promptly the console's pauses end, on a real pseudo-terminal and the
// real clock:
//   (a) from a key written to the terminal to the end of the pause it cuts
//       short: median and p99 over 100 keys, target below 2 ms;
//   (b) how long after its 18th tick a 1-second pause ends: p99 over 50
//       pauses (20 with --quick), target below 2 ms, never early;
//   (c) the CPU time (user + system) that a 5-second pause takes: target
//       below 1 ms, since a pause sleeps in the kernel.
//
// Usage: pause_bench [--quick]. Prints a table of figure against target;
// exits with 1 when a target is missed.
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "services/console/console.h"
#include "services/system/posix_system.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeys = 100;
constexpr double kTickSeconds = 65'536.0 / 1'193'182.0;

double millisSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The value below which the given share of the samples lie.
double percentile(std::vector<double> samples, double share) {
  std::sort(samples.begin(), samples.end());
  std::size_t index = static_cast<std::size_t>(share * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(index, samples.size() - 1)];
}

double cpuMillis() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto millis = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return millis(usage.ru_utime) + millis(usage.ru_stime);
}

struct Row {
  const char* figure;
  double value;  // milliseconds
  double target;
  bool met;
};

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  int pauses = quick ? 20 : 50;

  int master = -1, keyboard = -1;
  if (openpty(&master, &keyboard, nullptr, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  // The terminal is not this process's own, so the console cannot put it
  // into the run's raw mode; set it here so that one byte is one key.
  termios raw{};
  tcgetattr(keyboard, &raw);
  cfmakeraw(&raw);
  tcsetattr(keyboard, TCSANOW, &raw);

  varnoke::PosixSystem::Terminals terminals;
  terminals.keyboard = keyboard;
  terminals.standardOutputIsConsole = true;
  terminals.standardInputIsConsole = true;
  varnoke::PosixSystem system(terminals);
  varnoke::Console console(system);

  // (a) Key to pause end. The key goes in 2 ms after the pause was called,
  // long after it has counted the keys already queued.
  std::vector<double> latencies;
  int missed = 0;
  for (int i = 0; i < kKeys; ++i) {
    std::atomic<Clock::time_point::rep> sentAt{0};
    std::thread typist([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      sentAt = Clock::now().time_since_epoch().count();
      if (write(master, "k", 1) != 1) std::perror("write");
    });
    console.pauseSeconds(2);
    Clock::time_point ended = Clock::now();
    typist.join();
    Clock::time_point sent{Clock::duration(sentAt.load())};
    if (ended < sent) {
      ++missed;  // ran out before the key came
    } else {
      latencies.push_back(millisSince(sent, ended));
    }
    tcflush(keyboard, TCIFLUSH);
  }
  if (latencies.empty()) {
    std::fprintf(stderr, "no pause was ended by its key\n");
    return 1;
  }

  // (b) The end of a 1-second pause against its 18th tick.
  std::vector<double> lateness;
  for (int i = 0; i < pauses; ++i) {
    Clock::time_point start = Clock::now();
    console.pauseSeconds(1);
    double elapsed = millisSince(start, Clock::now());
    lateness.push_back(elapsed - 18 * kTickSeconds * 1e3);
  }
  double earliest = *std::min_element(lateness.begin(), lateness.end());

  // (c) CPU of a 5-second pause.
  double cpuBefore = cpuMillis();
  console.pauseSeconds(5);
  double cpu = cpuMillis() - cpuBefore;

  double median = percentile(latencies, 0.5);
  double p99 = percentile(latencies, 0.99);
  double lateP99 = percentile(lateness, 0.99);
  const Row rows[] = {
      {"key to pause end, median", median, 2.0, median < 2.0},
      {"key to pause end, p99", p99, 2.0, p99 < 2.0 && missed == 0},
      {"1 s pause: end after its 18th tick, p99", lateP99, 2.0, lateP99 < 2.0 && earliest >= 0},
      {"5 s pause: user + system CPU", cpu, 1.0, cpu < 1.0},
  };
  std::printf("%-42s %10s %10s\n", "figure", "ms", "target");
  bool allMet = true;
  for (const Row& row : rows) {
    std::printf("%-42s %10.3f %8s%.0f %s\n", row.figure, row.value, "< ", row.target,
                row.met ? "met" : "NOT MET");
    allMet = allMet && row.met;
  }
  std::printf("(%zu keys, %d missed; %d pauses of 1 s, earliest end %.3f ms after its tick)\n",
              latencies.size(), missed, pauses, earliest);
  close(master);
  return allMet ? 0 : 1;
}
