// How promptly the console's pauses end, on a real pseudo-terminal and the
// real clock:
//   (a) from a key written to the terminal to the end of the pause it cuts
//       short: median and p99 over 300 keys, target below 2 ms and a p99
//       at most 1.2 x a bare poll()'s, the two taken in turn, key by key;
//   (b) how long after its 18th tick a 1-second pause ends: p99 over 50
//       pauses (20 with --quick), target below 2 ms, never early;
//   (c) the CPU time (user + system) that a 5-second pause takes: target
//       below 1 ms, since a pause sleeps in the kernel;
//   (d) with a modem's port watched (a second pseudo-terminal), the CPU
//       time of a 5-second pause during which the modem sends 1,000 lines
//       of noise, one line every 5 ms: target below 2 ms;
//   (e) (a) again with the port watched: p99 below 2 ms and at most 1.2 x
//       poll()'s, again taken in turn.
//
// Beside each figure stands a peer measured in the same run: a bare poll()
// on the same terminal for the key (the wake-up a pause cannot beat: the
// pause's own path after it is one FIONREAD and the clock), clock_nanosleep to the same deadline for
// the tick, a plain 5-second clock_nanosleep for the CPU time, and for the
// noise a bare poll() and read() loop on the port that takes the same lines.
//
// The wake-up path beyond poll(): a key into an empty queue ends the pause
// on the wake-up alone. A FIONREAD at once after it waited for the
// terminal's lock, which the kernel's delivery of the key still holds as it
// wakes the readers; that wait, not the path's few instructions, was the
// pause's tail (up to 1.45 x poll()).
//
// Usage: pause_bench [--quick]. Prints its rows of the benchmark table;
// exits with 1 when a target is missed.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <time.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "bench_table.h"
#include "services/console/console.h"
#include "services/system/posix_system.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeys = 300;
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

// This thread's CPU time: the noise comes from a thread of its own.
double cpuMillis() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  auto millis = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return millis(usage.ru_utime) + millis(usage.ru_stime);
}

// Sleeps until `seconds` after `start` on the monotonic clock.
void sleepUntil(Clock::time_point start, double seconds) {
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds));
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  timespec until{static_cast<time_t>(nanos.count() / 1'000'000'000),
                 static_cast<long>(nanos.count() % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
  }
}

// For each of kKeys rounds, a key for each of the waits in turn: the key is
// written 2 ms after the wait began, and the time from the key to the end
// of the wait is taken. Taken in turn, the waits meet the same machine, so
// that a busy moment weighs on each alike. A wait that ended before its key
// came counts as missed.
struct KeyTimes {
  std::vector<double> latencies;
  int missed = 0;
};
std::vector<KeyTimes> timeKeysInTurn(int master, int keyboard,
                                     const std::vector<std::function<void()>>& waits) {
  std::vector<KeyTimes> times(waits.size());
  for (int i = 0; i < kKeys; ++i) {
    for (std::size_t w = 0; w < waits.size(); ++w) {
      std::atomic<Clock::time_point::rep> sentAt{0};
      std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sentAt = Clock::now().time_since_epoch().count();
        if (write(master, "k", 1) != 1) std::perror("write");
      });
      waits[w]();
      Clock::time_point ended = Clock::now();
      typist.join();
      Clock::time_point sent{Clock::duration(sentAt.load())};
      if (ended < sent) {
        ++times[w].missed;
      } else {
        times[w].latencies.push_back(millisSince(sent, ended));
      }
      tcflush(keyboard, TCIFLUSH);
    }
  }
  return times;
}

// Sends 1,000 lines of noise to the port, one every 5 ms, from a thread of
// its own; join() waits for the last.
class NoisyModem {
 public:
  explicit NoisyModem(int master)
      : sender_([master] {
          Clock::time_point start = Clock::now();
          for (int line = 0; line < 1000; ++line) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(5 * line));
            char text[32];
            int length = std::snprintf(text, sizeof text, "NOISE %04d\r\n", line);
            if (write(master, text, static_cast<std::size_t>(length)) != length) return;
          }
        }) {}
  void join() { sender_.join(); }

 private:
  std::thread sender_;
};

