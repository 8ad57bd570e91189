/*
 * Runs command lines and sessions through runInterpreter on a FakeSystem and compares what is left
 * afterwards: the exit status, the standard output and the contents of files and devices. Tables
 * of LineCase go through expectLines, which builds a fresh board, applies the case's setUp and
 * carries out the line with runOne. Device faults, argument forms and sessions have loops of their
 * own, as they need a clock, raw arguments or an input to read. Cases share no state, so their
 * order in a table does not matter.
 */
#include "interpreter/interpreter.h"

#include <chrono>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/device_output.h"
#include "services/hand_over/hand_over.h"
#include "services/system/fake_system.h"

namespace varnoke::interpreter {
namespace {


// Files every case starts with, in the working directory /board.
void addBoard(FakeSystem& system) {
  // Relative names in the cases start from here: "page.txt" means /board/page.txt, and
  // "..\dev\ttyUSB0" climbs out to /dev/ttyUSB0.
  system.setCurrentDirectory("/board");
  // The old line tells appending from replacing: ">> log.txt" must leave "one" and "two", ">
  // log.txt" only "two".
  system.addFile("/board/log.txt", "one\r\n");
  system.addFile("/board/page.txt", "42\r\n");
  // The 8.3 form of "pagerequest": its first eight letters, a dot and the remaining three. Cases
  // that write or delete by the long name must end up at this file and must not make a second one.
  system.addFile("/board/PAGEREQU.EST", "7\r\n");
  system.addDirectory("/board/files");
  // The node behind COM2. It starts empty, so a case expects "" where the device got nothing,
  // whereas nullopt means that nothing exists at the path.
  system.addDevice("/dev/ttyS1");
}

// Passes the whole line as the single argument after "/C", so blanks inside it reach the parser
// unchanged. The handle -1 is never read, since only a run without arguments reads its input.
int runOne(FakeSystem& system, std::string_view line) {
  return runInterpreter(system, {"/C", std::string(line)}, -1);
}

using Contents = std::optional<std::string>;

// One line and everything it may be seen to do. The output is compared as a whole, so an empty
// string also asserts that no message was shown.
struct LineCase {
  const char* name;
  std::string_view line;
  // Applied after the board is filled, so it can make a board file read-only, set an error on the
  // port or add links to it.
  std::function<void(FakeSystem&)> setUp;
  std::string_view output;  // what reaches the standard output
  int status;
  // Only the paths listed here are compared. A case that must not make a file therefore has to
  // name that path with nullopt, as the one for LOG.TXT does.
  std::vector<std::pair<std::string, Contents>> files;  // nullopt: not there
};

// For cases that need nothing beyond the board; setUp is called without a test for an empty
// function, so each case must supply one.
void none(FakeSystem&) {}

// Each line carried out on a fresh board: its status, what it said, the
// files as they are after it; no directory or device ever goes.
template <std::size_t N>
void expectLines(const LineCase (&cases)[N]) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new system for each case: a file deleted or a write error set by one case cannot reach the
    // next.
    FakeSystem system;
    addBoard(system);
    c.setUp(system);
    EXPECT_EQ(runOne(system, c.line), c.status);
    EXPECT_EQ(system.standardOutputBytes(), c.output);
    for (const auto& [path, contents] : c.files) {
      // Both sides are optional, so a missing file and an empty one compare as different.
      EXPECT_EQ(system.fileContents(path), contents) << path;
    }
    EXPECT_TRUE(system.exists("/board/files")) << "a directory went";
    EXPECT_TRUE(system.exists("/dev/ttyS1")) << "a device went";
    // Holds for failing lines too: a command that gives up after opening its target or its "<"
    // file must still have closed it.
    EXPECT_EQ(system.openHandleCount(), 0);
  }
}

