// The command line of the two programs. The DOS program took no arguments;
// on Linux both answer --help and --version the way Linux programs do, and
// varnoke refuses an option it does not know before it does anything else,
// so that a mistyped option never makes a page.
//
// This module only decides and words the answer; the programs' entry points
// print it and end, before the system layer is even made.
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

// varnoke's arguments (argv[1..]), looked at in order: the first that begins
// with "-" decides. "--help" or "-h": the help text, 0; "--version": the
// version, 0; any other: the option named and a usage line on the standard
// error, 2. No such argument: nothing (the run goes on; other arguments are
// ignored, as under DOS).
std::optional<OptionAnswer> varnokeOptions(const std::vector<std::string_view>& arguments);

// varnoke-command's arguments: only "--help" and "--version" as the first
// argument are options; everything else ("/C" and its command, a session) is
// the interpreter's own business.
std::optional<OptionAnswer> interpreterOptions(const std::vector<std::string_view>& arguments);

// Writes the answer to the standard output and error and returns the exit
// status for it; 1 when the text asked for could not be written (a closed
// or full standard output), so that a script can tell.
int printAnswer(const OptionAnswer& answer);

}  // namespace varnoke
