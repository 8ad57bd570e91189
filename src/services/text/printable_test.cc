/*
 * Compares printableAscii's output for plain text and for control, high and NUL bytes.
 */
#include "services/text/printable.h"

#include <gtest/gtest.h>

namespace varnoke {
namespace {

TEST(PrintableAscii, WritesEveryByteOutsidePrintableAsciiAsItsCode) {
  EXPECT_EQ(printableAscii("page 42 ~"), "page 42 ~");
  // The length of 11 keeps the embedded NUL.
  EXPECT_EQ(printableAscii(std::string("\x1b]0;x\x07\x9b\xff\x7f\0\\", 11)),
            "\\x1b]0;x\\x07\\x9b\\xff\\x7f\\x00\\");
}

}  // namespace
}  // namespace varnoke
