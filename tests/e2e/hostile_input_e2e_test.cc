// Hostile input, end to end: page request files as a board's callers can
// leave them and settings files as a broken disk or editor can leave them,
// through the real varnoke and its interpreter on an 80x25 pseudo-terminal,
// with a second pseudo-terminal as the modem's port. Whatever the bytes,
// the terminal only ever gets the console's own drawing, the modem gets one
// command per modem line, memory stays bounded, every run ends in bounded
// time, a failure leaves the page request file where it was, and the user's
// terminal modes are put back.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "services/console/cp437.h"
#include "support/paging_run.h"
#include "support/processes.h"

namespace varnoke::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPagerNumber = "555";
constexpr const char* kNotice = "Now Paging SysOp With Number: ";

// The dial line for a page number: of the number, only what a numeric pager
// shows reaches it.
std::string dialLineFor(std::string_view pageNumber) {
  return "ATDT " + std::string(kPagerNumber) + ",,," + pagerSymbolsOf(pageNumber) + "*116*588";
}

std::string bytesFrom(int first, int last) {
  std::string bytes;
  for (int code = first; code <= last; ++code) bytes += static_cast<char>(code);
  return bytes;
}

// --- Control sequences and high bytes in the page request ---------------------------------

struct ShownPage {
  const char* name;
  std::string pageNumber;  // the page request file's one line, without its CR LF
};

void PrintTo(const ShownPage& c, std::ostream* out) { *out << c.name; }

class PageTextOnTheTerminal : public ::testing::TestWithParam<ShownPage> {};

// Only glyphs reach the terminal: the escape sequences stand on the screen
// as arrows and brackets, and only the console's own sequences were sent.
// The modem gets the digits, "*" and "#" of them on the dial line.
TEST_P(PageTextOnTheTerminal, ShowsGlyphsAndSendsNothingRaw) {
  const std::string& page = GetParam().pageNumber;
  RunDirectory directory;
  ModemPort port;
  directory.writeSettings(port.path(), kPageFile, kPagerNumber);
  directory.write(kPageFile, page + "\r\n");
  auto screen = startVarnoke(directory);

  ASSERT_TRUE(waitForPortLines(*screen, port, 3)) << screen->received();
  // The notice wraps at column 80; a BEL sounds and takes no cell. The
  // glyphs that the notice shows, each at its offset from the notice's start.
  std::vector<std::pair<int, char32_t>> glyphs;
  int bellsInPage = 0;
  for (unsigned char byte : page) {
    if (byte == 7) {
      ++bellsInPage;
    } else {
      glyphs.emplace_back(static_cast<int>(std::string_view(kNotice).size() + glyphs.size()),
                          cp437CodePoint(byte));
    }
  }
  auto noticeRowOf = [](const PtyScreen& s) {
    for (int row = 4; row <= 20; ++row) {
      if (s.rowText(row).rfind(kNotice, 0) == 0) return row;
    }
    return 0;
  };
  auto drawnWhole = [&](const PtyScreen& s) {
    int row = noticeRowOf(s);
    return row != 0 && std::all_of(glyphs.begin(), glyphs.end(), [&](const auto& glyph) {
             return s.cellCharacter(row + glyph.first / 80, glyph.first % 80 + 1) == glyph.second;
           });
  };
  // The dial line may have reached the port after the screen was last
  // read: the notice's drawing is waited for, not read once.
  screen->waitUntil(drawnWhole);
  const int noticeRow = noticeRowOf(*screen);
  ASSERT_NE(noticeRow, 0) << "no paging notice";
  for (const auto& [cell, glyph] : glyphs) {
    EXPECT_EQ(screen->cellCharacter(noticeRow + cell / 80, cell % 80 + 1), glyph)
        << "glyph U+" << std::hex << static_cast<std::uint32_t>(glyph);
  }

  std::optional<ChildExit> ended = finishRun(*screen, port);
  ASSERT_TRUE(ended.has_value()) << "the run did not end";
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 0);
  EXPECT_EQ(port.lines(), (std::vector<std::string>{"ATH", "ATH1", dialLineFor(page), "ATH"}));
  EXPECT_EQ(foreignControls(screen->received()), std::vector<std::string>{});
  EXPECT_EQ(screen->bells(), bellsInPage);
  EXPECT_FALSE(screen->alternateScreenUsed());
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
  EXPECT_TRUE(screen->cursor().visible);
  EXPECT_FALSE(directory.has(kPageFile)) << "deleted at the end of the page";
}

