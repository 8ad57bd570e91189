// loadSettings and readPageNumber over arbitrary file contents. The same
// bytes are the settings file and then the page request file; each outcome
// is worked out from the line rules of line_reference.h beforehand, with the
// text storage that the values already read take up: the last group of
// three lines (or the last line), or error 5, 14 or 62 at the read that
// meets it. Afterwards no channel or handle is left open and every text has
// given its storage back.
//
// Input: two header bytes, then the file's bytes.
//   0: bits 0-1 the text storage's capacity, bit 2 the host names in lower
//      case, bit 3 the page file named in lower case, bits 4-6 the most
//      bytes one read of either file gives (no limit, 1, 2, 3, 5, 64, 511
//      or 4097)
//   1: byte x 128 'x' put before the bytes (long lines)
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "line_reference.h"
#include "paging/page_request.h"
#include "paging/settings.h"
#include "services/system/fake_system.h"

namespace varnoke::fuzz {
namespace {

struct Case {
  std::size_t capacity = 0;
  bool lowerCaseHostNames = false;
  bool lowerCasePageFile = false;
  std::size_t mostPerRead = 0;
  std::string bytes;
};

Case caseOf(ByteReader& input) {
  Case c;
  std::uint8_t flags = input.byte();
  c.capacity = chosenCapacity(flags);
  c.lowerCaseHostNames = (flags & 4) != 0;
  c.lowerCasePageFile = (flags & 8) != 0;
  c.mostPerRead = chosenMostPerRead(flags >> 4);
  c.bytes.assign(std::size_t{input.byte()} * 128, 'x');
  c.bytes += input.rest();
  return c;
}

std::size_t roomLeft(std::size_t capacity, std::size_t inUse) {
  return capacity - std::min(capacity, inUse);
}

// What loadSettings must give: the three fields, or the error of the read
// that fails. While a field is read, the three values read before it still
// hold their storage.
struct SettingsOutcome {
  Error error = 0;
  std::array<std::string, 3> fields;
};

SettingsOutcome expectedSettings(const std::vector<ReferenceLine>& lines, std::size_t capacity,
                                 std::size_t inUseBefore) {
  SettingsOutcome outcome;
  std::array<std::size_t, 3> held{};
  for (std::size_t next = 0; next < lines.size();) {
    for (std::size_t field = 0; field < 3; ++field, ++next) {
      if (next == lines.size()) return {errors::kInputPastEndOfFile, {}};
      std::size_t room = roomLeft(capacity, inUseBefore + held[0] + held[1] + held[2]);
      if (Error error = lineError(lines[next].value.size(), room); error != 0) {
        return {error, {}};
      }
      outcome.fields[field] = lines[next].value;
      held[field] = lines[next].value.size();
    }
  }
  return outcome;
}

void checkLoadSettings(FakeSystem& system, const Case& c, const std::vector<ReferenceLine>& lines) {
  TextStorage& storage = TextStorage::process();
  SettingsOutcome wanted = expectedSettings(lines, c.capacity, storage.inUse());
  FileChannels files(system);
  Settings settings;
  Error error = failureOf([&] { settings = loadSettings(files); });
  require(error == 0 || error == errors::kIllegalFunctionCall ||
              error == errors::kOutOfStringSpace || error == errors::kInputPastEndOfFile,
          "loadSettings fails only with 5, 14 or 62", std::to_string(error));
  require(error == wanted.error, "loadSettings fails exactly where the lines say",
          "error " + std::to_string(error) + ", expected " + std::to_string(wanted.error));
  if (error == 0) {
    require(settings.port == wanted.fields[0], "port is the last group's first line",
            settings.port.view());
    require(settings.pageFile == wanted.fields[1], "pageFile is the last group's second line",
            settings.pageFile.view());
    require(settings.pagerNumber == wanted.fields[2],
            "pagerNumber is the last group's third line", settings.pagerNumber.view());
    require(!files.isOpen(kSettingsChannel), "loadSettings closes its channel");
    require(system.openHandleCount() == 0, "loadSettings gives its handle back");
  }
}

void checkReadPageNumber(FakeSystem& system, const Case& c,
                         const std::vector<ReferenceLine>& lines) {
  Settings settings;
  settings.pageFile = Text(c.lowerCasePageFile ? "page.txt" : "PAGE.TXT");
  TextStorage& storage = TextStorage::process();

  // One end test before every read, so the end is never read past. While a
  // line is read, the line before it still holds its storage.
  Error wantedError = 0;
  std::string wantedNumber;
  for (const ReferenceLine& line : lines) {
    std::size_t room = roomLeft(c.capacity, storage.inUse() + wantedNumber.size());
    wantedError = lineError(line.value.size(), room);
    if (wantedError != 0) break;
    wantedNumber = line.value;
  }

  FileChannels files(system);
  std::optional<Text> number;
  Error error = failureOf([&] { number = readPageNumber(files, settings); });
  require(error == 0 || error == errors::kIllegalFunctionCall ||
              error == errors::kOutOfStringSpace,
          "readPageNumber fails only with 5 or 14", std::to_string(error));
  require(error == wantedError, "readPageNumber fails exactly where the lines say",
          "error " + std::to_string(error) + ", expected " + std::to_string(wantedError));
  if (error == 0) {
    require(*number == wantedNumber, "the page number is the last line", number->view());
    require(!files.isOpen(1), "readPageNumber closes its channel");
    require(system.openHandleCount() == 0, "readPageNumber gives its handle back");
  }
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
  const std::vector<ReferenceLine> lines = referenceLines(c.bytes, LineRules{});
  {
    FakeSystem system;
    system.setCurrentDirectory("/board");
    for (const char* path : {c.lowerCaseHostNames ? "/board/varnoke.cfg" : "/board/VARNOKE.CFG",
                             c.lowerCaseHostNames ? "/board/page.txt" : "/board/PAGE.TXT"}) {
      system.addFile(path, c.bytes);
      system.setMostBytesPerRead(path, c.mostPerRead);
    }
    checkLoadSettings(system, c, lines);
    require(system.openHandleCount() == 0, "no handle is left open after loadSettings");
    checkReadPageNumber(system, c, lines);
    require(system.openHandleCount() == 0, "no handle is left open after readPageNumber");
  }
  require(TextStorage::process().inUse() == textsBefore,
          "every text gives its storage back");
  return 0;
}