// The failure cases check the files as well as the message, because a refused command must leave
// its target alone: "echo x < gone.txt >> log.txt" stops at the missing input and log.txt keeps
// its one line.
TEST(Interpreter, CommandsAgainstTheFileTree) {
  const LineCase cases[] = {
      // ECHO and its targets. The blank before ">>" stays in the words.
      {"echo to a new file", "echo hello > new.txt", none, "", 0,
       {{"/board/new.txt", "hello\r\n"}}},
      {"appended to a file", "Echo two >> log.txt", none, "", 0,
       {{"/board/log.txt", "one\r\ntwo\r\n"}}},
      {"replaced with >", "echo two>log.txt", none, "", 0, {{"/board/log.txt", "two\r\n"}}},
      {"upper-case name finds the lower-case file", "echo two >> LOG.TXT", none, "", 0,
       {{"/board/log.txt", "one\r\ntwo\r\n"}, {"/board/LOG.TXT", std::nullopt}}},
      {"long name finds its 8.3 form", "echo 8 >> pagerequest", none, "", 0,
       {{"/board/PAGEREQU.EST", "7\r\n8\r\n"}, {"/board/pagerequest", std::nullopt}}},
      {"a new file keeps the name as written", "echo x >> NewFile.Txt", none, "", 0,
       {{"/board/NewFile.Txt", "x\r\n"}, {"/board/NEWFILE.TXT", std::nullopt}}},
      {"new file in a directory found by its DOS form", "echo x >> FILES\\Note.txt", none, "",
       0, {{"/board/files/Note.txt", "x\r\n"}}},
      {"to NUL", "ECHO ATH >> NUL", none, "", 0, {}},
      {"to nul: in a directory", "echo x > c:\\tmp\\nul.txt", none, "", 0,
       {{"/tmp/nul.txt", std::nullopt}}},
      {"to CON", "echo x > con", none, "x\r\n", 0, {}},
      {"to the standard output", "eCHo   spaced  words ", none, "spaced  words \r\n", 0, {}},
      {"alone", "ECHO", none, "ECHO is on\r\n", 0, {}},
      {"empty line with a dot", "echo.", none, "\r\n", 0, {}},
      {"the modem's line", "Echo ATDT 555,,,42*116*588 >> COM2", none, "", 0,
       {{"/dev/ttyS1", "ATDT 555,,,42*116*588\r\n"}}},
      {"device name with a colon, any case", "echo ATH >> com2:", none, "", 0,
       {{"/dev/ttyS1", "ATH\r\n"}}},
      {"a host path to a device", "echo ATH >> /dev/serial/by-id/usb-modem",
       [](FakeSystem& s) { s.addDevice("/dev/serial/by-id/usb-modem"); }, "", 0,
       {{"/dev/serial/by-id/usb-modem", "ATH\r\n"}}},
      {"input redirection accepted", "echo x < page.txt", none, "x\r\n", 0, {}},
      {"before | the output goes nowhere", "echo a | del page.txt", none, "", 0,
       {{"/board/page.txt", std::nullopt}}},
      // ECHO's failures.
      {"missing input", "echo x < gone.txt >> log.txt", none, "File not found\r\n", 53,
       {{"/board/log.txt", "one\r\n"}}},
      {"missing directory", "echo x >> nodir\\new.txt", none, "Path not found\r\n", 53,
       {{"/board/nodir/new.txt", std::nullopt}}},
      {"other drive", "echo x >> D:\\LOG.TXT", none, "Invalid drive specification\r\n", 68, {}},
      {"a directory", "echo x >> files", none, "Access denied\r\n", 75, {}},
      {"read-only file", "echo x >> log.txt",
       [](FakeSystem& s) { s.setReadOnly("/board/log.txt"); }, "Access denied\r\n", 75,
       {{"/board/log.txt", "one\r\n"}}},
      {"no name after >>", "Echo ATH >> ", none, "File creation error\r\n", 75, {}},
      {"cannot be created", "echo x >> new.txt",
       [](FakeSystem& s) { s.setOpenError("/board/new.txt", HostError::kAccessDenied); },
       "File creation error\r\n", 75, {{"/board/new.txt", std::nullopt}}},
      {"the disk does not take the bytes", "echo x >> log.txt",
       [](FakeSystem& s) { s.setWriteError("/board/log.txt", HostError::kIoError); },
       "Write fault error writing drive C\r\n", 57, {}},
      {"a gone device is never made a file", "echo ATH >> /dev/ttyUSB0", none,
       "Write fault error writing device /dev/ttyUSB0\r\n", 68, {{"/dev/ttyUSB0", std::nullopt}}},
      {"a gone device reached by \"..\" is never made a file", "echo ATH >> ..\\dev\\ttyUSB0",
       none, "Write fault error writing device ..\\dev\\ttyUSB0\r\n", 68,
       {{"/dev/ttyUSB0", std::nullopt}}},
      // DEL.
      {"delete", "DEL page.txt", none, "", 0, {{"/board/page.txt", std::nullopt}}},
      {"delete by the upper-case name", "erase PAGE.TXT", none, "", 0,
       {{"/board/page.txt", std::nullopt}}},
      {"delete by the long name", "del pagerequest", none, "", 0,
       {{"/board/PAGEREQU.EST", std::nullopt}}},
      {"delete a missing file", "DEL gone.txt", none, "File not found\r\n", 53, {}},
      {"delete in a missing directory", "DEL nodir\\gone.txt", none, "Path not found\r\n", 53,
       {}},
      {"delete a wildcard", "DEL *.*", none, "File not found\r\n", 53,
       {{"/board/page.txt", "42\r\n"}, {"/board/log.txt", "one\r\n"}}},
      {"delete a directory", "DEL files", none, "Access denied\r\n", 75, {}},
      {"delete NUL", "DEL NUL", none, "Access denied\r\n", 75, {}},
      {"delete a serial port", "DEL COM2", none, "Access denied\r\n", 75,
       {{"/dev/ttyS1", ""}}},
      {"delete refused", "DEL page.txt",
       [](FakeSystem& s) { s.setRemoveError("/board/page.txt", HostError::kAccessDenied); },
       "Access denied\r\n", 75, {{"/board/page.txt", "42\r\n"}}},
      {"delete without a name", "DEL", none, "Required parameter missing\r\n", 5, {}},
      {"delete two names", "DEL page.txt log.txt", none, "Too many parameters\r\n", 5,
       {{"/board/page.txt", "42\r\n"}, {"/board/log.txt", "one\r\n"}}},
      // Everything else.
      {"unknown command", "format c: > log.txt", none, "Bad command or file name\r\n", 5,
       {{"/board/log.txt", "one\r\n"}}},
      // With several failures on the line the last one counts; a success
      // after a failure does not clear it.
      {"the last failure counts", "del gone.txt | frob | echo x > con", none,
       "File not found\r\nBad command or file name\r\nx\r\n", 5, {}},
      {"the last failure counts, other order", "frob | del gone.txt", none,
       "Bad command or file name\r\nFile not found\r\n", 53, {}},
      {"empty line", "", none, "", 0, {}},
      {"exit", "exit", none, "", 0, {}},
  };
  expectLines(cases);
}