INSTANTIATE_TEST_SUITE_P(
    HostileInput, PageTextOnTheTerminal,
    ::testing::Values(
        // A title change, a screen clear, colours, a cursor move, backspaces
        // over the digits, an 8-bit CSI and a bare DEL.
        ShownPage{"EscapeSequences",
                  "\x1b]0;owned\x07" "\x1b[2J\x1b[31m42\b\b\x1b[H\x9b" "2J\x7f"},
        ShownPage{"Bytes128To191", bytesFrom(128, 191)},
        ShownPage{"Bytes192To255", bytesFrom(192, 255)}),
    [](const ::testing::TestParamInfo<ShownPage>& info) { return info.param.name; });

// --- What reaches the modem -------------------------------------------------------------------

struct Paged {
  std::string name;
  // Writes the page request (the settings name PAGE.TXT).
  std::function<void(const RunDirectory&)> prepare;
  std::string pageNumber;  // as read; the dial line carries its digits, "*" and "#"
  std::vector<std::string> left;  // what the directory holds after the run
};

void PrintTo(const Paged& c, std::ostream* out) { *out << c.name; }

class PageRequestOnTheModem : public ::testing::TestWithParam<Paged> {};

// The page text goes out as one dial command: a line end or a redirection
// in it neither starts a second modem command nor makes the interpreter
// touch a file.
TEST_P(PageRequestOnTheModem, DialsOneCommandWithTheText) {
  const Paged& c = GetParam();
  RunDirectory directory;
  ModemPort port;
  directory.writeSettings(port.path(), kPageFile, kPagerNumber);
  const std::string settings = *directory.contents("VARNOKE.CFG");
  c.prepare(directory);
  auto screen = startVarnoke(directory);

  std::optional<ChildExit> ended = finishRun(*screen, port);
  ASSERT_TRUE(ended.has_value()) << "the run did not end";
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 0);
  EXPECT_EQ(port.received(), "ATH\r\nATH1\r\n" + dialLineFor(c.pageNumber) + "\r\nATH\r\n");
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory.path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, c.left);
  EXPECT_EQ(directory.contents("VARNOKE.CFG"), settings);
  EXPECT_EQ(foreignControls(screen->received()), std::vector<std::string>{});
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
  EXPECT_TRUE(screen->cursor().visible);
}

std::function<void(const RunDirectory&)> pageFileOf(std::string bytes) {
  return [bytes](const RunDirectory& directory) { directory.write(kPageFile, bytes); };
}

INSTANTIATE_TEST_SUITE_P(
    HostileInput, PageRequestOnTheModem,
    ::testing::Values(
        // LF CR is two line ends: the command after them is only the last line.
        Paged{"LineFeedCarriageReturnAndASecondCommand", pageFileOf("42\n\rATDT 999\r\n"),
              "ATDT 999", {"VARNOKE.CFG"}},
        Paged{"RedirectionsAndAPipe", pageFileOf("42 >> VARNOKE.CFG | DEL VARNOKE.CFG < NUL\r\n"),
              "42  VARNOKE.CFG  DEL VARNOKE.CFG  NUL", {"VARNOKE.CFG"}},
        // Backspaces would edit the dial string into a number of the
        // caller's own, ";" would end it, "!", "W" and "@" change it.
        Paged{"BackspacesAndDialModifiers",
              pageFileOf(std::string(11, '\b') + "9001;!W@S=5\r\n"), std::string(11, '\b') + "9001;!W@S=5",
              {"VARNOKE.CFG"}},
        // The longest line there can be is read whole and passed over.
        Paged{"LineOf32766BytesBeforeTheNumber",
              pageFileOf(std::string(32766, '7') + "\r\n42\r\n"), "42", {"VARNOKE.CFG"}},
        // Reads as empty; DEL leaves a device alone, and so the link to it.
        Paged{"LinkToTheNullDevice",
              [](const RunDirectory& directory) {
                fs::create_symlink("/dev/null", directory / kPageFile);
              },
              "", {"PAGE.TXT", "VARNOKE.CFG"}}),
    [](const ::testing::TestParamInfo<Paged>& info) { return info.param.name; });

