#include "interpreter/interpreter.h"

#include <chrono>
#include <string_view>

#include "interpreter/commands.h"
#include "services/exit_status/exit_status.h"

namespace varnoke::interpreter {

using exit_status::deviceFailure;
using exit_status::exitStatus;
using exit_status::CommandFailure;

namespace {

// A session waits for its next line as long as the user takes; each read is
// bounded and simply tried again.
constexpr std::chrono::milliseconds kLineWait{60'000};

bool isCommandSwitch(std::string_view argument) {
  return argument.size() == 2 && argument[0] == '/' && (argument[1] == 'C' || argument[1] == 'c');
}

class LineReader {
 public:
  LineReader(FileSystem& files, FileHandle input) : files_(files), input_(input) {}

  // The next line without its line end; false at the end of the input.
  // `tooLong` is set for a line past kMaxSessionLine, whose bytes are
  // dropped.
  bool next(std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    bool any = false;
    while (true) {
      if (position_ == buffered_ && !fill()) break;
      any = true;
      char c = buffer_[position_++];
      if (c == '\n') break;
      // One byte past the limit is kept, so a CR there can still go.
      if (line.size() <= kMaxSessionLine) {
        line += c;
      } else {
        tooLong = true;
      }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxSessionLine) tooLong = true;
    return any;
  }

 private:
  bool fill() {
    while (true) {
      ReadOutcome read = files_.read(input_, buffer_, sizeof buffer_, kLineWait);
      if (read.error == HostError::kTimedOut) continue;
      if (read.error != HostError::kNone || read.count == 0) return false;
      buffered_ = read.count;
      position_ = 0;
      return true;
    }
  }

  FileSystem& files_;
  FileHandle input_;
  char buffer_[512];
  std::size_t buffered_ = 0;
  std::size_t position_ = 0;
};

void runSession(InterpreterRoles system, Session& session, FileHandle input) {
  LineReader reader(system.files, input);
  std::string line;
  bool tooLong = false;
  while (!session.ended) {
    if (session.echoOn && system.terminal.standardInputIsConsole()) {
      system.terminal.writeStandardOutput("C>");
    }
    if (!reader.next(line, tooLong)) return;
    if (tooLong) {
      system.terminal.writeStandardOutput("Bad command or file name\r\n");
      session.status = exitStatus(CommandFailure::kBadCommand);
      continue;
    }
    runLine(system, session, line);
  }
}

}  // namespace

int runInterpreter(InterpreterRoles system, const std::vector<std::string>& arguments,
                   FileHandle input) {
  Session session;
  session.handOver = handOverFrom(system.processes.environment());
  if (arguments.empty()) {
    runSession(system, session, input);
  } else if (isCommandSwitch(arguments[0])) {
    std::string text;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      if (i > 1) text += ' ';
      text += arguments[i];
    }
    runLine(system, session, text);
  } else {
    system.terminal.writeStandardOutput("Parameter format not correct - " + arguments[0] +
                                        "\r\n");
    return exitStatus(CommandFailure::kBadCommand);
  }
  return session.status;
}

}  // namespace varnoke::interpreter
