// varnoke-command: the command interpreter that carries out varnoke's lines
// ("Echo ATH >> COM2", "DEL page.txt"). See interpreter.h.
#include <string>
#include <vector>

#include "interpreter/interpreter.h"
#include "services/system/posix_system.h"

namespace {
// The standard input's handle, where a session reads its lines.
constexpr varnoke::FileHandle kStandardInput = 0;
}  // namespace

int main(int argc, char** argv) {
  varnoke::PosixSystem system;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return varnoke::interpreter::runInterpreter(system, arguments, kStandardInput);
}
