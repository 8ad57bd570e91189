/*
 * Turns the argument lists of the two programs into decisions: run, or print a ready-made text and
 * end with a status. For varnoke, one loop notes the check request and the directories until an
 * argument settles the answer, "--" stops it or the list runs out; varnoke-command has only its
 * first argument examined. Nothing is printed while deciding: the functions build OptionAnswer
 * values that own their text, and printAnswer alone writes them and settles the final exit status.
 * Refusals carry status 2 with their text on the standard error, while help and version carry 0
 * with theirs on the standard output.
 */
#include "services/command_line/options.h"

#include "services/text/printable.h"

#include <cstdio>

#ifndef VARNOKE_VERSION
#error "VARNOKE_VERSION is set by the build (the project's version)"
#endif

namespace varnoke {
namespace {

// Appended to each usage error below. It repeats the first line of kVarnokeHelp, so a new option
// has to be added in both, and in the test that spells the line out.
constexpr std::string_view kUsage =
    "Usage: varnoke [-C DIR] [--check] [--help] [--version] [--]\n";

// A raw string: line breaks and backslashes, such as the \n in the printf example, reach the user
// exactly as written here. The text starts right after the opening parenthesis, so that "Usage:"
// is its very first word, with no empty line before it.
constexpr std::string_view kVarnokeHelp = R"(Usage: varnoke [-C DIR] [--check] [--help] [--version] [--]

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
  -C DIR         run as if started in DIR (for cron, systemd and doors, which
                 start programs in $HOME or /); a DIR that cannot be entered
                 is a usage error
      --check    examine the set-up without paging anyone, in seconds: the
                 settings file, the page request file (read, and deletable),
                 the command lines' lengths, the interpreter, the port (one
                 name, a device this user may open for reading and writing),
                 who holds it, the lock directory, the modem (one "AT" line
                 through the interpreter, an OK heard within 3 s, the port
                 locked meanwhile) and the system log. One line per check,
                 "ok", "warn" or "FAIL" with the fix; exit 0 when a page
                 could go out, 1 otherwise. Never dials, never deletes,
                 changes nothing. Run it first on a new board:
                 varnoke -C /srv/bbs --check
  -h, --help     show this help and end
      --version  show the version and end
  --             end of the options

Exit status:
  0    the page was sent and the page request file deleted
  1    the page was not sent: the failure report on the screen and one line
       on standard error say why; the page request file is kept
  0/1  with --check: a page could go out / a check failed
  2    an option varnoke does not know, or a -C DIR it cannot enter;
       nothing was done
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

// varnoke's version as its title screen shows it.
constexpr std::string_view kVarnokeVersion = "Varnoke v" VARNOKE_VERSION "\n";
// Joined by the preprocessor's neighbouring literals, so VARNOKE_VERSION must be a quoted string;
// a bare number would not compile.
constexpr std::string_view kInterpreterVersion = "varnoke-command " VARNOKE_VERSION "\n";

}  // namespace

// Walks the arguments by index, not by iterator, because -C may use up the following one. An early
// return leaves the check and directories noted so far in the result, so a caller has to look at
// the answer first: "--check --version" gives both check and an answer.
VarnokeInvocation varnokeInvocation(const std::vector<std::string_view>& arguments) {
  VarnokeInvocation invocation;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (argument == "--") break;
    // The emptiness test must come first, since an empty view has no character 0 to read. A lone
    // "-" passes both tests and ends up refused as unknown.
    if (argument.empty() || argument[0] != '-') continue;  // as under DOS, which took none
    if (argument == "--help" || argument == "-h") {
      invocation.answer = OptionAnswer{std::string(kVarnokeHelp), {}, 0};
      return invocation;
    }
    if (argument == "--version") {
      invocation.answer = OptionAnswer{std::string(kVarnokeVersion), {}, 0};
      return invocation;
    }
    if (argument == "--check") {
      invocation.check = true;
      continue;
    }
    // Both spellings come through here: "-Cbbs" leaves "bbs" after the two characters are cut off,
    // "-C" leaves nothing and the directory is the next argument. "--check" cannot match, as its
    // second character is a dash.
    if (argument.starts_with("-C")) {
      std::string_view directory = argument.substr(2);
      if (directory.empty()) {
        // The order matters: the end of the list is ruled out before the next argument is read. An
        // empty directory is refused just like a missing one.
        if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
          invocation.answer = OptionAnswer{
              {}, "varnoke: option -C needs a directory\n" + std::string(kUsage), 2};
          return invocation;
        }
        // Stepping i over the value keeps the loop from reading it again as an option. The value
        // is taken whatever it looks like, so "-C --check" names a directory called "--check" and
        // asks for no check.
        directory = arguments[++i];
      }
      // Copied into a string, so the result does not depend on the caller's argument storage.
      // Repeated options add up in order and do not replace each other.
      invocation.directories.emplace_back(directory);
      continue;
    }
    // Refused before anything else, so that a mistyped option never makes a
    // page.
    invocation.answer = OptionAnswer{
        {}, "varnoke: unknown option '" + printableAscii(argument) + "'\n" + std::string(kUsage), 2};
    return invocation;
  }
  return invocation;
}

std::optional<OptionAnswer> varnokeOptions(const std::vector<std::string_view>& arguments) {
  return varnokeInvocation(arguments).answer;
}

// Only the directory is escaped; the cause goes out as it is given, so the caller must pass plain
// printable words without a line end.
OptionAnswer directoryRefusal(std::string_view directory, std::string_view cause) {
  return OptionAnswer{{},
                      "varnoke: -C " + printableAscii(directory) + ": " + std::string(cause) + "\n" +
                          std::string(kUsage),
                      2};
}

std::optional<OptionAnswer> interpreterOptions(const std::vector<std::string_view>& arguments) {
  // Has to precede the reads of arguments[0]. No arguments means a session, which is no option and
  // therefore no answer.
  if (arguments.empty()) return std::nullopt;
  if (arguments[0] == "--help") return OptionAnswer{std::string(kInterpreterHelp), {}, 0};
  if (arguments[0] == "--version") return OptionAnswer{std::string(kInterpreterVersion), {}, 0};
  return std::nullopt;
}

// An empty text counts as written, since zero bytes asked for and zero written are equal. The
// outcome of the write to the standard error is not looked at.
int printAnswer(const OptionAnswer& answer) {
  bool written = std::fwrite(answer.standardOutput.data(), 1, answer.standardOutput.size(),
                             stdout) == answer.standardOutput.size();
  // The flush stands on the left of && so that it runs even after a short write. It is needed
  // because fwrite may only have filled the buffer: a full disk can show up here first.
  written = std::fflush(stdout) == 0 && written;
  std::fwrite(answer.standardError.data(), 1, answer.standardError.size(), stderr);
  // A failed write only replaces status 0: help that could not be written ends with 1, while a
  // refusal keeps its 2.
  return written || answer.exitStatus != 0 ? answer.exitStatus : 1;
}

}  // namespace varnoke