TEST(Interpreter, SerialPortIsPreparedAndDrained) {
  FakeSystem system;
  addBoard(system);
  EXPECT_EQ(runOne(system, "Echo ATH1 >> COM2"), 0);
  EXPECT_EQ(system.fileContents("/dev/ttyS1"), "ATH1\r\n");
  // The run has closed the port by now; the fake still tells what was done to it. The two checks
  // cover the steps around the write: preparing the line before it and draining the output after
  // it.
  EXPECT_TRUE(system.serialLinePrepared("/dev/ttyS1"));
  EXPECT_TRUE(system.outputDrained("/dev/ttyS1"));
}

// Each fault shows the same message whatever its cause, so the status is what tells them apart: 24
// for a timeout, 57 for an I/O error, 68 for a device that is gone, 75 for a refused open.
TEST(Interpreter, DeviceWriteFaultsEndTheInterpreterWithinItsBound) {
  const struct {
    const char* name;
    std::string_view line;
    std::function<void(FakeSystem&)> setUp;
    // A DOS device is named in its plain form, so "com2:" is reported as COM2, while a path or a
    // link is reported as it was typed.
    std::string_view message;
    int status;
  } cases[] = {
      {"port that does not take the bytes", "Echo ATH >> COM2",
       [](FakeSystem& s) { s.setWriteError("/dev/ttyS1", HostError::kTimedOut); },
       "Write fault error writing device COM2\r\n", 24},
      // Taken, but never sent: flow control held by a modem that is off.
      {"port whose output never drains", "Echo ATH >> COM2",
       [](FakeSystem& s) { s.holdOutput("/dev/ttyS1"); },
       "Write fault error writing device COM2\r\n", 24},
      {"port that fails the write", "Echo ATH >> COM2",
       [](FakeSystem& s) { s.setWriteError("/dev/ttyS1", HostError::kIoError); },
       "Write fault error writing device COM2\r\n", 57},
      {"port that cannot be opened", "Echo ATH >> com2:",
       [](FakeSystem& s) { s.setOpenError("/dev/ttyS1", HostError::kIoError); },
       "Write fault error writing device COM2\r\n", 57},
      {"port that refuses the open", "Echo ATH >> COM2",
       [](FakeSystem& s) { s.setOpenError("/dev/ttyS1", HostError::kAccessDenied); },
       "Write fault error writing device COM2\r\n", 75},
      {"port node without its device", "Echo ATH >> COM2",
       [](FakeSystem& s) { s.setOpenError("/dev/ttyS1", HostError::kNoDevice); },
       "Write fault error writing device COM2\r\n", 68},
      {"port that is not there", "Echo ATH >> COM4", none,
       "Write fault error writing device COM4\r\n", 68},
      {"a pseudo-terminal that has gone", "Echo ATH >> /dev/pts/9",
       [](FakeSystem& s) { s.addDirectory("/dev/pts"); },
       "Write fault error writing device /dev/pts/9\r\n", 68},
      {"an adapter that has gone with its directory", "Echo ATH >> /dev/serial/by-id/usb-x",
       none, "Write fault error writing device /dev/serial/by-id/usb-x\r\n", 68},
      // Writing through the link would create a regular file at the device's
      // place.
      {"a link in the board's directory to a port that has gone", "Echo ATH >> modem",
       [](FakeSystem& s) { s.addDanglingLink("/board/modem", "/dev/pts/9"); },
       "Write fault error writing device modem\r\n", 68},
      {"a relative link to a port that has gone", "Echo ATH >> /board/port",
       [](FakeSystem& s) {
         // With /dev/pts in place, an open that creates files could succeed through the link, so
         // the check for /dev/pts/9 below has something to catch.
         s.addDirectory("/dev/pts");
         // Relative to the link's own directory: from /board, "../dev/pts/9" leads to /dev/pts/9.
         s.addDanglingLink("/board/port", "../dev/pts/9");
       },
       "Write fault error writing device /board/port\r\n", 68},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    addBoard(system);
    c.setUp(system);
    // Taken after the setup and from the fake's clock, so that only the time the interpreter
    // spends waiting is counted.
    std::chrono::nanoseconds start = system.monotonicNanos();
    // The line after the fault is never carried out.
    EXPECT_EQ(runOne(system, std::string(c.line) + " | echo after"), c.status);
    // This comparison is what catches a session that runs on: "after" would show up here, while
    // the status would stay the same, since a success does not clear it.
    EXPECT_EQ(system.standardOutputBytes(), c.message);
    // The sum of both bounds, 2000 ms + 2000 ms = 4000 ms, because the drain is waited for even
    // when the write has already timed out.
    EXPECT_LE(system.monotonicNanos() - start,
              kDeviceWriteTimeout + kDeviceDrainTimeout);
    EXPECT_FALSE(system.exists("/dev/pts/9")) << "a file was made for a device";
    // No case adds this directory, so it could only come from the interpreter.
    EXPECT_FALSE(system.exists("/dev/serial")) << "a directory was made for a device";
    EXPECT_EQ(system.openHandleCount(), 0);
  }
}

