#include "services/text_file/text_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "services/system/fake_system.h"

namespace varnoke {
namespace {

using namespace std::chrono_literals;

using Lines = std::vector<std::string>;

// Every line of the channel, read as the run reads its files.
Lines readAll(FileChannels& channels, int channel) {
  Lines lines;
  while (!channels.atEndOfFile(channel)) lines.push_back(channels.readLine(channel).str());
  return lines;
}

Error failureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const ReportedFailure& failure) {
    return failure.error;
  }
  return 0;
}

class TextFileTest : public ::testing::Test {
 protected:
  TextFileTest() { system.setCurrentDirectory("/board"); }
  ~TextFileTest() override { TextStorage::process().setCapacity(TextStorage::kDefaultCapacity); }

  // The lines of a file whose every read gives at most mostPerRead bytes
  // (0: all it is asked for).
  Lines linesOf(std::string_view bytes, std::size_t mostPerRead = 0) {
    system.addFile("/board/lines.txt", bytes);
    system.setMostBytesPerRead("/board/lines.txt", mostPerRead);
    channels.openForInput("lines.txt", 1);
    Lines lines = readAll(channels, 1);
    channels.closeFile(1);
    return lines;
  }

  ThrowingFailureHandler handler;
  FakeSystem system;
  FileChannels channels{system};
};

struct LineCase {
  std::string bytes;
  Lines lines;
};

// Whole lines of 98 bytes and their CR LF (the last one shorter) that
// fill exactly `size` bytes, and their values.
LineCase fillerOf(std::size_t size) {
  LineCase filler;
  while (filler.bytes.size() + 100 <= size) {
    filler.bytes += std::string(98, 'x') + "\r\n";
    filler.lines.push_back(std::string(98, 'x'));
  }
  if (std::size_t rest = size - filler.bytes.size(); rest > 0) {
    filler.bytes += rest == 1 ? std::string("\n") : std::string(rest - 2, 'y') + "\r\n";
    filler.lines.push_back(std::string(rest < 2 ? 0 : rest - 2, 'y'));
  }
  return filler;
}

// The case's bytes after a filler of `size` bytes.
LineCase after(std::size_t size, const LineCase& c) {
  LineCase joined = fillerOf(size);
  joined.bytes += c.bytes;
  joined.lines.insert(joined.lines.end(), c.lines.begin(), c.lines.end());
  return joined;
}

