// The modem command lines over arbitrary settings and page numbers, read
// back by the interpreter's own parser: whatever the port, the pager number
// and the page number hold (the page request file is written by others),
// each line stays one ECHO command whose output is appended to the port and
// whose words begin with the AT command as composed. No value can add a
// command, a redirection, a line end or any other control byte of its own,
// and of the page number only digits, "*" and "#" reach the dial.
//
// Input: two header bytes (the lengths of the port and of the pager
// number), then the port, the pager number and the page number. NUL bytes
// are dropped, as the line reader drops them from every value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "interpreter/line_parser.h"
#include "paging/modem.h"

namespace varnoke::fuzz {
namespace {

std::string withoutNul(std::string_view bytes) {
  std::string value;
  for (char c : bytes) {
    if (c != '\0') value += c;
  }
  return value;
}

bool isControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

// What a value keeps in a command line: all but "<", ">", "|" and control
// bytes.
std::string plain(std::string_view value) {
  std::string kept;
  for (char c : value) {
    if (std::string_view("<>|").find(c) == std::string_view::npos && !isControl(c)) kept += c;
  }
  return kept;
}

// What the page number gives the dial: what a numeric pager shows.
std::string pagerSymbols(std::string_view value) {
  std::string kept;
  for (char c : value) {
    if ((c >= '0' && c <= '9') || c == '*' || c == '#') kept += c;
  }
  return kept;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The port as the interpreter names the redirection's target: its first
// word after leading blanks.
std::string portName(std::string_view port) {
  std::size_t start = 0;
  while (start < port.size() && isBlank(port[start])) ++start;
  std::size_t end = start;
  while (end < port.size() && !isBlank(port[end])) ++end;
  return std::string(port.substr(start, end - start));
}

void requireOneEcho(const Text& line, std::string_view port, std::string_view words) {
  for (char c : line.view()) {
    require(!isControl(c), "a command line holds no control byte", line.view());
  }
  std::vector<interpreter::Command> commands = interpreter::parseLine(line.view());
  require(commands.size() == 1, "a modem line is one command", line.view());
  const interpreter::Command& command = commands.front();
  require(command.verb == interpreter::Verb::kEcho, "a modem line is an ECHO", line.view());
  require(!command.input.has_value(), "a modem line reads no input", line.view());
  require(command.output.has_value() && command.output->append &&
              command.output->name == portName(port),
          "a modem line appends to the port", line.view());
  interpreter::EchoArguments echo = interpreter::parseEchoArguments(command.rest);
  require(echo.kind == interpreter::EchoArguments::Kind::kWords &&
              echo.words.substr(0, words.size()) == words,
          "the modem gets the AT command as composed", line.view());
}

}  // namespace
}  // namespace varnoke::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnoke;
  using namespace varnoke::fuzz;
  ByteReader input(data, size);
  std::size_t portLength = input.byte(), pagerLength = input.byte();
  std::string port = withoutNul(input.take(portLength));
  std::string pagerNumber = withoutNul(input.take(pagerLength));
  std::string pageNumber = withoutNul(input.rest());
  ThrowingFailureHandler handler;
  Error error = failureOf([&] {
    Text portText(port), pagerText(pagerNumber), pageText(pageNumber);
    std::string plainPort = plain(port);
    requireOneEcho(hangUpLine(portText), plainPort, "ATH");
    requireOneEcho(offHookLine(portText), plainPort, "ATH1");
    requireOneEcho(dialLine(portText, pagerText, pageText), plainPort,
                   "ATDT " + plain(pagerNumber) + ",,," + pagerSymbols(pageNumber) + "*116*588");
  });
  require(error == 0, "the lines of values this short are always composed",
          std::to_string(error));
  return 0;
}