// A pseudo-terminal whose side `raw` is in raw mode, so that one byte
// written on the other side is one byte read there; false, said on the
// standard error, when none can be had.
bool openRawTerminal(int& master, int& raw, char* name = nullptr) {
  if (openpty(&master, &raw, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return false;
  }
  termios modes{};
  tcgetattr(raw, &modes);
  cfmakeraw(&modes);
  tcsetattr(raw, TCSANOW, &modes);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  int pauses = quick ? 20 : 50;

  // The terminal is not this process's own, so the console cannot put it
  // into the run's raw mode; it is raw from the start, so that one byte is
  // one key.
  int master = -1, keyboard = -1;
  if (!openRawTerminal(master, keyboard)) return 1;

  varnoke::PosixSystem::Terminals terminals;
  terminals.keyboard = keyboard;
  terminals.standardOutputIsConsole = true;
  terminals.standardInputIsConsole = true;
  varnoke::PosixSystem system(terminals);
  varnoke::Console console(system);

  // (a) Key to pause end. The key goes in 2 ms after the pause was called,
  // long after it has counted the keys already queued.
  auto barePoll = [&] {
    pollfd ready{keyboard, POLLIN, 0};
    poll(&ready, 1, 2000);
  };
  std::vector<KeyTimes> keys =
      timeKeysInTurn(master, keyboard, {[&] { console.pauseSeconds(2); }, barePoll});
  const std::vector<double>& latencies = keys[0].latencies;
  const std::vector<double>& peerLatencies = keys[1].latencies;
  const int missed = keys[0].missed;
  if (latencies.empty() || peerLatencies.empty()) {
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

  // (d) and (e): the modem's port watched. The port side is opened as the
  // program opens it, for reading without waiting.
  int modemMaster = -1, modemSlave = -1;
  char modemName[256] = {};
  if (!openRawTerminal(modemMaster, modemSlave, modemName)) return 1;
  int port = open(modemName, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  system.watchInput(port);
  double noisyCpuBefore = cpuMillis();
  NoisyModem noise(modemMaster);
  console.pauseSeconds(5);
  double noisyCpu = cpuMillis() - noisyCpuBefore;
  noise.join();
  std::size_t heard = system.takeWatchedInput().size();
  std::vector<KeyTimes> watchedKeys =
      timeKeysInTurn(master, keyboard, {[&] { console.pauseSeconds(2); }, barePoll});
  system.watchInput(-1);

  // The other peers, on the same terminal and clock.
  std::vector<double> peerLateness;
  for (int i = 0; i < pauses; ++i) {
    Clock::time_point start = Clock::now();
    sleepUntil(start, 18 * kTickSeconds);
    peerLateness.push_back(millisSince(start, Clock::now()) - 18 * kTickSeconds * 1e3);
  }
  double peerCpuBefore = cpuMillis();
  sleepUntil(Clock::now(), 5.0);
  double peerCpu = cpuMillis() - peerCpuBefore;

  double peerNoisyBefore = cpuMillis();
  NoisyModem peerNoise(modemMaster);
  {
    Clock::time_point end = Clock::now() + std::chrono::seconds(5);
    char bytes[4096];
    while (Clock::now() < end) {
      pollfd ready{port, POLLIN, 0};
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (poll(&ready, 1, std::max(left, 0)) > 0 && read(port, bytes, sizeof bytes) < 0) break;
    }
  }
  double peerNoisyCpu = cpuMillis() - peerNoisyBefore;
  peerNoise.join();

  double median = percentile(latencies, 0.5);
  double p99 = percentile(latencies, 0.99);
  double peerP99 = percentile(peerLatencies, 0.99);
  double lateP99 = percentile(lateness, 0.99);
  using varnoke::bench::format;
  using varnoke::bench::printRow;
  printRow("key to pause end, median of 300", format("%.3f ms", median), "< 2 ms",
           format("poll(): %.3f ms", percentile(peerLatencies, 0.5)), median < 2.0);
  bool p99Met = p99 < 2.0 && p99 <= 1.2 * peerP99 && missed == 0;
  printRow("key to pause end, p99 of 300", format("%.3f ms", p99), "< 2 ms, <= 1.2 x poll",
           format("poll(): %.3f ms", peerP99) + format(" (%.2f x)", p99 / peerP99), p99Met);
  printRow(quick ? "1 s pause: end after its 18th tick, p99 of 20"
                 : "1 s pause: end after its 18th tick, p99 of 50",
           format("%.3f ms", lateP99), "< 2 ms",
           format("nanosleep: %.3f ms", percentile(peerLateness, 0.99)),
           lateP99 < 2.0 && earliest >= 0);
  printRow("5 s pause: user + system CPU", format("%.3f ms", cpu), "< 1 ms",
           format("nanosleep: %.3f ms", peerCpu), cpu < 1.0);
  double watchedP99 =
      watchedKeys[0].latencies.empty() ? 1e9 : percentile(watchedKeys[0].latencies, 0.99);
  double watchedPeerP99 =
      watchedKeys[1].latencies.empty() ? 1e9 : percentile(watchedKeys[1].latencies, 0.99);
  bool noiseMet = noisyCpu < 2.0 && heard > 0;
  bool watchedMet =
      watchedP99 < 2.0 && watchedP99 <= 1.2 * watchedPeerP99 && watchedKeys[0].missed == 0;
  printRow("5 s pause, port watched, 1,000 noise lines: CPU", format("%.3f ms", noisyCpu),
           "< 2 ms", format("poll+read: %.3f ms", peerNoisyCpu), noiseMet);
  printRow("key to pause end, port watched, p99 of 300", format("%.3f ms", watchedP99),
           "< 2 ms, <= 1.2 x poll",
           format("poll(): %.3f ms", watchedPeerP99) +
               format(" (%.2f x)", watchedP99 / watchedPeerP99),
           watchedMet);
  close(port);
  close(modemMaster);
  close(modemSlave);
  close(master);
  return median < 2.0 && p99Met && lateP99 < 2.0 && earliest >= 0 &&
                 cpu < 1.0 && noiseMet && watchedMet
             ? 0
             : 1;
}
