// The location printed in a failure report: a pair of 16-bit values that
// names the failing call. The program does not lie at a segment and offset,
// so the pair is made from the call's place in the source instead: the
// segment is a hash of the source file's name relative to the source tree's
// src/ directory, the offset is the line. The same call therefore prints the
// same pair in every build on every machine, and two calls print different
// pairs as long as no two source files share a segment (a unit test checks
// every file of src/) and no file passes 65,535 lines.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/failure/failure.h"

namespace varnoke {

struct ReportLocation {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

// The file's name relative to the src/ directory of this source tree, e.g.
// "paging/run.cc", whatever directory the tree was built in. A file outside
// src/ keeps the part after the tree's root ("tests/e2e/x_test.cc"); a name
// that names neither is returned as it stands.
std::string_view sourceNameOf(std::string_view file);

// The segment of a file, from its name as sourceNameOf gives it.
std::uint16_t segmentOf(std::string_view sourceName);

ReportLocation locationOf(CallSite site);

}  // namespace varnoke