// Hands the interpreter the node that path leads to now, as a run does.
void handPort(FakeSystem& system, const std::string& path) {
  // The path must lead to something when this is called, as the result is dereferenced; a case
  // that uses a link adds it first. The request's half stays empty, so DEL is not tied to any file
  // here.
  system.setEnvironment(withHandOver({}, HandOver{nodeOf(*system.identityAt(path)), {}}));
}

// Hands the interpreter the identity the file has now.
void handRequest(FakeSystem& system, const std::string& path) {
  // Takes the identity at the moment of the call, so a change that the interpreter should notice
  // has to come after it. The port's half stays empty.
  system.setEnvironment(withHandOver({}, HandOver{{}, system.identityAt(path)}));
}

// Changes a file behind the interpreter's back, through the fake's own calls. It closes its handle
// because expectLines counts the handles still open at the end.
void append(FakeSystem& system, const std::string& path, std::string_view bytes) {
  OpenOutcome out = system.openForWriting(path, WriteMode::kAppend);
  system.write(out.handle, bytes, std::chrono::milliseconds(100));
  system.close(out.handle);
}

// The handed node decides, not the name: the same node is accepted through COM2 or through a link,
// and a name that leads to anything else gets no bytes and counts as a device that is gone, status
// 68. A value that cannot be read as a node does not lift the restriction either.
TEST(Interpreter, HandedTheRunsPortAndRequestItWritesAndDeletesOnlyThose) {
  const LineCase cases[] = {
      {"the port by its DOS name", "Echo ATH >> COM2",
       [](FakeSystem& s) { handPort(s, "/dev/ttyS1"); }, "", 0, {{"/dev/ttyS1", "ATH\r\n"}}},
      {"the port through a link", "Echo ATH >> /board/modem",
       [](FakeSystem& s) {
         // The link has to exist before the next line, which looks up the node through it.
         s.addSymbolicLink("/board/modem", "/dev/ttyS1");
         handPort(s, "/board/modem");
       },
       "", 0, {{"/dev/ttyS1", "ATH\r\n"}}},
      {"a link re-pointed to another modem", "Echo ATH >> /board/modem",
       [](FakeSystem& s) {
         s.addDevice("/dev/ttyS2");
         s.addSymbolicLink("/board/modem", "/dev/ttyS2");
         // The run was given ttyS1 while the link leads to ttyS2. Both are expected to stay empty:
         // the bytes neither follow the link nor go to the handed port by another way.
         handPort(s, "/dev/ttyS1");
       },
       "Write fault error writing device /board/modem\r\n", 68,
       {{"/dev/ttyS2", ""}, {"/dev/ttyS1", ""}}},
      {"a regular file in the port's place", "Echo ATH >> /board/log.txt",
       [](FakeSystem& s) { handPort(s, "/dev/ttyS1"); },
       "Write fault error writing device /board/log.txt\r\n", 68, {{"/board/log.txt", "one\r\n"}}},
      {"the port's name gone: nothing is made", "Echo ATH >> /board/modem",
       [](FakeSystem& s) { handPort(s, "/dev/ttyS1"); },
       "Write fault error writing device /board/modem\r\n", 68, {{"/board/modem", std::nullopt}}},
      {"NUL is not the port", "Echo ATH >> NUL", [](FakeSystem& s) { handPort(s, "/dev/ttyS1"); },
       "Write fault error writing device NUL\r\n", 68, {}},
      {"a hand-over that cannot be read", "Echo ATH >> COM2",
       [](FakeSystem& s) { s.setEnvironment({"VARNOKE_PORT_NODE=ttyS1"}); },
       "Write fault error writing device COM2\r\n", 68, {{"/dev/ttyS1", ""}}},
      {"the request as read", "DEL page.txt", [](FakeSystem& s) { handRequest(s, "/board/page.txt"); },
       "", 0, {{"/board/page.txt", std::nullopt}}},
      {"a line added to the request since it was read", "DEL page.txt",
       [](FakeSystem& s) {
         handRequest(s, "/board/page.txt");
         // The file grows from 4 to 8 bytes under the same name. Deleting it now would lose the
         // line "43", which nobody has read.
         append(s, "/board/page.txt", "43\r\n");
       },
       "Access denied\r\n", 75, {{"/board/page.txt", "42\r\n43\r\n"}}},
      {"another file under the request's name", "DEL page.txt",
       [](FakeSystem& s) {
         // Stands for a file swapped under the name: the identity is that of log.txt, while DEL
         // names page.txt.
         handRequest(s, "/board/log.txt");
       },
       "Access denied\r\n", 75, {{"/board/page.txt", "42\r\n"}}},
  };
  expectLines(cases);
}

