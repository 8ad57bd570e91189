// One row of the benchmark suite's table, as every benchmark program prints
// it: what was measured, its figure, the target, the peer's figure from the
// same run, and whether the target was met. scripts/bench runs the
// programs and puts their rows under one heading.
#pragma once

#include <cstdio>
#include <string>

namespace varnoke::bench {

inline void printRow(const std::string& measure, const std::string& figure,
                     const std::string& target, const std::string& peer, bool met) {
  std::printf("| %-47s | %-14s | %-21s | %-40s | %-7s |\n", measure.c_str(), figure.c_str(),
              target.c_str(), peer.c_str(), met ? "met" : "NOT MET");
  std::fflush(stdout);
}

inline std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace varnoke::bench
