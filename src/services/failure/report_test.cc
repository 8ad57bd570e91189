/*
 * Holds the report to its wording byte for byte: first the message table, then whole reports with
 * and without an address, then one with a message handed in. The expectations are literals and not
 * built from the code's own constants, so a changed blank, digit or line end fails here.
 */
#include "services/failure/report.h"

#include <gtest/gtest.h>

#include "services/failure/messages.h"

namespace varnoke {
namespace {

TEST(Messages, EveryNumberedMessageAndUnknownNumbers) {
  struct Case {
    Error error;
    std::string_view message;
  };
  // 263 is 256 + 7: a lookup that cut the number to one byte would answer "Out of memory" for it.
  const Case cases[] = {
      {5, "Illegal function call"}, {6, "Overflow"},
      {7, "Out of memory"},          {11, "Division by zero"},
      {14, "Out of string space"},   {24, "Device timeout"},
      {52, "Bad file name or number"}, {53, "File not found"},
      {54, "Bad file mode"},         {55, "File already open"},
      {57, "Device I/O error"},      {62, "Input past end of file"},
      {64, "Bad file name"},         {68, "Device unavailable"},
      {70, "Permission denied"},     {71, "Disk not ready"},
      {72, "Disk-media error"},      {75, "Path/File access error"},
      {76, "Path not found"},        {255, "Unprintable error"},
      // Numbers without a message of their own, and values that are no error.
      {1, "Unprintable error"},      {8, "Unprintable error"},
      {100, "Unprintable error"},    {254, "Unprintable error"},
      {0, "Unprintable error"},      {-1, "Unprintable error"},
      {263, "Unprintable error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messageFor(c.error), c.message) << "error " << c.error;
    EXPECT_EQ(reportFormFor(c.error), ReportForm::kFull) << "error " << c.error;
  }
}

TEST(Report, LocationInUpperCaseHexWithLeadingZerosAndNoneInTheStartUpForm) {
  struct Case {
    Error error;
    ReportLocation location;
    std::string_view bytes;
  };
  // The two blanks before "at" are the one that ends kModuleNameField and the one that begins " at
  // address ". The last row passes a location too, and none of it may appear in the bytes.
  const Case cases[] = {
      {53, {0x1A2B, 0x00A5}, "\r\nFile not found in module VARNOKE  at address 1A2B:00A5\r\n"},
      {5, {0x0000, 0x0000}, "\r\nIllegal function call in module VARNOKE  at address 0000:0000\r\n"},
      {14, {0xFFFF, 0xFFFF}, "\r\nOut of string space in module VARNOKE  at address FFFF:FFFF\r\n"},
      {75, {0x00C0, 0x0ABC}, "\r\nPath/File access error in module VARNOKE  at address 00C0:0ABC\r\n"},
      {100, {0xBEEF, 0x0001}, "\r\nUnprintable error in module VARNOKE  at address BEEF:0001\r\n"},
      {errors::kRequiresDos210, {0x1234, 0x5678}, "\r\nRequires DOS 2.10 or later\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatReport(c.error, c.location), c.bytes) << "error " << c.error;
  }
}

TEST(Report, AModemAnswerIsAFullReportWithTheAnswerAsItsMessage) {
  // The message handed in replaces only the wording; the form still follows from the error number,
  // so module and address stay.
  EXPECT_EQ(formatReport(errors::kModemAnswered, {0x0102, 0x0304}, "Modem answered BUSY"),
            "\r\nModem answered BUSY in module VARNOKE  at address 0102:0304\r\n");
  EXPECT_EQ(reportFormFor(errors::kModemAnswered), ReportForm::kFull);
}

}  // namespace
}  // namespace varnoke