// --- Input that ends the run with a report --------------------------------------------------

// What the run directory holds: each entry's kind, size, time of change and,
// for a small file, its bytes.
using DirectorySnapshot = std::map<std::string, std::string>;

DirectorySnapshot snapshotOf(const RunDirectory& directory) {
  DirectorySnapshot snapshot;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory.path())) {
    struct stat status {};
    lstat(entry.path().c_str(), &status);
    std::string state = std::to_string(status.st_mode) + " " + std::to_string(status.st_size) +
                        " " + std::to_string(status.st_mtim.tv_sec) + "." +
                        std::to_string(status.st_mtim.tv_nsec);
    if (S_ISREG(status.st_mode) && status.st_size < 65536) {
      state += " " + directory.contents(entry.path().filename().string()).value_or("?");
    }
    snapshot[entry.path().filename().string()] = state;
  }
  return snapshot;
}

// The most memory the program may take whatever it reads. It needs a few
// megabytes (its code and a text storage of 64 KB); one that held a file of
// the sizes below would pass this many times over. AddressSanitizer keeps
// freed memory in quarantine, a few hundred megabytes, so the bound is
// checked only in builds without it.
constexpr long kResidentBoundKiB = 16 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

// Writes `size` bytes made of `piece` repeated (the last copy cut short)
// quickly, in large blocks.
void writeRepeated(const fs::path& path, std::string_view piece, std::size_t size) {
  std::string block;
  while (block.size() < (1u << 20)) block += piece;
  block.resize((1u << 20) / piece.size() * piece.size());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t left = size; left > 0;) {
    std::size_t now = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(now));
    left -= now;
  }
}

// Bytes of every value but CR, LF and Ctrl-Z, in a fixed random order: a
// single line of garbage, NULs, escapes and all.
std::string garbageLine(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes;
  while (bytes.size() < size) {
    int value = byte(random);
    if (value != '\r' && value != '\n' && value != 26) bytes += static_cast<char>(value);
  }
  return bytes;
}

constexpr std::size_t k200MB = 200u << 20;

struct Refused {
  std::string name;
  // Writes VARNOKE.CFG and the page request into the directory.
  std::function<void(const RunDirectory&, const std::string& port)> prepare;
  std::string message;
  std::string source;      // the file of the call that fails, under src/
  // Modem lines sent: after the off-hook line, the last is the hang-up
  // line that the failure sent before its report.
  std::size_t portLines;
};

void PrintTo(const Refused& c, std::ostream* out) { *out << c.name; }

class InputThatEndsTheRun : public ::testing::TestWithParam<Refused> {};

TEST_P(InputThatEndsTheRun, ReportsTheErrorAndLosesNothing) {
  const Refused& c = GetParam();
  RunDirectory directory;
  ModemPort port;
  c.prepare(directory, port.path());
  const DirectorySnapshot before = snapshotOf(directory);
  auto screen = startVarnoke(directory);

  ASSERT_TRUE(screen->waitForText("Hit any key to return to system", 60s))
      << "no report; the screen ends with: " << screen->rowText(20);
  std::optional<long> peak = peakResidentKiB(screen->pid());
  std::optional<ShownReport> report = reportOnScreen(*screen);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->message, c.message);
  EXPECT_EQ(report->segment, segmentOfSource(c.source)) << "the failing call is not in " << c.source;
  ASSERT_TRUE(peak.has_value());
  if (kMemoryIsMeasurable) {
    EXPECT_LT(*peak, kResidentBoundKiB);
  }

  std::optional<ChildExit> ended = answerKeyWait(*screen);
  ASSERT_TRUE(ended.has_value()) << "the key did not end the wait";
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 1);
  port.update();
  EXPECT_EQ(port.lines().size(), c.portLines) << port.received().substr(0, 200);
  if (c.portLines > 2 && port.lines().size() == c.portLines) {
    EXPECT_EQ(port.lines().back(), "ATH");
  }
  EXPECT_EQ(snapshotOf(directory), before) << "a file was changed, made or removed";
  EXPECT_EQ(foreignControls(screen->received()), std::vector<std::string>{});
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
  EXPECT_TRUE(screen->cursor().visible);
}

