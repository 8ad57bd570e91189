// Whole-run benchmark: runs varnoke through one complete page under a
// pseudo-terminal, with every pause cut short by a key, against a
// pseudo-terminal standing in for the modem's port. It reports varnoke's
// own CPU time (user + system, without the command interpreter runs) and
// its peak resident memory, median of several runs, beside a peer taken in
// turn with it: a shell that hands the same five command lines to the same
// interpreter. The modem answers "OK" to every line. Target: at most 1.5 x
// the shell's CPU time, peak memory under 4 MB.
//
// Where the time goes (perf record -g -e cpu-clock at 25 kHz over 21 runs
// of a build with frame pointers; the vforked children and perf's own cost
// in each fork left out; milliseconds of a 4.16 ms run):
//   1.08  starting and ending the program: exec, the dynamic loader's
//         relocations and their page faults, static set-up, exit_mmap;
//   0.87  the five launches: vfork 0.30, reaping 0.14, and 0.43 for the
//         pipe, the SIGCHLD handler, the poll and the terminal handed over;
//   0.61  drawing: 0.43 the writes into the pseudo-terminal (about 45 of
//         them, 4 us each for a row, 14 us for a whole screen of 2.3 KB),
//         0.17 finding what changed;
//   0.25  the fault reports prepared after each change of the screen;
//   0.24  the ten pauses; 0.27 the port's lock and release; 0.09 the
//         system's set-up; 0.08 the deletion's checks; 0.11 the two files;
//   0.5   the rest, spread thin over the run's steps (no item over 0.05).
// Two experiments in one bench run, on builds that each leave one thing out:
// without the whole-screen redraw after the commands 4.17-4.74 ms, without
// the fault reports 4.05-4.62 ms, against 4.19-4.38 ms with both: neither
// moves the figure beyond the noise. A build that leaves out all the
// display's guarantees at once (no redraw after a command, no fault
// reports, the screen drawn only before a wait) measured 3.33-3.89 ms,
// 1.92-2.23 x the shell, against 4.07-4.73 ms (2.37-2.77 x) for the real one
// in the same runs. What is left is the kernel's price of
// what the run is made of (an exec of a program linked to the C library,
// some 440 system calls on a pseudo-terminal, a lock file, two text files,
// ten timed waits) where the shell's run is five forks; on this virtual
// machine a bare system call costs 0.66 us.
// What was cut to get here: commands started by vfork in place of fork
// (no page tables copied, no copy-on-write faults after it), the display
// written in one system call per drawing, unchanged rows passed over with
// one comparison (a mask per row), the fault reports prepared again only
// when the screen or the cursor changed, the program's directory learnt
// once, a text file's 64 KiB block left uncleared, the pause's key told by
// its wake-up.
//
//   whole_run_bench [runs]      (run from the build directory; default 11)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_table.h"

namespace {

struct Sample {
  double cpuMillis = 0;
  long peakKilobytes = 0;
  bool completed = false;
};

std::string directoryOf(const std::string& path) {
  return path.substr(0, path.find_last_of('/'));
}

long peakResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The process's own CPU time (user + system, not its children's), read
// while it is a zombie: from schedstat in nanoseconds where the kernel has
// it, otherwise from stat in clock ticks.
double ownCpuMillis(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  double nanos = 0;
  if (schedstat >> nanos && nanos > 0) return nanos / 1e6;
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) { stime = std::atol(field.c_str()); break; }
  }
  return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void rawMode(int fd) {
  termios mode{};
  tcgetattr(fd, &mode);
  cfmakeraw(&mode);
  tcsetattr(fd, TCSANOW, &mode);
}

// Reads what is there; the number of line ends (CR) in it.
int drain(int fd) {
  char buffer[4096];
  int lines = 0;
  for (ssize_t count; (count = read(fd, buffer, sizeof buffer)) > 0;) {
    lines += static_cast<int>(std::count(buffer, buffer + count, '\r'));
  }
  return lines;
}

