// The line reader over arbitrary bytes: a disk file, a character device
// (where Ctrl-Z is an ordinary byte), a serial port opened by its device
// word (where the LF of a CR LF is only read with the next line) and a
// device that falls silent instead of ending, each read in blocks of
// whatever size the source gives at a time. Every outcome is held to the
// line rules of line_reference.h: the values read, the end test, the
// errors 5, 14, 24 and 62 (5 also for a line that gives more than 1 MiB,
// NULs included), the channel and the text storage left as they were
// found.
//
// Input: four header bytes, then the file's bytes.
//   0: bits 0-1 the source (disk file, COM3, COM1:, silent COM4), bits 2-3
//      the text storage's capacity, bits 5-7 the most bytes one read gives
//      (no limit, 1, 2, 3, 5, 64, 511 or 4097)
//   1: the channel, 1 + byte % 255
//   2: on a disk file, byte x 128 'x' put before the bytes (long lines);
//      with bit 4 of byte 0, byte x 4112 NULs instead (up to 16 bytes short
//      of the 1 MiB that a line may give)
//   3: bit n % 8 set: round n reads without an end test first
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "line_reference.h"
#include "services/text_file/text_file.h"
#include "services/system/fake_system.h"

namespace varnoke::fuzz {
namespace {

enum class Source { kDiskFile, kDevice, kDeviceWord, kSilentDevice };

// A device's bytes are copied about by the fake at every read: they are a
// few kilobytes at most, which also keeps a silent device's waits few.
constexpr std::size_t kLongestDeviceInput = 4096;

struct Case {
  Source source = Source::kDiskFile;
  std::size_t capacity = 0;
  std::size_t mostPerRead = 0;
  int channel = 1;
  std::uint8_t blindReads = 0;
  std::string bytes;
};

Case caseOf(ByteReader& input) {
  Case c;
  std::uint8_t flags = input.byte();
  c.source = static_cast<Source>(flags & 3);
  c.capacity = chosenCapacity(flags >> 2);
  c.mostPerRead = chosenMostPerRead(flags >> 5);
  c.channel = 1 + input.byte() % 255;
  const bool nulPadding = (flags & 0x10) != 0;
  std::size_t padding = std::size_t{input.byte()} * (nulPadding ? 4112 : 128);
  c.blindReads = input.byte();
  if (c.source == Source::kDiskFile) {
    c.bytes.assign(padding, nulPadding ? '\0' : 'x');
    c.bytes += input.rest();
  } else {
    c.bytes = input.take(kLongestDeviceInput);
  }
  return c;
}

// Puts the bytes where the source reads them; returns the name to open.
std::string place(FakeSystem& system, const Case& c) {
  auto placed = [&](const char* path, const char* name) {
    system.setMostBytesPerRead(path, c.mostPerRead);
    return std::string(name);
  };
  switch (c.source) {
    case Source::kDiskFile:
      system.addFile("/board/page.txt", c.bytes);
      return placed("/board/page.txt", "PAGE.TXT");
    case Source::kDevice:
      system.addDevice("/dev/ttyS2", c.bytes);
      return placed("/dev/ttyS2", "COM3");
    case Source::kDeviceWord:
      system.addDevice("/dev/ttyS0", c.bytes);
      return placed("/dev/ttyS0", "COM1:9600,N,8,1");
    case Source::kSilentDevice:
      system.addDevice("/dev/ttyS3", c.bytes, DeviceEnd::kTimeOut);
      return placed("/dev/ttyS3", "COM4");
  }
  return {};
}

// Once no line is left, the channel stays at its end.
void requireStaysAtEnd(FileChannels& files, int channel) {
  for (int i = 0; i < 2; ++i) {
    bool atEnd = false;
    require(failureOf([&] { atEnd = files.atEndOfFile(channel); }) == 0 && atEnd,
            "once true, the end test stays true");
    require(failureOf([&] { files.readLine(channel); }) == errors::kInputPastEndOfFile,
            "a read at the end fails with 62");
  }
}

void readEveryLine(FakeSystem& system, const Case& c) {
  const bool device = c.source != Source::kDiskFile;
  const bool silent = c.source == Source::kSilentDevice;
  const std::vector<ReferenceLine> expected = referenceLines(
      c.bytes, LineRules{.ctrlZEnds = !device, .byteOrderMarkFirst = !device});
  TextStorage& storage = TextStorage::process();
  // Nothing else holds text while a line is read.
  const std::size_t room = c.capacity - std::min(c.capacity, storage.inUse());

  FileChannels files(system);
  require(failureOf([&] { files.openForInput(place(system, c), c.channel); }) == 0,
          "the file opens");
  require(files.isOpen(c.channel), "the channel is open after the open");

  std::size_t next = 0;  // the next expected line
  for (unsigned round = 0;; ++round) {
    if ((c.blindReads >> (round % 8) & 1) == 0) {
      bool atEnd = false;
      Error error = failureOf([&] { atEnd = files.atEndOfFile(c.channel); });
      if (silent && next == expected.size()) {
        require(error == errors::kDeviceTimeout, "a silent device's end test fails with 24");
        return;
      }
      require(error == 0, "the end test fails only on a silent device");
      require(atEnd == (next == expected.size()),
              "the end test is true exactly when no line is left");
      if (atEnd) break;
    }

    Error wanted = silent ? errors::kDeviceTimeout : errors::kInputPastEndOfFile;
    if (next < expected.size()) {
      bool finished = expected[next].ended || !silent;
      wanted = lineErrorOfBytes(expected[next].given, room, finished);
      if (wanted == 0 && !finished) wanted = errors::kDeviceTimeout;
    }
    std::string value;
    Error error = failureOf([&] { value = files.readLine(c.channel).str(); });
    require(error == wanted, "the read fails exactly as the line rules say",
            "error " + std::to_string(error) + ", expected " + std::to_string(wanted));
    if (error == errors::kInputPastEndOfFile) break;
    if (error != 0) return;  // the run would end here
    require(value.size() <= kLongestLine, "no value is longer than 32,766 bytes");
    require(value.find('\0') == std::string::npos, "no value holds a NUL");
    require(value == expected[next].value, "the value is the line the rules cut", value);
    ++next;
  }

  requireStaysAtEnd(files, c.channel);
  require(failureOf([&] { files.closeFile(c.channel); }) == 0, "the close succeeds");
  require(!files.isOpen(c.channel), "the channel is free after the close");
  require(system.openHandleCount() == 0, "the close gives the handle back");
}

}  // namespace
}  // namespace varnoke::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnoke;
  using namespace varnoke::fuzz;
  ByteReader input(data, size);
  Case c = caseOf(input);
  ThrowingFailureHandler handler;
  StorageCapacity capacity(c.capacity);
  const std::size_t textsBefore = TextStorage::process().inUse();
  {
    FakeSystem system;
    system.setCurrentDirectory("/board");
    readEveryLine(system, c);
    require(system.openHandleCount() == 0, "no handle is left open at the end");
  }
  require(TextStorage::process().inUse() == textsBefore,
          "every text gives its storage back");
  return 0;
}
