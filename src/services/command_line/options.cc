#include "services/command_line/options.h"

#include <cstdio>

#ifndef VARNOKE_VERSION
#error "VARNOKE_VERSION is set by the build (the project's version)"
#endif

namespace varnoke {
namespace {

constexpr std::string_view kVarnokeHelp = R"(Usage: varnoke [--help] [--version]

Pages the bulletin board's operator on a numeric pager, in one fixed run:
reads VARNOKE.CFG in the current directory, resets the Hayes modem, reads the
number to show from the page request file, dials the pager service with it,
hangs up, deletes the page request file and ends. Every modem line, such as
"Echo ATH >> COM2", is carried out by varnoke-command beside varnoke (or by
the interpreter that COMSPEC names). A key press cuts the pause in progress.

VARNOKE.CFG holds three lines (ended by CR LF, CR or LF); when it holds
several groups of three, the last one counts:
  1. the modem's port: COM1 to COM4 (/dev/ttyS0 to /dev/ttyS3), a device
     such as /dev/ttyUSB0 or /dev/serial/by-id/..., or NUL to try a run
     without a modem
  2. the page request file, whose last line is the number to show
  3. the operator's pager number, dialled as written
Example:
  printf '/dev/ttyS1\nPAGE.TXT\n555-0100\n' > VARNOKE.CFG
  echo 4357 >> PAGE.TXT
  varnoke

Options:
  -h, --help     show this help and end
      --version  show the version and end

Exit status:
  0    the page was sent and the page request file deleted
  1    the page was not sent: the failure report on the screen and one line
       on standard error say why; the page request file is kept
  2    an option varnoke does not know; nothing was done
  255  a low-level fault
  A termination signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT) ends the run by
  that signal, after the hang-up line when the modem was off hook.
Every run also leaves one line in the system log (journalctl -t varnoke).

The manual: man varnoke, man varnoke-command.
)";

constexpr std::string_view kInterpreterHelp = R"(Usage: varnoke-command /C command
       varnoke-command
       varnoke-command --help | --version

The command interpreter that varnoke runs for each of its lines, such as
"Echo ATH >> COM2" and "DEL PAGE.TXT". With /C it carries out the one command
and ends; without arguments it reads command lines from the standard input
until EXIT or the end of the input. It knows ECHO, DEL and EXIT, the
redirections >, >> and <, and nothing more: it never starts another program.

Exit status: 0 when the command did its work; otherwise the number of the
error that describes the failure (68 the device does not exist, 57 the device
refused the bytes, 24 the device did not take them in time, 53 file not
found, 75 access denied, 5 a command it does not know).

The manual: man varnoke-command.
)";

std::string versionOf(std::string_view program) {
  return std::string(program) + " " VARNOKE_VERSION "\n";
}

// The argument as it may be shown on a terminal: bytes that could act as
// control codes are written as \xHH.
std::string printable(std::string_view argument) {
  std::string shown;
  for (unsigned char byte : argument) {
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

}  // namespace

std::optional<OptionAnswer> varnokeOptions(const std::vector<std::string_view>& arguments) {
  for (std::string_view argument : arguments) {
    if (argument.empty() || argument[0] != '-') continue;
    if (argument == "--help" || argument == "-h") {
      return OptionAnswer{std::string(kVarnokeHelp), {}, 0};
    }
    if (argument == "--version") return OptionAnswer{versionOf("varnoke"), {}, 0};
    return OptionAnswer{{},
                        "varnoke: unknown option '" + printable(argument) +
                            "'\nUsage: varnoke [--help] [--version]\n",
                        2};
  }
  return std::nullopt;
}

std::optional<OptionAnswer> interpreterOptions(const std::vector<std::string_view>& arguments) {
  if (arguments.empty()) return std::nullopt;
  if (arguments[0] == "--help") return OptionAnswer{std::string(kInterpreterHelp), {}, 0};
  if (arguments[0] == "--version") return OptionAnswer{versionOf("varnoke-command"), {}, 0};
  return std::nullopt;
}

int printAnswer(const OptionAnswer& answer) {
  bool written = std::fwrite(answer.standardOutput.data(), 1, answer.standardOutput.size(),
                             stdout) == answer.standardOutput.size();
  written = std::fflush(stdout) == 0 && written;
  std::fwrite(answer.standardError.data(), 1, answer.standardError.size(), stderr);
  return written || answer.exitStatus != 0 ? answer.exitStatus : 1;
}

}  // namespace varnoke