Sample runOnce(const std::string& program) {
  char scratch[] = "/tmp/varnoke-bench-XXXXXX";
  std::string dir = mkdtemp(scratch);
  int modemMaster, modemSlave;
  char modemName[256];
  openpty(&modemMaster, &modemSlave, modemName, nullptr, nullptr);
  rawMode(modemSlave);
  fcntl(modemMaster, F_SETFL, O_NONBLOCK);
  std::ofstream(dir + "/VARNOKE.CFG") << modemName << "\r\nPAGE.TXT\r\n555\r\n";
  std::ofstream(dir + "/PAGE.TXT") << "42\r\n";

  int master, terminal;
  winsize size{25, 80, 0, 0};
  openpty(&master, &terminal, nullptr, nullptr, &size);
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    if (login_tty(terminal) != 0) _exit(127);
    if (chdir(dir.c_str()) != 0) _exit(127);
    unsetenv("COMSPEC");
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  fcntl(master, F_SETFL, O_NONBLOCK);
  Sample sample;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) kill(pid, SIGKILL);
    sample.peakKilobytes = std::max(sample.peakKilobytes, peakResidentKilobytes(pid));
    termios mode{};
    // A key only while the run has the terminal in its raw mode, that is
    // while it pauses, never while a command has it.
    if (tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ICANON) == 0) {
      if (write(master, " ", 1) != 1) break;
    }
    pollfd watch{master, POLLIN, 0};
    poll(&watch, 1, 20);
    drain(master);
    // The modem answers each line, as a real one does, for the run's
    // watch of the port to hear.
    for (int lines = drain(modemMaster); lines > 0; --lines) {
      if (write(modemMaster, "OK\r\n", 4) != 4) break;
    }
  }
  sample.cpuMillis = ownCpuMillis(pid);
  int status = 0;
  waitpid(pid, &status, 0);
  sample.completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  close(master);
  close(terminal);
  close(modemMaster);
  close(modemSlave);
  std::filesystem::remove_all(dir);
  return sample;
}

// The peer: /bin/sh hands the run's five command lines to the same
// interpreter, with no console and no pauses.
double peerCpuMillis(const std::string& interpreter) {
  std::string script;
  for (const char* line : {"Echo ATH >> NUL", "Echo ATH1 >> NUL",
                           "Echo ATDT 555,,,42*116*588 >> NUL", "Echo ATH >> NUL", "DEL NUL"}) {
    script += "'" + interpreter + "' /C '" + line + "' >/dev/null; ";
  }
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  double millis = ownCpuMillis(pid);
  waitpid(pid, nullptr, 0);
  return millis;
}

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 11;
  // varnoke lands at the top of the build tree, one level above this program.
  std::string program =
      std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "varnoke";
  std::vector<double> cpu, peer;
  std::vector<long> memory;
  for (int i = 0; i < runs; ++i) {
    Sample sample = runOnce(program);
    if (!sample.completed) {
      std::fprintf(stderr, "whole_run_bench: run %d did not complete\n", i + 1);
      return 1;
    }
    cpu.push_back(sample.cpuMillis);
    memory.push_back(sample.peakKilobytes);
    peer.push_back(peerCpuMillis(directoryOf(program) + "/varnoke-command"));
  }
  using varnoke::bench::format;
  const double ratio = median(cpu) / median(peer);
  varnoke::bench::printRow("whole run, pauses cut: CPU time of varnoke",
                           format("%.2f ms", median(cpu)), "<= 1.5 x sh",
                           format("sh, same 5 lines: %.2f ms", median(peer)) +
                               format(" (%.2f x)", ratio),
                           ratio <= 1.5);
  varnoke::bench::printRow("whole run, pauses cut: peak memory of varnoke",
                           format("%.2f MB", static_cast<double>(median(memory)) / 1024.0),
                           "< 4 MB", "-", median(memory) < 4096);
  return ratio <= 1.5 && median(memory) < 4096 ? 0 : 1;
}