// Calls runInterpreter directly, since runOne can only pass "/C" and one text. The words "echo",
// "a", "b" are joined to "echo a b"; "/C" alone gives an empty line, which does nothing; "/X" is
// refused before any command runs, so its "echo a" leaves no output.
TEST(Interpreter, Arguments) {
  const struct {
    std::vector<std::string> arguments;
    std::string_view output;
    int status;
  } cases[] = {
      {{"/c", "echo", "a", "b"}, "a b\r\n", 0},
      {{"/C"}, "", 0},
      {{"/X", "echo a"}, "Parameter format not correct - /X\r\n", 5},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    EXPECT_EQ(runInterpreter(system, c.arguments, -1), c.status);
    EXPECT_EQ(system.standardOutputBytes(), c.output);
  }
}

// Without arguments the lines come from the input handle. A last line without a line end still
// counts, and the status is that of the last failure: 53, 5, 53 and then a successful echo give
// 53.
TEST(Interpreter, SessionReadsLinesUntilExitOrTheEnd) {
  const struct {
    const char* name;
    // In the overlong case "del " and 4096 letters make 4100 bytes, 4 over the limit. The reader
    // drops the excess up to the line end, so "echo a" after it is read as a line of its own.
    std::string input;
    // The prompt needs both a console and ECHO on. In the console case the second "C>" asks for
    // "echo off", which prints nothing itself; from then on no prompt comes, so "b" follows
    // directly.
    bool console;
    std::string_view output;
    int status;
  } cases[] = {
      {"until EXIT", "echo a\r\nExit\r\necho b\r\n", false, "a\r\n", 0},
      {"until the end, last line unended", "echo a\nfrob\necho b", false,
       "a\r\nBad command or file name\r\nb\r\n", 5},
      {"the last failure counts", "del gone.txt\nfrob\ndel gone.txt\necho a\n", false,
       "File not found\r\nBad command or file name\r\nFile not found\r\na\r\n", 53},
      {"prompt on the console", "echo a\necho off\necho b\n", true, "C>a\r\nC>b\r\n", 0},
      {"an overlong line is refused whole",
       "del " + std::string(kMaxSessionLine, 'x') + "\r\necho a\n", false,
       "Bad command or file name\r\na\r\n", 5},
      {"a write fault ends the session", "echo x >> COM4\necho a\n", false,
       "Write fault error writing device COM4\r\n", 68},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.setStandardInputIsConsole(c.console);
    system.addDevice("/in", c.input);
    // The interpreter only reads from this handle and does not close it, so this test makes no
    // check on open handles.
    FileHandle input = system.openForReading("/in").handle;
    EXPECT_EQ(runInterpreter(system, {}, input), c.status);
    EXPECT_EQ(system.standardOutputBytes(), c.output);
  }
}

}  // namespace
}  // namespace varnoke::interpreter