std::vector<Refused> refusedInput() {
  auto pageOf = [](std::string bytes) {
    return [bytes](const RunDirectory& directory, const std::string& port) {
      directory.writeSettings(port, kPageFile, kPagerNumber);
      directory.write(kPageFile, bytes);
    };
  };
  auto pageFileNamed = [](std::string name) {
    return [name](const RunDirectory& directory, const std::string& port) {
      directory.writeSettings(port, name, kPagerNumber);
      directory.write(kPageFile, "42\r\n");
    };
  };
  std::vector<Refused> cases = {
      // The line is read whole; joining it into the paging notice passes
      // the longest text.
      {"PageLineOf32766Bytes", pageOf(std::string(32766, '7')), "Illegal function call",
       "paging/run.cc", 3},
      {"PageLineOf32767Bytes", pageOf(std::string(32767, '7') + "\r\n42\r\n"),
       "Illegal function call", "paging/page_request.cc", 3},
      {"SettingsLineOf32767Bytes",
       [](const RunDirectory& directory, const std::string& port) {
         directory.write("VARNOKE.CFG", std::string(32767, 'C') + "\r\n" + port + "\r\n" +
                                            kPageFile + "\r\n" + kPagerNumber + "\r\n");
         directory.write(kPageFile, "42\r\n");
       },
       "Illegal function call", "paging/settings.cc", 0},
      {"Settings200MBInOneLine",
       [](const RunDirectory& directory, const std::string&) {
         writeRepeated(directory / "VARNOKE.CFG", "COM2", k200MB);
         directory.write(kPageFile, "42\r\n");
       },
       "Illegal function call", "paging/settings.cc", 0},
      // 2,097,152 lines: read to the end, one line short of a group.
      {"Settings200MBOfLines",
       [](const RunDirectory& directory, const std::string&) {
         writeRepeated(directory / "VARNOKE.CFG", std::string(98, 'L') + "\r\n", k200MB);
         directory.write(kPageFile, "42\r\n");
       },
       "Input past end of file", "paging/settings.cc", 0},
      {"SettingsOfBinaryGarbage",
       [](const RunDirectory& directory, const std::string&) {
         directory.write("VARNOKE.CFG", garbageLine(4096, 1));
         directory.write(kPageFile, "42\r\n");
       },
       "Input past end of file", "paging/settings.cc", 0},
      // Shown in full, control codes and all; the dial line is too long.
      {"PageOfBinaryGarbage", pageOf(garbageLine(4096, 2)), "Illegal function call",
       "paging/modem.cc", 3},
      // Nobody will ever write: the read gives up after its bound.
      {"PageFileIsAFifoWithoutWriter",
       [](const RunDirectory& directory, const std::string& port) {
         directory.writeSettings(port, kPageFile, kPagerNumber);
         mkfifo((directory / kPageFile).c_str(), 0600);
       },
       "Device timeout", "paging/page_request.cc", 3},
      {"PageFileIsADirectory",
       [](const RunDirectory& directory, const std::string& port) {
         directory.writeSettings(port, "PAGEDIR", kPagerNumber);
         fs::create_directory(directory / "pagedir");
         directory.write("pagedir/PAGE.TXT", "42\r\n");
       },
       "Path/File access error", "paging/page_request.cc", 3},
  };
  for (char forbidden : std::string("\"+,:;<=>[]|*?\x01\t")) {
    char name[32];
    std::snprintf(name, sizeof name, "PageFileNameWith0x%02X", forbidden);
    // A character that ends a word for DEL is refused before the modem is
    // reset: the name would not be one name on the DEL line.
    const bool wordBreak = std::string_view(",;=\t").find(forbidden) != std::string_view::npos;
    cases.push_back({name, pageFileNamed(std::string("PA") + forbidden + "GE.TXT"), "Bad file name",
                     wordBreak ? "paging/run.cc" : "paging/page_request.cc",
                     std::size_t{wordBreak ? 0u : 3u}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(HostileInput, InputThatEndsTheRun, ::testing::ValuesIn(refusedInput()),
                         [](const ::testing::TestParamInfo<Refused>& info) {
                           return info.param.name;
                         });

// --- Endless input --------------------------------------------------------------------------

// A source that never ends: one that never ends a line (/dev/zero, or a
// FIFO that a writer keeps full of NULs for as long as the test runs), or
// one of lines that keep coming (/dev/urandom, a FIFO fed short lines).
struct Endless {
  std::string name;
  bool settings;        // VARNOKE.CFG is the endless file; otherwise the request
  std::string device;   // the device it links to; empty: a FIFO fed with `feed`
  std::string feed;
  std::string words;    // within the diagnostic line
};

void PrintTo(const Endless& c, std::ostream* out) { *out << c.name; }

class EndlessInput : public ::testing::TestWithParam<Endless> {};

// Past 1 MiB without a line end the file is error 5, within seconds and not
// by a signal; the run goes its usual way out: the hang-up line after the
// off-hook line, the request kept, exit 1.
TEST_P(EndlessInput, IsAnIllegalFunctionCallWithinSeconds) {
  const Endless& c = GetParam();
  RunDirectory directory;
  ModemPort port;
  const std::string endless = c.settings ? "VARNOKE.CFG" : kPageFile;
  if (!c.settings) directory.writeSettings(port.path(), kPageFile, kPagerNumber);
  if (c.settings) directory.write(kPageFile, "42\r\n");
  std::atomic<bool> feeding{true};
  std::thread feeder;
  int writer = -1;
  if (c.device.empty()) {
    ASSERT_EQ(mkfifo((directory / endless).c_str(), 0600), 0);
    writer = ::open((directory / endless).c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    feeder = std::thread([&] {
      std::string block;
      while (block.size() < 65536) block += c.feed;
      while (feeding) {
        pollfd room{writer, POLLOUT, 0};
        if (poll(&room, 1, 50) > 0) {
          [[maybe_unused]] ssize_t written = ::write(writer, block.data(), block.size());
        }
      }
    });
  } else {
    fs::create_symlink(c.device, directory / endless);
  }
  const auto started = std::chrono::steady_clock::now();
  auto screen = startVarnoke(directory);

  const bool reported = screen->waitForText("Hit any key to return to system", 30s);
  const auto took = std::chrono::steady_clock::now() - started;
  std::optional<ShownReport> report = reportOnScreen(*screen);
  std::optional<ChildExit> ended = reported ? answerKeyWait(*screen) : std::nullopt;
  feeding = false;
  if (feeder.joinable()) feeder.join();
  if (writer >= 0) ::close(writer);

  ASSERT_TRUE(reported) << "no report; the screen ends with: " << screen->rowText(20);
  // The request is read after the reset line, its pause and the off-hook line.
  EXPECT_LT(took, c.settings ? 6s : 8s);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->message, "Illegal function call");
  EXPECT_EQ(report->segment,
            segmentOfSource(c.settings ? "paging/settings.cc" : "paging/page_request.cc"));
  EXPECT_NE(plainWordsLine(screen->received()).find(c.words), std::string::npos)
      << plainWordsLine(screen->received());
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->code, 1);
  port.update();
  const std::vector<std::string> lines =
      c.settings ? std::vector<std::string>{} : std::vector<std::string>{"ATH", "ATH1", "ATH"};
  EXPECT_EQ(port.lines(), lines);
  EXPECT_TRUE(directory.has(endless)) << "the file is kept";
  EXPECT_TRUE(modesAsFound(screen->terminalModes()));
}

std::vector<Endless> endlessSources() {
  const std::string noLineEnd = "without a line end";
  const std::string tooMuch = "more than 1 MiB from a device or FIFO";
  const std::string nuls(1, '\0');
  return {
      {"RequestOnDevZero", false, "/dev/zero", "", noLineEnd},
      {"RequestOnAFifoFedForever", false, "", nuls, noLineEnd},
      {"SettingsOnDevZero", true, "/dev/zero", "", noLineEnd},
      {"SettingsOnAFifoFedForever", true, "", nuls, noLineEnd},
      {"RequestOnDevUrandom", false, "/dev/urandom", "", tooMuch},
      {"RequestOnAFifoOfShortLines", false, "", "42\r\n", tooMuch},
      {"SettingsOnDevUrandom", true, "/dev/urandom", "", tooMuch},
      {"SettingsOnAFifoOfShortLines", true, "", "COM1\r\n", tooMuch},
  };
}

INSTANTIATE_TEST_SUITE_P(HostileInput, EndlessInput,
                         ::testing::ValuesIn(endlessSources()),
                         [](const ::testing::TestParamInfo<Endless>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace varnoke::testing
