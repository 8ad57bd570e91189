/*
 * Carries out one command line: runLine has it parsed, then hands the commands in turn to a
 * CommandRun, which does the work of ECHO, DEL or EXIT. Names are first resolved to a target, and
 * the kind of target decides whether bytes are written, a file is removed or a message is given.
 * The session outlives the line and carries the echo state, the exit status and the flag that ends
 * everything. When it also holds a hand-over, output may reach only the node recorded there and
 * DEL may remove only the recorded file.
 */
#include "interpreter/commands.h"

#include <string>

#include "interpreter/line_parser.h"
#include "interpreter/device_output.h"
#include "services/exit_status/exit_status.h"
#include "services/names/name_target.h"

namespace varnoke::interpreter {

using exit_status::deviceFailure;
using exit_status::exitStatus;
using exit_status::CommandFailure;

namespace {

constexpr std::string_view kLineEnd = "\r\n";

namespace messages {
// Each message with the kind of failure it tells of, for the exit status.
struct Message {
  // Text and kind travel together, so what the user reads and the exit status the caller sees
  // cannot disagree.
  std::string_view text;
  CommandFailure failure;
};
constexpr Message kBadCommand{"Bad command or file name", CommandFailure::kBadCommand};
constexpr Message kFileNotFound{"File not found", CommandFailure::kFileNotFound};
// These have no kind of their own; the closest stands for them: a missing
// directory is a file that is not found, a drive that does not exist a
// missing device, a file that cannot be made a refusal.
constexpr Message kPathNotFound{"Path not found", CommandFailure::kFileNotFound};
constexpr Message kInvalidDrive{"Invalid drive specification", CommandFailure::kDeviceMissing};
constexpr Message kAccessDenied{"Access denied", CommandFailure::kAccessDenied};
constexpr Message kFileCreationError{"File creation error", CommandFailure::kAccessDenied};
constexpr Message kParameterMissing{"Required parameter missing", CommandFailure::kBadCommand};
constexpr Message kTooManyParameters{"Too many parameters", CommandFailure::kBadCommand};
// The drive letter is fixed text; it does not follow the path that was being written.
constexpr Message kDiskWriteFault{"Write fault error writing drive C", CommandFailure::kDeviceFailed};
// Followed by the device's name; its kind is the device's own failure.
constexpr std::string_view kDeviceWriteFault = "Write fault error writing device ";
}  // namespace messages

// Lives for a single line. It keeps the session by reference, so the session must outlive it, and
// a change made by one command is seen by the next command and by later lines.
class CommandRun {
 public:
  CommandRun(InterpreterRoles system, Session& session) : system_(system), session_(session) {}

  void run(const Command& command, bool piped) {
    if (command.verb == Verb::kNone) return;
    // Checked before the verb, so a missing input file wins over everything else: an unknown
    // command reports "File not found", and EXIT does not end the session. The input is only
    // looked for; its contents are not read here.
    if (command.input && !inputExists(*command.input)) return fail(messages::kFileNotFound);
    switch (command.verb) {
      case Verb::kNone:
        return;
      case Verb::kEcho:
        return echo(command, piped);
      case Verb::kDelete:
        return remove(command);
      case Verb::kExit:
        // The status is left as it was, so an earlier failure still shows after EXIT.
        session_.ended = true;
        return;
      case Verb::kUnknown:
        return fail(messages::kBadCommand);
    }
  }

 private:
  void fail(const messages::Message& message) { fail(message.text, message.failure); }

  // The message goes to standard output even when the command's own output is redirected or piped.
  // The session goes on, and a later success does not clear the status; only a later failure
  // replaces it.
  void fail(std::string_view text, CommandFailure failure) {
    system_.terminal.writeStandardOutput(std::string(text) + std::string(kLineEnd));
    session_.status = exitStatus(failure);
  }

  bool inputExists(std::string_view name) {
    Target target = findTarget(system_.files, name);
    switch (target.kind) {
      case TargetKind::kNull:
      case TargetKind::kConsole:
      case TargetKind::kFile:
        return true;
      case TargetKind::kDevice:
        // A device name resolves to its path whether or not the node exists, so the node is looked
        // up as well.
        return system_.files.entryKind(target.hostPath) != EntryKind::kMissing;
      default:
        return false;
    }
  }

  void echo(const Command& command, bool piped) {
    EchoArguments arguments = parseEchoArguments(command.rest);
    std::string line;
    switch (arguments.kind) {
      case EchoArguments::Kind::kTurnOn:
        // Returns before the redirection is looked at: ECHO ON or ECHO OFF followed by "> X"
        // changes the state and neither creates nor empties X.
        session_.echoOn = true;
        return;
      case EchoArguments::Kind::kTurnOff:
        session_.echoOn = false;
        return;
      case EchoArguments::Kind::kShowState:
        line = session_.echoOn ? "ECHO is on" : "ECHO is off";
        break;
      case EchoArguments::Kind::kWords:
        line = std::move(arguments.words);
        break;
    }
    // Added for every destination, so a redirected ECHO AT puts "AT\r\n" on the port.
    line += kLineEnd;
    // A redirection comes before the pipe: with both, the text goes to the named target.
    if (command.output) return writeTo(*command.output, line);
    // Piped text is dropped, because no command here reads what a pipe would bring it.
    if (!piped) system_.terminal.writeStandardOutput(line);
  }