// What one read gives is kept and cut by the same rules: every case reads
// alike whether the file comes whole or a few bytes at a time.
TEST_F(TextFileTest, CutsLinesByTheLineRules) {
  const LineCase cases[] = {
      {"", {}},
      {"\x1a", {}},
      {"\x1a" "A\r\n", {}},
      {"COM2\r\nC:\\BOARD\\PAGE.TXT\r\n555-1234\r\n", {"COM2", "C:\\BOARD\\PAGE.TXT", "555-1234"}},
      {"A\r\nB\r\nC", {"A", "B", "C"}},
      {"A\rB\rC\r", {"A", "B", "C"}},
      {"A\r\nB\r\n\x1a", {"A", "B"}},
      {"A\r\n\r\n", {"A", ""}},
      {"A\r\rB", {"A", "", "B"}},
      {"   \r\n", {"   "}},
      // An LF that is not part of a CR LF ends a line as well.
      {"A\nB\nC\n", {"A", "B", "C"}},
      {"A\nB\nC", {"A", "B", "C"}},
      {"A\n\nB\n", {"A", "", "B"}},
      {"\n", {""}},
      {"A\n\rB\r\n", {"A", "", "B"}},  // LF CR is two line ends
      {"A\r\n\nB\r", {"A", "", "B"}},
      {"A\r\nB\nC\rD", {"A", "B", "C", "D"}},
      {std::string("\n\0\r", 3), {"", ""}},
      {std::string("4\0" "2\n43\n", 7), {"42", "43"}},
      // A UTF-8 byte-order mark at the very start is not part of the line;
      // anywhere else, or cut short, its bytes are ordinary.
      {"\xEF\xBB\xBF" "COM2\r\n", {"COM2"}},
      {"\xEF\xBB\xBF", {}},
      {"\xEF\xBB\xBF\x1a" "A", {}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "A", {"\xEF\xBB\xBF" "A"}},
      {"A\n\xEF\xBB\xBF" "B", {"A", "\xEF\xBB\xBF" "B"}},
      {"\xEF\xBB" "A\n", {"\xEF\xBB" "A"}},
      {"\xEF\xBB", {"\xEF\xBB"}},
      // NULs are dropped; a piece of NULs alone is an empty line.
      {std::string("A\0B\r\n\0\0", 7), {"AB", ""}},
      // Ctrl-Z ends the file anywhere.
      {"AB\x1a" "CD\r\nEF\r\n", {"AB"}},
      {"A\r\x1a\nB", {"A"}},
      {"0123456789\x1a" "abcdefghij\r\n", {"0123456789"}},
      // Bytes are taken as they are.
      {" a, \"b\" \t\xff\xe9\r\n", {" a, \"b\" \t\xff\xe9"}},
      // Longer than a piece of a line.
      {std::string(300, 'p') + "\r\n" + std::string(256, 'q'),
       {std::string(300, 'p'), std::string(256, 'q')}},
      // Across the blocks: a CR LF cut between two, a Ctrl-Z or an LF as the
      // first byte of the next, a short line that the block cuts, a mark's
      // bytes across them.
      after(kBlockSize - 2, {"A\r\nB", {"A", "B"}}),
      after(kBlockSize - 1, {"\r\nB", {"", "B"}}),
      after(kBlockSize - 2, {"A\r\x1a", {"A"}}),
      after(kBlockSize - 1, {"y\x1a" "z", {"y"}}),
      after(kBlockSize - 1, {"A\n" "B\n", {"A", "B"}}),
      after(kBlockSize - 12, {"0123456789abcdef\r\n", {"0123456789abcdef"}}),
      after(kBlockSize - 1, {"\xEF\xBB\xBF" "A\n", {"\xEF\xBB\xBF" "A"}}),
  };
  for (std::size_t mostPerRead : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                                  std::size_t{511}}) {
    for (const LineCase& c : cases) {
      EXPECT_EQ(linesOf(c.bytes, mostPerRead), c.lines)
          << testing::PrintToString(c.bytes.substr(0, 80)) << ", " << mostPerRead << " a read";
    }
  }
}

TEST_F(TextFileTest, BoundsALineAt32766Bytes) {
  const std::string longest(kMaxLineLength, 'L');
  EXPECT_EQ(linesOf(longest + "\r\n"), Lines{longest});
  EXPECT_EQ(failureOf([&] { linesOf(longest + "L\r\n"); }), errors::kIllegalFunctionCall);
}

// A case of the bounds on what a source gives: a device that gives the
// bytes and then ends as `end` says, or a disk file that holds them.
struct SourceCase {
  const char* name;
  bool device;
  std::string bytes;
  DeviceEnd end;
  Error error;
};

// Puts the case's source at `devicePath` or at /board/page.txt and opens
// it as channel 1.
void openSource(FakeSystem& memory, FileChannels& files, const SourceCase& c,
                const char* devicePath) {
  const char* path = c.device ? devicePath : "/board/page.txt";
  if (c.device) {
    memory.addDevice(path, c.bytes, c.end);
  } else {
    memory.addFile(path, c.bytes);
  }
  files.openForInput(path, 1);
}

