// A small simulated Hayes modem for the demonstration run: it takes AT
// command lines ended by CR, answers each as a modem in verbose mode with
// echo off would, and keeps a log of every command with the time it came.
// It never dials anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnoke::demo {

struct ModemLogEntry {
  std::int64_t millisSinceStart = 0;
  std::string command;  // the line as received, without its CR
  std::string meaning;  // what a real modem would do with it
};

class HayesModem {
 public:
  // Takes bytes from the line; returns what the modem answers to them.
  std::string receive(std::string_view bytes, std::int64_t millisSinceStart);

  const std::vector<ModemLogEntry>& log() const { return log_; }
  bool offHook() const { return offHook_; }

 private:
  std::string answerLine(const std::string& line, std::int64_t millis);

  std::string pending_;
  std::vector<ModemLogEntry> log_;
  bool offHook_ = false;
};

// "12.345 s  ATDT555,,,42*116*588  dial 555, pause 3 times, tones 42*116*588"
std::string formatLogEntry(const ModemLogEntry& entry);

}  // namespace varnoke::demo