  void writeTo(const OutputRedirection& output, std::string_view bytes) {
    Target target = findTarget(system_.files, output.name);
    // Must come before the switch. With a port handed over, even NUL or a plain file name has to
    // pass the comparison with that port and must not be served as usual.
    if (session_.handOver.port) return writeToPort(target, output.name, bytes);
    switch (target.kind) {
      case TargetKind::kNull:
        return;
      case TargetKind::kConsole:
        system_.terminal.writeStandardOutput(bytes);
        return;
      case TargetKind::kDevice:
        return writeToDeviceAt(target.hostPath, target.deviceName, bytes, std::nullopt);
      case TargetKind::kFile:
      case TargetKind::kNewFile:
        return writeToFile(target, output.append, bytes);
      case TargetKind::kDirectory:
      case TargetKind::kOther:
        return fail(messages::kAccessDenied);
      case TargetKind::kBadName:
        return fail(messages::kFileCreationError);
      case TargetKind::kPathNotFound:
        return fail(messages::kPathNotFound);
      case TargetKind::kBadDrive:
        return fail(messages::kInvalidDrive);
    }
  }

  // Unlike a failed file write, a failure here also ends the session, so nothing after it runs; a
  // DEL that follows a failed line to the modem leaves its file in place. An empty path counts as
  // a replaced node and nothing is opened.
  void writeToDeviceAt(const std::string& hostPath, const std::string& name,
                       std::string_view bytes, std::optional<NodeIdentity> node) {
    HostError error = hostPath.empty() ? HostError::kReplaced
                                       : writeToDevice({system_.files, system_.devices,
                                                        system_.processes},
                                                       hostPath, bytes, node);
    if (error == HostError::kNone) return;
    fail(std::string(messages::kDeviceWriteFault) + name, deviceFailure(error));
    session_.ended = true;
  }

  // Every redirection goes to the port's node or nowhere: a name that
  // leads to no host entry (NUL, CON, a bad name) is not the port either.
  void writeToPort(const Target& target, const std::string& written, std::string_view bytes) {
    // A target that is no device has no device name, so the message falls back on the name as it
    // was typed.
    const std::string& name = target.deviceName.empty() ? written : target.deviceName;
    writeToDeviceAt(target.hostPath, name, bytes, session_.handOver.port);
  }

  void writeToFile(const Target& target, bool append, std::string_view bytes) {
    OpenOutcome opened = system_.files.openForWriting(
        target.hostPath, append ? WriteMode::kAppend : WriteMode::kTruncate);
    switch (opened.error) {
      case HostError::kNone:
        break;
      case HostError::kPathNotFound:
        return fail(messages::kPathNotFound);
      case HostError::kAccessDenied:
      case HostError::kIsDirectory:
      case HostError::kLocked:
        // The same refusal reads differently by target: a file that was already there gives
        // "Access denied", one that was to be made gives "File creation error".
        if (target.kind == TargetKind::kFile) return fail(messages::kAccessDenied);
        return fail(messages::kFileCreationError);
      default:
        return fail(messages::kFileCreationError);
    }
    HostError written = system_.files.write(opened.handle, bytes, kDeviceWriteTimeout);
    // Closed even after a failed write, so the handle is not left open. Its result counts too, as
    // a write error may only show at the close; either one gives the same single message.
    HostError closed = system_.files.close(opened.handle);
    if (written != HostError::kNone || closed != HostError::kNone) {
      fail(messages::kDiskWriteFault);
    }
  }

  void remove(const Command& command) {
    std::vector<std::string> parameters = splitParameters(command.rest);
    if (parameters.empty()) return fail(messages::kParameterMissing);
    if (parameters.size() > 1) return fail(messages::kTooManyParameters);
    Target target = findTarget(system_.files, parameters[0]);
    switch (target.kind) {
      case TargetKind::kFile:
        break;
      case TargetKind::kDevice:
        // A device is never deleted. The lookup only decides between "File not found" for an
        // absent node and "Access denied" for one that is there.
        if (system_.files.entryKind(target.hostPath) == EntryKind::kMissing) {
          return fail(messages::kFileNotFound);
        }
        return fail(messages::kAccessDenied);
      case TargetKind::kNull:
      case TargetKind::kConsole:
      case TargetKind::kDirectory:
      case TargetKind::kOther:
        return fail(messages::kAccessDenied);
      // A name that could become a new file is, for DEL, a file that does not exist.
      case TargetKind::kNewFile:
      case TargetKind::kBadName:
        return fail(messages::kFileNotFound);
      case TargetKind::kPathNotFound:
        return fail(messages::kPathNotFound);
      case TargetKind::kBadDrive:
        return fail(messages::kInvalidDrive);
    }
    // Without a recorded request, DEL removes whatever file it is given.
    if (session_.handOver.request &&
        system_.files.identityAt(target.hostPath) != session_.handOver.request) {
      // Not the file that was read: a line added since, or another file.
      return fail(messages::kAccessDenied);
    }
    // The name led to a file a moment ago, but it can disappear before the removal, so "not found"
    // still has to be handled here.
    switch (system_.files.removeFile(target.hostPath)) {
      case HostError::kNone:
        return;
      case HostError::kNotFound:
        return fail(messages::kFileNotFound);
      case HostError::kPathNotFound:
        return fail(messages::kPathNotFound);
      default:
        return fail(messages::kAccessDenied);
    }
  }

  InterpreterRoles system_;
  Session& session_;
};

}  // namespace

// The whole line is parsed before any of it runs. A command counts as piped when another follows:
// in "ECHO Y | DEL X" the first has 1 < 2 and is piped, the second 2 < 2 and is not. The ended
// flag is tested before each command, so a session that has already ended runs nothing.
void runLine(InterpreterRoles system, Session& session, std::string_view line) {
  std::vector<Command> commands = parseLine(line);
  CommandRun run(system, session);
  for (std::size_t i = 0; i < commands.size() && !session.ended; ++i) {
    run.run(commands[i], i + 1 < commands.size());
  }
}

}  // namespace varnoke::interpreter
