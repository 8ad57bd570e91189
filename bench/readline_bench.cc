// Reading text through the text-file channels, as the run reads its page
// request file (readLine until atEndOfFile), against the programs that do
// the same work at the speed of the machine, each in the same run:
//   - a 100 MB file of short lines read to its end, beside wc -l and
//     awk 'END { print }' on the same file: whole-process wall time, median
//     of 5 runs each, taken in turn. Target: at most 5 x wc -l.
//   - the reader's peak resident set for a 10 MB and a 100 MB file, which
//     must not grow with the file.
//   - /dev/zero as the page request: the time to its 1 MiB bound (error 5),
//     beside dd copying the same bytes in blocks of the reader's size.
//     Target: under 0.1 s.
//
// Where the reader's time goes: about a sixth is the kernel's copy of the
// file into the 64 KiB blocks (all that wc -l pays); the rest is the work
// of each of the 7.7 million lines (about 120 instructions: the end test,
// a scan of 32 bytes a step for the first byte of 26 or below, the value
// made in its text's own room and moved to the caller, the text storage's
// count). A text is moved field by field as it was written: moved as one
// 16-byte load, its size and capacity waited for the stores they partly
// overlap, which cost a third of the time.
//
// Usage: readline_bench [directory]   (default: $TMPDIR or /tmp). The files
// are made there and removed at the end. Each measured run is a child
// process (this program with --read or --bound, wc, awk or dd), so that
// start-up counts on every side and wait4 gives its peak resident set.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "services/text_file/text_file.h"
#include "bench_table.h"
#include "services/system/posix_system.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

// Short lines of 4 to 19 digits, ended by CR LF.
void makeFile(const fs::path& path, std::size_t megabytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::uint32_t seed = 12345;
  std::string block;
  std::size_t total = megabytes * 1024 * 1024, written = 0;
  while (written < total) {
    block.clear();
    while (block.size() < 65536) {
      seed = seed * 1664525u + 1013904223u;
      std::size_t length = 4 + (seed >> 28);
      for (std::size_t i = 0; i < length; ++i) block += static_cast<char>('0' + (seed >> (i % 24)) % 10);
      block += "\r\n";
    }
    std::fwrite(block.data(), 1, block.size(), out);
    written += block.size();
  }
  std::fclose(out);
}

// The reader: the file's last line to the standard output.
int readAllLines(const char* directory, const char* name) {
  if (chdir(directory) != 0) {
    std::perror(directory);
    return 1;
  }
  varnoke::PosixSystem system{varnoke::PosixSystem::Terminals{}};
  varnoke::FileChannels channels(system);
  varnoke::Text last;
  channels.openForInput(name, 1);
  while (!channels.atEndOfFile(1)) last = channels.readLine(1);
  channels.closeFile(1);
  std::printf("%s\n", last.str().c_str());
  return 0;
}

// Reads the device as a page request file until its bound ends the read:
// 0 when that is error 5, as it must be.
int readToTheBound(const char* device) {
  class ExitOnFailure : public varnoke::FailureHandler {
   public:
    [[noreturn]] void handle(const varnoke::Failure& failure) override {
      std::_Exit(failure.error == varnoke::errors::kIllegalFunctionCall ? 0 : 1);
    }
    [[noreturn]] void terminate(int) override { std::_Exit(1); }
  } exitOnFailure;
  varnoke::installFailureHandler(&exitOnFailure);
  varnoke::PosixSystem system{varnoke::PosixSystem::Terminals{}};
  varnoke::FileChannels channels(system);
  channels.openForInput(device, 1);
  while (!channels.atEndOfFile(1)) channels.readLine(1);
  return 1;  // the end came before the bound
}

struct Run {
  double seconds = 0;
  long peakKilobytes = 0;
};

Run runChild(const std::vector<std::string>& arguments) {
  auto start = Clock::now();
  pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (child == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peakKilobytes = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", arguments[0].c_str());
    std::exit(1);
  }
  return run;
}

Run median(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--read") return readAllLines(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--bound") return readToTheBound(argv[2]);

  const char* base = argc > 1 ? argv[1] : std::getenv("TMPDIR");
  std::string pattern = (fs::path(base != nullptr ? base : "/tmp") / "readline-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror(pattern.c_str());
    return 1;
  }
  fs::path directory = pattern;
  std::string self = fs::read_symlink("/proc/self/exe").string();

  struct Size {
    const char* name;
    std::size_t megabytes;
  };
  const Size sizes[] = {{"LINES10.TXT", 10}, {"LINES100.TXT", 100}};
  long peak[2] = {0, 0};
  Run reader, wc, awk;
  for (int s = 0; s < 2; ++s) {
    fs::path file = directory / sizes[s].name;
    makeFile(file, sizes[s].megabytes);
    std::vector<std::string> ours = {self, "--read", directory.string(), sizes[s].name};
    runChild(ours);  // the file into the page cache
    if (s == 0) {
      peak[0] = runChild(ours).peakKilobytes;
      continue;
    }
    std::vector<Run> readerRuns, wcRuns, awkRuns;
    for (int round = 0; round < kRounds; ++round) {
      readerRuns.push_back(runChild(ours));
      wcRuns.push_back(runChild({"wc", "-l", file.string()}));
      awkRuns.push_back(runChild({"awk", "END { print }", file.string()}));
    }
    reader = median(readerRuns);
    wc = median(wcRuns);
    awk = median(awkRuns);
    peak[1] = reader.peakKilobytes;
  }
  fs::remove_all(directory);

  // The device: the reader to its bound, dd over the same bytes.
  std::vector<Run> boundRuns, ddRuns;
  const std::string blocks = std::to_string(varnoke::kMaxStreamBytes / varnoke::kBlockSize + 1);
  for (int round = 0; round < kRounds; ++round) {
    boundRuns.push_back(runChild({self, "--bound", "/dev/zero"}));
    ddRuns.push_back(runChild({"dd", "if=/dev/zero", "of=/dev/null", "status=none",
                               "bs=" + std::to_string(varnoke::kBlockSize), "count=" + blocks}));
  }
  Run bound = median(boundRuns), dd = median(ddRuns);

  using varnoke::bench::format;
  const double toWc = reader.seconds / wc.seconds;
  varnoke::bench::printRow("readLine to the end, 100 MB of short lines",
                           format("%.3f s", reader.seconds), "<= 5 x wc -l",
                           format("wc -l: %.3f s", wc.seconds) + format(" (%.1f x)", toWc) +
                               format(", awk: %.3f s", awk.seconds),
                           toWc <= 5.0);
  varnoke::bench::printRow("readLine: peak memory, 10 MB and 100 MB file",
                           format("%.1f MB", static_cast<double>(peak[1]) / 1024.0),
                           "flat", format("10 MB file: %.1f MB", static_cast<double>(peak[0]) / 1024.0),
                           peak[1] <= peak[0] + 256);
  varnoke::bench::printRow("/dev/zero as the request: to its 1 MiB bound",
                           format("%.3f s", bound.seconds), "< 0.1 s",
                           format("dd, same bytes: %.3f s", dd.seconds), bound.seconds < 0.1);
  return toWc <= 5.0 && peak[1] <= peak[0] + 256 && bound.seconds < 0.1 ? 0 : 1;
}