// NULs are dropped from a line, but still given by the file: past 1 MiB
// without a line end the source is endless, whatever it is.
TEST_F(TextFileTest, BoundsTheBytesBeforeALineEndAtOneMebibyte) {
  const std::string most(kMaxLineBytes, '\0');
  const SourceCase cases[] = {
      {"a disk file: 1 MiB with a digit, and the line end", false, most.substr(1) + "A\r\n",
       DeviceEnd::kEndOfData, 0},
      {"a disk file: 1 MiB of NULs and one more", false, most + std::string("\0\r\n", 3),
       DeviceEnd::kEndOfData, errors::kIllegalFunctionCall},
      {"a disk file: 1 MiB of NULs and a digit", false, most + "7\r\n", DeviceEnd::kEndOfData,
       errors::kIllegalFunctionCall},
      {"a disk file: NULs between the words", false, most.substr(0, 40'000) + "AB" + most,
       DeviceEnd::kEndOfData, errors::kIllegalFunctionCall},
      {"a device of NULs that never ends a line", true, most + std::string(10, '\0'),
       DeviceEnd::kTimeOut, errors::kIllegalFunctionCall},
      // A device gives 1 MiB in all at most: the line end is within it.
      {"a device: 1 MiB of NULs, then a line end", true, std::string(kMaxLineBytes - 2, '\0') + "7\r",
       DeviceEnd::kEndOfData, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThrowingFailureHandler failures;
    FakeSystem memory;
    FileChannels files(memory);
    openSource(memory, files, c, "/dev/zero");
    const std::chrono::nanoseconds start = memory.monotonicNanos();
    Error error = failureOf([&] {
      std::string line = files.readLine(1).str();
      EXPECT_LE(line.size(), 1u);
    });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(memory.monotonicNanos(), start) << "no wait for more bytes";
  }
}

// Short lines keep coming from /dev/urandom or a FIFO fed forever: past
// 1 MiB in all a device is endless, not a text file; a regular file of any
// size reads to its end.
TEST_F(TextFileTest, BoundsWhatADeviceGivesInAllAtOneMebibyte) {
  const std::string lines = [] {
    std::string bytes;
    while (bytes.size() < kMaxStreamBytes) bytes += "12\r\n";
    return bytes.substr(0, kMaxStreamBytes - 2) + "\r\n";
  }();
  const SourceCase cases[] = {
      {"a device: short lines, 1 MiB in all", true, lines, DeviceEnd::kEndOfData, 0},
      {"a device: short lines, one byte more", true, lines + "1", DeviceEnd::kEndOfData,
       errors::kIllegalFunctionCall},
      {"a device of short lines that never ends", true, lines + lines, DeviceEnd::kTimeOut,
       errors::kIllegalFunctionCall},
      {"a disk file: short lines, 2 MiB in all", false, lines + lines, DeviceEnd::kEndOfData, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThrowingFailureHandler failures;
    FakeSystem memory;
    FileChannels files(memory);
    openSource(memory, files, c, "/dev/urandom");
    const std::chrono::nanoseconds start = memory.monotonicNanos();
    std::size_t read = 0;
    Error error = failureOf([&] {
      while (!files.atEndOfFile(1)) {
        files.readLine(1);
        ++read;
      }
    });
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(read * 4, c.bytes.size()) << "every line read";
    }
    EXPECT_EQ(memory.monotonicNanos(), start) << "no wait for more bytes";
  }
}

TEST_F(TextFileTest, RunsOutOfStringSpaceBeforeTheLineLimit) {
  TextStorage::process().setCapacity(TextStorage::process().inUse() + 1000);
  EXPECT_EQ(failureOf([&] { linesOf(std::string(1001, 'a')); }), errors::kOutOfStringSpace);
}

TEST_F(TextFileTest, AtEndStaysAtEndAndReadingPastItFails) {
  system.addFile("/board/one.txt", "1\r\n");
  channels.openForInput("one.txt", 1);
  EXPECT_FALSE(channels.atEndOfFile(1));
  EXPECT_FALSE(channels.atEndOfFile(1));  // consumes nothing
  EXPECT_EQ(channels.readLine(1), "1");
  EXPECT_TRUE(channels.atEndOfFile(1));
  system.addFile("/board/one.txt", "1\r\nmore\r\n");  // the end is for good
  EXPECT_TRUE(channels.atEndOfFile(1));
  EXPECT_EQ(failureOf([&] { channels.readLine(1); }), errors::kInputPastEndOfFile);
}

TEST_F(TextFileTest, ReportsAFailureAtTheCallersCall) {
  system.addFile("/board/empty.txt", "");
  channels.openForInput("empty.txt", 1);
  std::uint32_t line = __LINE__ + 2;
  try {
    channels.readLine(1);
    FAIL() << "no failure";
  } catch (const ReportedFailure& failure) {
    EXPECT_EQ(failure.site.line, line);
    EXPECT_STREQ(failure.site.file, __FILE__);
  }
}

struct OpenCase {
  const char* name;
  Error error;
  Lines lines;  // what the channel gives when it opened
};

TEST_F(TextFileTest, OpensNamesAsTheSystemResolvesThem) {
  system.addFile("/board/page.txt", "page\r\n");
  system.addFile("/board/pagerequest", "request\r\n");
  system.addFile("/board/page.text", "text\r\n");
  system.addFile("/board/sub/deep.txt", "deep\r\n");
  system.addFile("/top.txt", "top\r\n");
  system.addDirectory("/board/dir");
  system.addDevice("/dev/null");
  system.addDevice("/dev/tty");
  system.addFile("/board/noread.txt", "x");
  system.setUnreadable("/board/noread.txt");
  system.addFile("/board/locked.txt", "x");
  system.lockFile("/board/locked.txt");
  const OpenCase cases[] = {
      {"page.txt", 0, {"page"}},
      {"C:PAGE.TXT", 0, {"page"}},
      {"c:\\board\\Page.Txt", 0, {"page"}},
      {"PAGEREQUEST", 0, {"request"}},
      {"PAGE.TEXT", 0, {"text"}},
      {"SUB/DEEP.TXT", 0, {"deep"}},
      {"..\\TOP.TXT", 0, {"top"}},
      {"/top.txt", 0, {"top"}},
      {"NUL", 0, {}},
      {"C:\\NOWHERE\\NUL.TXT", 0, {}},
      {"", errors::kBadFileNameOrNumber, {}},
      {"LONGPAGEFILE.TXT", errors::kBadFileName, {}},
      {"A?.TXT", errors::kBadFileName, {}},
      {"\\..\\PAGE.TXT", errors::kBadFileName, {}},
      {"PAGE+1.TXT", errors::kBadFileName, {}},
      {"MISSING.TXT", errors::kFileNotFound, {}},
      {"C:\\NODIR\\PAGE.TXT", errors::kPathNotFound, {}},
      {"PAGE.TXT\\X", errors::kPathNotFound, {}},
      {"DIR", errors::kPathFileAccessError, {}},
      {"NOREAD.TXT", errors::kPathFileAccessError, {}},
      {"LOCKED.TXT", errors::kPermissionDenied, {}},
      {"D:PAGE.TXT", errors::kDeviceUnavailable, {}},
      {"D:\\PAGE.TXT", errors::kDeviceUnavailable, {}},
      {"COM3", errors::kDeviceUnavailable, {}},  // no /dev/ttyS2 on this host
      {"CONS:", errors::kBadFileMode, {}},
      {"scrn:", errors::kBadFileMode, {}},
      {"LPT2:BIN", errors::kBadFileMode, {}},
      {"PIPE:", errors::kDeviceUnavailable, {}},
      {"COM1:9600,N,8,1", errors::kDeviceUnavailable, {}},  // no /dev/ttyS0
  };
  for (const OpenCase& c : cases) {
    Error error = failureOf([&] {
      channels.openForInput(c.name, 1);
      EXPECT_EQ(readAll(channels, 1), c.lines) << c.name;
      channels.closeFile(1);
    });
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_FALSE(channels.isOpen(1)) << c.name;
  }
  EXPECT_EQ(system.openHandleCount(), 0);
}

TEST_F(TextFileTest, MapsTheHostsRefusalsOfAnOpen) {
  const std::pair<HostError, Error> cases[] = {
      {HostError::kNotFound, errors::kFileNotFound},
      {HostError::kPathNotFound, errors::kPathNotFound},
      {HostError::kLocked, errors::kPermissionDenied},
      {HostError::kAccessDenied, errors::kPathFileAccessError},
      {HostError::kIsDirectory, errors::kPathFileAccessError},
      {HostError::kNoDevice, errors::kDeviceUnavailable},
      {HostError::kIoError, errors::kDeviceIoError},
      {HostError::kTooManyOpen, errors::kFileNotFound},
      {HostError::kOther, errors::kFileNotFound},
  };
  system.addFile("/board/page.txt", "1");
  for (const auto& [host, error] : cases) {
    system.setOpenError("/board/page.txt", host);
    EXPECT_EQ(failureOf([&] { channels.openForInput("PAGE.TXT", 1); }), error)
        << static_cast<int>(host);
  }
}

// A file this user may not read: the words name its owner and group and the
// fix; a directory on the way that may not be searched keeps its own words.
TEST_F(TextFileTest, ARefusedReadNamesTheOwnerAndTheFix) {
  system.addFile("/board/VARNOKE.CFG", "x");
  system.setUnreadable("/board/VARNOKE.CFG");
  system.setOwner("/board/VARNOKE.CFG", "root");
  system.setGroup("/board/VARNOKE.CFG", "wheel");
  system.addFile("/board/closed/PAGE.TXT", "1");
  system.setUnsearchable("/board/closed");
  auto wordsOf = [&](const char* name) -> std::string {
    try {
      channels.openForInput(name, 3);
    } catch (const ReportedFailure& failure) {
      EXPECT_EQ(failure.error, errors::kPathFileAccessError) << name;
      return failure.hostDetail;
    }
    return "opened";
  };
  EXPECT_EQ(wordsOf("VARNOKE.CFG"),
            "VARNOKE.CFG (/board/VARNOKE.CFG): permission denied; the file belongs to user root, "
            "group wheel: chmod or chown it so that bbs may read it");
  EXPECT_EQ(wordsOf("closed/PAGE.TXT"),
            "closed/PAGE.TXT: permission denied (this user may not read it, or may not search a "
            "directory on its path)");
}

TEST_F(TextFileTest, ChecksTheChannelAfterTheNameAndBeforeTheOpen) {
  system.addFile("/board/page.txt", "1\r\n");
  EXPECT_EQ(failureOf([&] { channels.openForInput("PAGE.TXT", 0); }),
            errors::kBadFileNameOrNumber);
  EXPECT_EQ(failureOf([&] { channels.openForInput("PAGE.TXT", 256); }),
            errors::kBadFileNameOrNumber);
  EXPECT_EQ(failureOf([&] { channels.openForInput("A?.TXT", 0); }), errors::kBadFileName);
  EXPECT_EQ(failureOf([&] { channels.openForInput("MISSING", 0); }),
            errors::kBadFileNameOrNumber);

  channels.openForInput("PAGE.TXT", 255);
  EXPECT_EQ(failureOf([&] { channels.openForInput("PAGE.TXT", 255); }),
            errors::kFileAlreadyOpen);
  EXPECT_EQ(failureOf([&] { channels.openForInput("CONS:", 255); }), errors::kFileAlreadyOpen);
  channels.openForInput("page.txt", 1);  // one file on two channels
  EXPECT_EQ(channels.readLine(255), "1");
  EXPECT_EQ(channels.readLine(1), "1");

  channels.closeFile(255);
  channels.closeFile(255);  // no longer open: passed over
  channels.closeFile(7);
  channels.closeFile(0);
  channels.openForInput("PAGE.TXT", 255);  // a closed channel opens again
  EXPECT_EQ(channels.readLine(255), "1");
}

TEST_F(TextFileTest, RefusesChannelsThatAreNotOpen) {
  for (int channel : {0, 2, 256, -1}) {
    EXPECT_EQ(failureOf([&] { channels.atEndOfFile(channel); }), errors::kBadFileNameOrNumber);
    EXPECT_EQ(failureOf([&] { channels.readLine(channel); }), errors::kBadFileNameOrNumber);
  }
}

// A device gives what it has: the lines are the same whether its reads
// bring the bytes one by one or all at once, the LF that follows a CR in
// the next read included.
TEST_F(TextFileTest, ReadsDevicesWithCtrlZAsAByte) {
  for (std::size_t mostPerRead : {0, 1, 2, 3}) {
    SCOPED_TRACE(mostPerRead);
    system.addDevice("/dev/ttyS1", "AB\x1a\r\nC\r\rD\n\r");
    system.setMostBytesPerRead("/dev/ttyS1", mostPerRead);
    channels.openForInput("COM2", 1);
    EXPECT_TRUE(system.deviceInRawMode("/dev/ttyS1"));
    EXPECT_EQ(readAll(channels, 1), (Lines{"AB\x1a", "C", "", "D", ""}));
    channels.closeFile(1);
  }
}

TEST_F(TextFileTest, ReadsNothingAfterTheCrOnADeviceWordsChannel) {
  for (std::size_t mostPerRead : {0, 1, 2}) {
    SCOPED_TRACE(mostPerRead);
    system.addDevice("/dev/ttyS0", "A\r\nB\r\r\nC");
    system.setMostBytesPerRead("/dev/ttyS0", mostPerRead);
    channels.openForInput("com1:2400,N,8,1", 1);
    EXPECT_TRUE(system.deviceInRawMode("/dev/ttyS0"));
    // The LF of the CR LF is passed over when the next line is read.
    EXPECT_EQ(readAll(channels, 1), (Lines{"A", "B", "", "C"}));
    channels.closeFile(1);
  }
}

// The host is asked for a block at a time: a source is never read byte by
// byte, and a device's bytes cost no more reads than a file's.
TEST(TextFileBlocks, ReadsABlockAtATimeFromFilesAndDevices) {
  class CountingSystem : public FakeSystem {
   public:
    ReadOutcome read(FileHandle handle, char* buffer, std::size_t size,
                     std::chrono::milliseconds timeout) override {
      ++reads;
      return FakeSystem::read(handle, buffer, size, timeout);
    }
    std::size_t reads = 0;
  };
  std::string lines;
  while (lines.size() < kMaxStreamBytes - 4) lines += "123\n";
  const SourceCase cases[] = {
      {"a file of short lines", false, lines + lines, DeviceEnd::kEndOfData, 0},
      {"a device of short lines", true, lines, DeviceEnd::kEndOfData, 0},
      {"a device of NULs to its bound", true, std::string(kMaxLineBytes + 2, '\0'),
       DeviceEnd::kEndOfData, errors::kIllegalFunctionCall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThrowingFailureHandler handler;
    CountingSystem system;
    FileChannels channels(system);
    openSource(system, channels, c, "/dev/ttyS1");
    EXPECT_EQ(failureOf([&] {
                while (!channels.atEndOfFile(1)) channels.readLine(1);
              }),
              c.error);
    EXPECT_LE(system.reads, c.bytes.size() / kBlockSize + 2);
  }
}

TEST_F(TextFileTest, TimesOutOnADeviceThatSendsNothing) {
  system.addDevice("/dev/ttyS0", "AT\r", DeviceEnd::kTimeOut);
  channels.openForInput("AUX", 1);
  // A CR with nothing after it in time still ends the line.
  EXPECT_EQ(channels.readLine(1), "AT");
  EXPECT_EQ(failureOf([&] { channels.atEndOfFile(1); }), errors::kDeviceTimeout);

  system.addDevice("/dev/ttyS1", "OK", DeviceEnd::kTimeOut);
  channels.openForInput("COM2", 2);
  EXPECT_EQ(failureOf([&] { channels.readLine(2); }), errors::kDeviceTimeout);
}

// A file whose line never ends (a link to /dev/zero, keys that keep coming
// on CON, a FIFO that sends nothing) must not hold a request to end.
TEST(TextFileTermination, ARequestEndsTheReadingOfAnyFile) {
  const struct {
    const char* name;
    const char* path;
    bool device;
    std::string bytes;
    DeviceEnd end;
    std::chrono::nanoseconds requestAfter;  // from the open
  } cases[] = {
      {"a device of NULs", "/dev/zero", true, std::string(200'000, '\0'), DeviceEnd::kEndOfData, 0ns},
      {"keys without a CR", "/dev/tty", true, std::string(200'000, 'k'), DeviceEnd::kEndOfData, 0ns},
      {"a device that sends nothing", "/dev/ttyS1", true, "", DeviceEnd::kTimeOut, 1s},
      {"a disk file of NULs", "/board/zero.txt", false, std::string(200'000, '\0'),
       DeviceEnd::kEndOfData, 0ns},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThrowingFailureHandler handler;
    FakeSystem system;
    if (c.device) {
      system.addDevice(c.path, c.bytes, c.end);
    } else {
      system.addFile(c.path, c.bytes);
    }
    FileChannels channels(system);
    channels.openForInput(c.path, 1);
    const std::chrono::nanoseconds requestAt = system.monotonicNanos() + c.requestAfter;
    system.requestTerminationAt(requestAt, SIGHUP);
    try {
      channels.readLine(1);
      ADD_FAILURE() << "the line was read to its end";
    } catch (const TerminationRequested& request) {
      EXPECT_EQ(request.signal, SIGHUP);
      EXPECT_EQ(system.monotonicNanos(), requestAt) << "ended at the request, not later";
    } catch (const ReportedFailure& failure) {
      ADD_FAILURE() << "reported " << failure.error << " instead of ending";
    }
  }
}

TEST_F(TextFileTest, KeyboardChannelRefusesTheEndTest) {
  system.addDevice("/dev/tty", "typed\r");
  channels.openForInput("KYBD:", 1);
  EXPECT_EQ(failureOf([&] { channels.atEndOfFile(1); }), errors::kIllegalFunctionCall);
  EXPECT_EQ(channels.readLine(1), "typed");
}

TEST_F(TextFileTest, FailsWhenADeviceCannotBeRaw) {
  system.addDevice("/dev/null");
  system.setRawModeError("/dev/null", HostError::kIoError);
  EXPECT_EQ(failureOf([&] { channels.openForInput("NUL", 1); }), errors::kDeviceIoError);
  EXPECT_FALSE(channels.isOpen(1));
  EXPECT_EQ(system.openHandleCount(), 0);
}

struct TransferCase {
  bool device;
  HostError host;
  Error error;
};

TEST_F(TextFileTest, MapsFailedReadsAndClosesOfFilesAndDevices) {
  const TransferCase cases[] = {
      {false, HostError::kLocked, errors::kPermissionDenied},
      {false, HostError::kAccessDenied, errors::kPathFileAccessError},
      {false, HostError::kOther, errors::kPathFileAccessError},
      {false, HostError::kIoError, errors::kDeviceIoError},
      {false, HostError::kNoDevice, errors::kDeviceUnavailable},
      {true, HostError::kLocked, errors::kDeviceIoError},
      {true, HostError::kAccessDenied, errors::kDeviceIoError},
      {true, HostError::kIoError, errors::kDeviceIoError},
      {true, HostError::kNoDevice, errors::kDeviceUnavailable},
      {true, HostError::kTimedOut, errors::kDeviceTimeout},
  };
  system.addFile("/board/page.txt", "1\r\n");
  system.addDevice("/dev/ttyS1", "1\r\n");
  for (const TransferCase& c : cases) {
    const char* name = c.device ? "COM2" : "PAGE.TXT";
    const char* path = c.device ? "/dev/ttyS1" : "/board/page.txt";
    system.setReadError(path, c.host);
    channels.openForInput(name, 1);
    EXPECT_EQ(failureOf([&] { channels.atEndOfFile(1); }), c.error) << name;
    EXPECT_EQ(failureOf([&] { channels.readLine(1); }), c.error) << name;
    system.setReadError(path, HostError::kNone);

    system.setCloseError(path, c.host);
    EXPECT_EQ(failureOf([&] { channels.closeFile(1); }), c.error) << name;
    EXPECT_FALSE(channels.isOpen(1));
    system.setCloseError(path, HostError::kNone);
  }
  EXPECT_EQ(system.openHandleCount(), 0);
}

TEST_F(TextFileTest, ClosesEverythingOnTheWayOutWhateverTheHostSays) {
  system.addFile("/board/a.txt", "a");
  system.addFile("/board/b.txt", "b");
  system.setCloseError("/board/b.txt", HostError::kIoError);
  channels.openForInput("A.TXT", 1);
  channels.openForInput("B.TXT", 255);
  channels.closeAllFiles();
  EXPECT_FALSE(channels.isOpen(1));
  EXPECT_FALSE(channels.isOpen(255));
  EXPECT_EQ(system.openHandleCount(), 0);
}

}  // namespace
}  // namespace varnoke
