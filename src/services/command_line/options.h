// The command line of the two programs: --help, --version, and varnoke's
// own options. This module only decides and words the answer; the programs'
// entry points print it and end, before the system layer is even made.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnoke {

// What a program prints and ends with instead of its run.
struct OptionAnswer {
  std::string standardOutput;
  std::string standardError;
  int exitStatus = 0;
};

// What varnoke is asked to do by its arguments.
struct VarnokeInvocation {
  // When set, the program prints it and ends instead of anything else.
  std::optional<OptionAnswer> answer;
  // --check: the set-up examined, no page made.
  bool check = false;
  // The directories of -C DIR, in order: each is entered from the one
  // before, before the run (or the check) starts.
  std::vector<std::string> directories;
};

// varnoke's arguments (argv[1..]), looked at in order until "--", which
// ends the options. "-C DIR" (or "-CDIR") and "--check" are noted;
// "--help" or "-h": the help text, 0; "--version": the version as the
// title screen shows it ("Varnoke v1.20g"), 0; any
// other argument that begins with "-", or a -C without its directory: the
// option named and a usage line on the standard error, 2. The first help,
// version or refusal decides. Arguments without "-" are ignored, as under
// DOS.
VarnokeInvocation varnokeInvocation(const std::vector<std::string_view>& arguments);

// Only the answer of varnokeInvocation.
std::optional<OptionAnswer> varnokeOptions(const std::vector<std::string_view>& arguments);

// The usage error of a -C directory that cannot be entered: its line on
// the standard error ("varnoke: -C /srv/bbs: no such directory") and 2.
OptionAnswer directoryRefusal(std::string_view directory, std::string_view cause);

// varnoke-command's arguments: only "--help" and "--version" as the first
// argument are options; everything else ("/C" and its command, a session) is
// the interpreter's own business.
std::optional<OptionAnswer> interpreterOptions(const std::vector<std::string_view>& arguments);

// Writes the answer to the standard output and error and returns the exit
// status for it; 1 when the text asked for could not be written (a closed
// or full standard output), so that a script can tell.
int printAnswer(const OptionAnswer& answer);

}  // namespace varnoke
