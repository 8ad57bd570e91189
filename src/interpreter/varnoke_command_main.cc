// varnoke-command: the command interpreter that carries out varnoke's lines
// ("Echo ATH >> COM2", "DEL page.txt"). See interpreter.h.
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/interpreter.h"
#include "services/command_line/options.h"
#include "services/system/posix_system.h"

namespace {
// The standard input's handle, where a session reads its lines.
constexpr varnoke::FileHandle kStandardInput = 0;
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> options(argv + 1, argv + argc);
  if (auto answer = varnoke::interpreterOptions(options)) return varnoke::printAnswer(*answer);
  varnoke::PosixSystem system;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return varnoke::interpreter::runInterpreter(system, arguments, kStandardInput);
}
