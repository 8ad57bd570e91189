#include "demo/hayes_modem.h"

#include <cctype>
#include <cstdio>

namespace varnoke::demo {
namespace {

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

// What a dial string does: digits before the first comma are the number
// dialled; each comma is a pause; what follows is sent as tones.
std::string describeDial(std::string_view dial) {
  std::size_t comma = dial.find(',');
  std::string number(dial.substr(0, comma));
  if (comma == std::string_view::npos) return "dial " + number;
  std::size_t tones = dial.find_first_not_of(',', comma);
  std::size_t pauses = (tones == std::string_view::npos ? dial.size() : tones) - comma;
  std::string result = "dial " + number + ", pause " + std::to_string(pauses) +
                       (pauses == 1 ? " time" : " times");
  if (tones != std::string_view::npos) result += ", tones " + std::string(dial.substr(tones));
  return result;
}

}  // namespace

std::string HayesModem::receive(std::string_view bytes, std::int64_t millis) {
  std::string answer;
  for (char c : bytes) {
    if (c == '\r') {
      answer += answerLine(pending_, millis);
      pending_.clear();
    } else if (c != '\n' && pending_.size() < 256) {
      pending_ += c;
    }
  }
  return answer;
}

std::string HayesModem::answerLine(const std::string& line, std::int64_t millis) {
  std::string command = upper(line);
  while (!command.empty() && command.back() == ' ') command.pop_back();
  if (command.empty()) return "";
  ModemLogEntry entry{millis, line, ""};
  std::string result = "OK";
  if (command.rfind("AT", 0) != 0) {
    entry.meaning = "not a command";
    result = "ERROR";
  } else if (command == "ATH" || command == "ATH0") {
    entry.meaning = "hang up";
    offHook_ = false;
  } else if (command == "ATH1") {
    entry.meaning = "off hook";
    offHook_ = true;
  } else if (command.rfind("ATDT", 0) == 0 || command.rfind("ATD", 0) == 0) {
    std::size_t start = command.rfind("ATDT", 0) == 0 ? 4 : 3;
    std::string dial = command.substr(start);
    dial.erase(0, dial.find_first_not_of(' '));
    entry.meaning = describeDial(dial);
    offHook_ = true;
  } else {
    entry.meaning = "command";
  }
  log_.push_back(entry);
  return "\r\n" + result + "\r\n";
}

std::string formatLogEntry(const ModemLogEntry& entry) {
  char time[32];
  std::snprintf(time, sizeof time, "%7.3f s", static_cast<double>(entry.millisSinceStart) / 1000.0);
  return std::string(time) + "  " + entry.command + "  (" + entry.meaning + ")";
}

}  // namespace varnoke::demo
