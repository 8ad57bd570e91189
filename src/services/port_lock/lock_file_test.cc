/*
 * Pins down the lock file format from both sides: the names and bytes written for a device and a
 * pid, and what is read back from files that may come from other programs. Parsing is tested on
 * plain strings first, then readLockFile on files in a FakeSystem, where it must also sort out
 * missing and unreadable ones. Each test builds its own data, so their order does not matter.
 */
#include "services/port_lock/lock_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "services/system/fake_system.h"

namespace varnoke::port {
namespace {

TEST(LockFile, NamesFollowTheDevicePath) {
  const struct {
    const char* device;
    const char* name;
  } cases[] = {
      {"/dev/ttyS1", "LCK..ttyS1"},
      {"/dev/ttyUSB0", "LCK..ttyUSB0"},
      {"/dev/pts/3", "LCK..pts_3"},
      {"/dev/serial/by-id/usb-x", "LCK..serial_by-id_usb-x"},
      {"/tmp/modems/one", "LCK..tmp_modems_one"},
  };
  for (const auto& c : cases) EXPECT_EQ(lockFileName(c.device), c.name) << c.device;
  EXPECT_EQ(lockFilePath("/var/lock", "/dev/pts/3"), "/var/lock/LCK..pts_3");
  // A lock directory that already ends in "/" must not produce a double slash.
  EXPECT_EQ(lockFilePath("/var/lock/", "/dev/ttyS0"), "/var/lock/LCK..ttyS0");
}

TEST(LockFile, ContentIsTheHdbForm) {
  EXPECT_EQ(lockFileContent(4200), "      4200\n");
  // Ten digits fill the whole field, so no blank precedes them.
  EXPECT_EQ(lockFileContent(1234567890), "1234567890\n");
}

// Copies the int in the host's own byte order, so the binary cases hold on little-endian and
// big-endian machines alike.
std::string binary(int pid) {
  std::string bytes(sizeof pid, '\0');
  std::memcpy(bytes.data(), &pid, sizeof pid);
  return bytes;
}

// "123\n" is four bytes long, just like the binary form, so text has to win: 123, not the int
// those bytes would make.
TEST(LockFile, ParsesHdbTextAndTheOldBinaryForm) {
  const struct {
    const char* name;
    std::string bytes;
    std::optional<int> pid;
  } cases[] = {
      {"hdb", "      4200\n", 4200},
      {"no line end", "4200", 4200},
      {"program name after it", "      4200 minicom root\n", 4200},
      {"four text bytes are text", "123\n", 123},
      {"binary", binary(31337), 31337},
      {"empty", "", std::nullopt},
      {"blanks only", "          \n", std::nullopt},
      {"zero", "         0\n", std::nullopt},
      {"negative", "        -5\n", std::nullopt},
      {"words", "locked\n", std::nullopt},
      {"digits run into letters", "  42abc\n", std::nullopt},
      {"too large", "99999999999999\n", std::nullopt},
      {"binary zero", binary(0), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseLockFile(c.bytes), c.pid) << c.name;
}

TEST(LockFile, ReadingTellsMissingHolderGarbageAndUnreadable) {
  FakeSystem system;
  system.addFile("/var/lock/LCK..held", "      77\n");
  system.addFile("/var/lock/LCK..junk", "x");
  system.addFile("/var/lock/LCK..shut", "      77\n");
  // Its bytes equal those of LCK..held, so only the failed read can set the two results apart.
  system.setUnreadable("/var/lock/LCK..shut");
  using Kind = LockFileReading::Kind;
  EXPECT_EQ(readLockFile(system, "/var/lock/LCK..none").kind, Kind::kMissing);
  LockFileReading held = readLockFile(system, "/var/lock/LCK..held");
  EXPECT_EQ(held.kind, Kind::kHolder);
  EXPECT_EQ(held.pid, 77);
  EXPECT_EQ(readLockFile(system, "/var/lock/LCK..junk").kind, Kind::kGarbage);
  EXPECT_EQ(readLockFile(system, "/var/lock/LCK..shut").kind, Kind::kUnreadable);
  // Checked after all four reads, so the unreadable and garbage paths must not leave a handle open
  // either.
  EXPECT_EQ(system.openHandleCount(), 0);
}

}  // namespace
}  // namespace varnoke::port
