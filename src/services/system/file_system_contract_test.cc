// The file system's contract, held by the real system and the in-memory one.
#include <gtest/gtest.h>

#include <algorithm>

#include "services/system/contract_fixture.h"

namespace varnoke {
namespace {

using namespace std::chrono_literals;

using contract::Contract;

// Typed fixture whose tests run once for each type in contract::Environments, so one set of
// expectations binds all of them. Contract<Environment> is a dependent base, which is why the
// tests reach env and system through this->.
template <typename Environment>
class FileSystemContract : public Contract<Environment> {};
TYPED_TEST_SUITE(FileSystemContract, contract::Environments, contract::EnvironmentName);

// Drains an open handle in chunks of up to 64 bytes and leaves closing it to the caller. A read
// error ends the loop just as the end of the data does, so a failure shows up as a string shorter
// than the caller expected.
std::string readAll(System& system, FileHandle handle) {
  std::string bytes;
  char buffer[64];
  for (;;) {
    ReadOutcome got = system.read(handle, buffer, sizeof buffer, 0ms);
    // A 5-byte file takes two rounds: the first returns count 5, the second count 0 with kNone,
    // which ends the loop. A short count alone is not taken for the end.
    if (got.error != HostError::kNone || got.count == 0) return bytes;
    bytes.append(buffer, got.count);
  }
}

// Tries each path first for reading, then for appending, and compares both errors with the table.
TYPED_TEST(FileSystemContract, OpenErrorsFollowTheHost) {
  auto& env = this->env;
  System& system = this->system;
  env.makeFile("page.txt", "123");
  env.makeDirectory("sub");
  env.makeFile("locked.txt", "");
  // The lock stops reading and not writing: the row for this file expects kLocked in the first
  // column and kNone in the second.
  env.holdExclusiveLock("locked.txt");
  struct Case {
    std::string path;
    HostError reading;
    HostError writing;
  };
  // A missing last component is kNotFound for reading and is created for writing. A missing
  // directory on the way, or a file standing where a directory is needed, is kPathNotFound both
  // ways. The empty path is kNotFound even for writing.
  const Case cases[] = {
      {env.path("missing.txt"), HostError::kNotFound, HostError::kNone},
      {env.path("nodir/page.txt"), HostError::kPathNotFound, HostError::kPathNotFound},
      {env.path("page.txt/x"), HostError::kPathNotFound, HostError::kPathNotFound},
      {env.path("page.txt/."), HostError::kPathNotFound, HostError::kPathNotFound},
      // Every directory on the way must be there, also one that ".." leaves.
      {env.path("nodir/../page.txt"), HostError::kPathNotFound, HostError::kPathNotFound},
      {env.path("page.txt/../page.txt"), HostError::kPathNotFound, HostError::kPathNotFound},
      {env.path("sub/../page.txt"), HostError::kNone, HostError::kNone},
      {env.path("sub"), HostError::kIsDirectory, HostError::kIsDirectory},
      {env.path("locked.txt"), HostError::kLocked, HostError::kNone},
      {"", HostError::kNotFound, HostError::kNotFound},
  };
  // Reading has to come before writing within a row: the append creates missing.txt, so the
  // opposite order would find the file and lose the expected kNotFound.
  for (const Case& c : cases) {
    OpenOutcome reading = system.openForReading(c.path);
    EXPECT_EQ(reading.error, c.reading) << c.path;
    // The handle is valid only when the error is kNone, so a refused open has nothing to close.
    if (reading.error == HostError::kNone) {
      EXPECT_EQ(system.close(reading.handle), HostError::kNone);
    }
    // kAppend leaves existing bytes alone. With kTruncate the "sub/../page.txt" row would empty
    // page.txt and the check of its contents at the end would fail.
    OpenOutcome writing = system.openForWriting(c.path, WriteMode::kAppend);
    EXPECT_EQ(writing.error, c.writing) << c.path;
    if (writing.error == HostError::kNone) {
      EXPECT_EQ(system.close(writing.handle), HostError::kNone);
    }
  }
  EXPECT_EQ(system.entryKind(env.path("missing.txt")), EntryKind::kRegular)
      << "opening for writing creates the file";
  EXPECT_EQ(env.contents("page.txt"), "123") << "appending nothing changes nothing";
}

TYPED_TEST(FileSystemContract, ARefusedFileCanBeNeitherReadNorWritten) {
  // GTEST_SKIP leaves the test body at once, before any file is made. An environment may be unable
  // to refuse access, as when the tests run as root, whom mode bits do not hold back.
  if (!TypeParam::refusesAccess()) GTEST_SKIP() << "mode bits refuse nothing here";
  this->env.makeFile("secret.txt", "123");
  this->env.makeUnreadable("secret.txt");
  EXPECT_EQ(this->system.openForReading(this->env.path("secret.txt")).error,
            HostError::kAccessDenied);
  EXPECT_EQ(this->system.openForWriting(this->env.path("secret.txt"), WriteMode::kAppend).error,
            HostError::kAccessDenied);
}

TYPED_TEST(FileSystemContract, WritesAppendOrTruncateAndReadsHonourTheSize) {
  auto& env = this->env;
  System& system = this->system;
  // The file goes from one line to two, back to one at the truncation, then to two again. Had
  // kTruncate appended, four lines would be left; had kAppend truncated, one.
  for (WriteMode mode : {WriteMode::kAppend, WriteMode::kAppend, WriteMode::kTruncate,
                         WriteMode::kAppend}) {
    // The first pass finds no file, so kAppend must create it. Opening afresh on each pass is what
    // puts the mode to the test, since it takes effect at the open.
    OpenOutcome out = system.openForWriting(env.path("Log.Txt"), mode);
    ASSERT_EQ(out.error, HostError::kNone);
    EXPECT_EQ(system.write(out.handle, "ATH\r\n", 100ms), HostError::kNone);
    EXPECT_EQ(system.close(out.handle), HostError::kNone);
  }
  EXPECT_EQ(env.contents("Log.Txt"), "ATH\r\nATH\r\n") << "appended twice, truncated, appended";

  env.makeFile("page.txt", "12345");
  OpenOutcome in = system.openForReading(env.path("page.txt"));
  ASSERT_EQ(in.error, HostError::kNone);
  char buffer[8] = {};
  // Reads continue where the last one stopped: 3 of the 5 bytes here, then the remaining 2
  // although 8 are asked for, then a count of 0.
  EXPECT_EQ(system.read(in.handle, buffer, 3, 0ms).count, 3u);
  EXPECT_EQ(std::string(buffer, 3), "123");
  EXPECT_EQ(system.read(in.handle, buffer, 8, 0ms).count, 2u);
  ReadOutcome end = system.read(in.handle, buffer, 8, 0ms);
  EXPECT_EQ(end.count, 0u);
  EXPECT_EQ(end.error, HostError::kNone) << "the end of the data";
  EXPECT_EQ(system.close(in.handle), HostError::kNone);
  // No open comes between the two closes, so the number cannot have been given to another file in
  // the meantime and the second close must fail.
  EXPECT_EQ(system.close(in.handle), HostError::kOther) << "a handle is closed once";

  // A handle does only what it was opened for.
  OpenOutcome out = system.openForWriting(env.path("page.txt"), WriteMode::kAppend);
  EXPECT_EQ(system.read(out.handle, buffer, 8, 0ms).error, HostError::kOther);
  system.close(out.handle);
  in = system.openForReading(env.path("page.txt"));
  EXPECT_EQ(system.write(in.handle, "x", 100ms), HostError::kOther);
  system.close(in.handle);
  // The refused write left no trace, and neither did opening for append without writing.
  EXPECT_EQ(env.contents("page.txt"), "12345");
}

// On a POSIX host, removing a name does not end the file while a handle is still open on it; the
// in-memory system has to keep the bytes alive in the same way.
TYPED_TEST(FileSystemContract, AnOpenFileIsReadWholeAfterItsNameIsRemoved) {
  this->env.makeFile("page.txt", "12345");
  OpenOutcome in = this->system.openForReading(this->env.path("page.txt"));
  ASSERT_EQ(in.error, HostError::kNone);
  // The name goes before the first read, so all five bytes have to come from a file that no longer
  // has a name.
  EXPECT_EQ(this->system.removeFile(this->env.path("page.txt")), HostError::kNone);
  EXPECT_EQ(readAll(this->system, in.handle), "12345");
  this->system.close(in.handle);
}

// Removes one entry of each sort, then checks that the removed names are gone, that the link
// targets survive and that nothing else in the directory was touched.
TYPED_TEST(FileSystemContract, RemoveTakesRegularFilesAndLinksOnly) {
  auto& env = this->env;
  System& system = this->system;
  env.makeFile("page.txt", "");
  env.makeFile("kept.txt", "kept");
  env.makeDirectory("sub");
  std::string device = env.makeTerminal();
  env.makeSymbolicLink("to-file", env.path("kept.txt"));
  env.makeSymbolicLink("to-device", device);
  env.makeSymbolicLink("dangling", env.path("gone.txt"));
  struct Case {
    std::string path;
    HostError error;
  };
  // Directories and character devices answer kAccessDenied, yet a link to a device can be removed,
  // because the decision looks at the entry itself and not at its target.
  const Case cases[] = {
      {env.path("sub"), HostError::kAccessDenied},
      {env.nullDevice(), HostError::kAccessDenied},
      {device, HostError::kAccessDenied},
      {env.path("gone.txt"), HostError::kNotFound},
      {env.path("nodir/gone.txt"), HostError::kPathNotFound},
      {env.path("page.txt"), HostError::kNone},
      // A link goes, never what it leads to.
      {env.path("to-file"), HostError::kNone},
      {env.path("to-device"), HostError::kNone},
      {env.path("dangling"), HostError::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(system.removeFile(c.path), c.error) << c.path;
  for (const char* gone : {"page.txt", "to-file", "to-device", "dangling"}) {
    EXPECT_EQ(system.entryKind(env.path(gone)), EntryKind::kMissing) << gone;
    // entryKind follows links, so a link left dangling would also be kMissing. That no link target
    // can be read any more is what shows that the link itself is gone.
    EXPECT_EQ(system.symbolicLinkTarget(env.path(gone)), std::nullopt) << gone;
  }
  EXPECT_EQ(env.contents("kept.txt"), "kept");
  EXPECT_EQ(system.entryKind(device), EntryKind::kCharDevice);
  // The refused "sub" must still be listed beside kept.txt. The listing holds bare names, without
  // "." and "..".
  std::optional<std::vector<std::string>> left = system.listDirectory(env.path(""));
  ASSERT_TRUE(left.has_value());
  // The order of a listing is not part of the contract, so it is sorted before the comparison.
  std::sort(left->begin(), left->end());
  EXPECT_EQ(*left, (std::vector<std::string>{"kept.txt", "sub"}));
}

// Holds entryKind, which follows links, against listDirectory, which names the entries themselves:
// a dangling link is kMissing to the first and still present in the second.
TYPED_TEST(FileSystemContract, EntryKindsAndListings) {
  auto& env = this->env;
  System& system = this->system;
  env.makeFile("zeta.txt", "");
  env.makeFile("alpha.txt", "");
  env.makeDirectory("sub");
  env.makeSymbolicLink("link", env.path("alpha.txt"));
  env.makeSymbolicLink("dangling", env.path("gone.txt"));
  struct Case {
    std::string path;
    EntryKind kind;
  };
  // The path is walked and not simplified as text: "nodir/../zeta.txt" is kMissing although
  // zeta.txt exists, because nodir does not.
  const Case cases[] = {
      {env.path("zeta.txt"), EntryKind::kRegular},
      {env.path("sub"), EntryKind::kDirectory},
      {env.path("sub/."), EntryKind::kDirectory},
      {env.path(""), EntryKind::kDirectory},
      {env.nullDevice(), EntryKind::kCharDevice},
      {env.path("link"), EntryKind::kRegular},
      {env.path("dangling"), EntryKind::kMissing},
      {env.path("gone.txt"), EntryKind::kMissing},
      {env.path("nodir/x"), EntryKind::kMissing},
      {env.path("zeta.txt/x"), EntryKind::kMissing},
      {env.path("nodir/../zeta.txt"), EntryKind::kMissing},
      {"", EntryKind::kMissing},
  };
  for (const Case& c : cases) EXPECT_EQ(system.entryKind(c.path), c.kind) << c.path;

  std::optional<std::vector<std::string>> names = system.listDirectory(env.path(""));
  ASSERT_TRUE(names.has_value());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"alpha.txt", "dangling", "link", "sub", "zeta.txt"}))
      << "a dangling link is listed too";
  // An empty directory gives an empty list, while something that is not a directory gives no list
  // at all. Callers can tell the two apart by has_value().
  EXPECT_EQ(system.listDirectory(env.path("sub")), std::vector<std::string>{});
  EXPECT_EQ(system.listDirectory(env.path("zeta.txt")), std::nullopt);
  EXPECT_EQ(system.listDirectory(env.path("nowhere")), std::nullopt);
  EXPECT_EQ(system.listDirectory(env.path("link")), std::nullopt);
}

// directoryEntry reports two things at once: the kind, which is that of a link's target, and
// whether the name itself is a link.
TYPED_TEST(FileSystemContract, ADirectoryEntryIsTheEntryItselfALinkNotFollowed) {
  auto& env = this->env;
  System& system = this->system;
  env.makeFile("page.txt", "42\r\n");
  env.makeDirectory("sub");
  env.makeFifo("fifo");
  std::string device = env.makeTerminal();
  env.makeSymbolicLink("to-file", env.path("page.txt"));
  env.makeSymbolicLink("to-directory", env.path("sub"));
  env.makeSymbolicLink("to-fifo", env.path("fifo"));
  env.makeSymbolicLink("to-device", device);
  env.makeSymbolicLink("dangling", env.path("gone.txt"));
  struct Case {
    std::string path;
    EntryKind kind;
    bool symbolicLink;
  };
  // The dangling link has kind kMissing and must still be present(), so presence cannot be judged
  // by the kind alone.
  const Case cases[] = {
      {env.path("page.txt"), EntryKind::kRegular, false},
      {env.path("sub"), EntryKind::kDirectory, false},
      {env.path("fifo"), EntryKind::kFifo, false},
      {device, EntryKind::kCharDevice, false},
      {env.path("to-file"), EntryKind::kRegular, true},
      {env.path("to-directory"), EntryKind::kDirectory, true},
      {env.path("to-fifo"), EntryKind::kFifo, true},
      {env.path("to-device"), EntryKind::kCharDevice, true},
      {env.path("dangling"), EntryKind::kMissing, true},
  };
  const std::string self = system.userName();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DirectoryEntry entry = system.directoryEntry(c.path);
    EXPECT_TRUE(entry.present());
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_EQ(entry.symbolicLink, c.symbolicLink);
    // The terminal's owner and removability depend on the host, so those two checks pass it over.
    if (c.path != device) {
      // Made here, by this user, in a directory of this user's.
      EXPECT_EQ(entry.owner, self);
      EXPECT_TRUE(entry.removable);
    }
  }
  // A name with nothing behind it has the same kind as a dangling link; here present() is false,
  // no owner is given and the entry is not removable.
  for (const std::string& nothing :
       {env.path("gone.txt"), env.path("nodir/gone.txt"), env.path("page.txt/x")}) {
    DirectoryEntry entry = system.directoryEntry(nothing);
    EXPECT_FALSE(entry.present()) << nothing;
    EXPECT_EQ(entry.owner, std::nullopt) << nothing;
    EXPECT_FALSE(entry.removable) << nothing;
  }
}

// directoryAccess must judge whether a directory can be written without leaving a trace in it, and
// permissionsOf must describe the target of a link.
TYPED_TEST(FileSystemContract, DirectoryAccessIsALookAtTheDirectory) {
  auto& env = this->env;
  System& system = this->system;
  env.makeDirectory("locks");
  env.makeFile("file", "");
  DirectoryAccess access = system.directoryAccess(env.path("locks"));
  EXPECT_EQ(access.state, DirectoryAccess::State::kWritable);
  EXPECT_EQ(access.owner, system.userName());
  EXPECT_TRUE(access.group.has_value());
  // 0700 masks the owner's three permission bits. At least one must be set; the exact mode depends
  // on the environment, so it is not compared.
  EXPECT_NE(access.mode & 0700u, 0u);
  EXPECT_EQ(system.listDirectory(env.path("locks")), std::vector<std::string>{})
      << "nothing is written to find out";
  // A regular file in the directory's place counts as kMissing, just like a name that does not
  // exist, so callers get one state for "no such directory".
  for (const std::string& missing : {env.path("gone"), env.path("file"), env.path("nodir/x")}) {
    EXPECT_EQ(system.directoryAccess(missing).state, DirectoryAccess::State::kMissing) << missing;
  }
  env.makeSymbolicLink("link", env.path("file"));
  std::optional<EntryPermissions> file = system.permissionsOf(env.path("link"));
  ASSERT_TRUE(file.has_value()) << "a link's target's";
  EXPECT_EQ(file->owner, system.userName());
  EXPECT_NE(file->mode & 0600u, 0u);
  EXPECT_EQ(system.permissionsOf(env.path("gone")), std::nullopt);
}

// symbolicLinkTarget gives the text stored in one link, whether or not it leads anywhere, while
// resolvedPath follows the whole path and gives nothing unless it ends at an existing entry.
TYPED_TEST(FileSystemContract, SymbolicLinksAndResolvedPaths) {
  auto& env = this->env;
  System& system = this->system;
  env.makeFile("page.txt", "42\r\n");
  env.makeDirectory("sub");
  env.makeSymbolicLink("link", env.path("page.txt"));
  env.makeSymbolicLink("dangling", env.path("gone.txt"));

  EXPECT_EQ(system.symbolicLinkTarget(env.path("link")), env.path("page.txt"));
  EXPECT_EQ(system.symbolicLinkTarget(env.path("dangling")), env.path("gone.txt"));
  // A regular file and a missing name both yield nullopt, so this call does not tell "not a link"
  // from "not there".
  EXPECT_EQ(system.symbolicLinkTarget(env.path("page.txt")), std::nullopt);
  EXPECT_EQ(system.symbolicLinkTarget(env.path("gone.txt")), std::nullopt);

  // The resolved form of the plain path serves as the yardstick for the other spellings. Comparing
  // with env.path() instead would assume that the scratch directory's own path contains no links.
  std::optional<std::string> resolved = system.resolvedPath(env.path("page.txt"));
  ASSERT_TRUE(resolved.has_value());
  EXPECT_TRUE(resolved->starts_with("/")) << *resolved;
  EXPECT_EQ(system.resolvedPath(env.path("link")), resolved);
  EXPECT_EQ(system.resolvedPath(env.path("sub/../page.txt")), resolved);
  EXPECT_EQ(system.resolvedPath(env.path("./sub/.././page.txt")), resolved);
  EXPECT_EQ(system.resolvedPath(env.path("dangling")), std::nullopt);
  EXPECT_EQ(system.resolvedPath(env.path("gone.txt")), std::nullopt);
  // Folding "nodir/.." away as text would yield page.txt. The missing directory must make the
  // resolution fail, as it does for opening.
  EXPECT_EQ(system.resolvedPath(env.path("nodir/../page.txt")), std::nullopt);

  OpenOutcome through = system.openForReading(env.path("link"));
  ASSERT_EQ(through.error, HostError::kNone);
  EXPECT_EQ(readAll(system, through.handle), "42\r\n");
  system.close(through.handle);
}

// Follows one link through the loss and return of its target. The link stores a name and not a
// node, so it works again as soon as a file of that name exists.
TYPED_TEST(FileSystemContract, ALinkWhoseFileIsRemovedDangles) {
  auto& env = this->env;
  System& system = this->system;
  env.makeFile("page.txt", "42\r\n");
  env.makeSymbolicLink("link", env.path("page.txt"));
  ASSERT_EQ(system.removeFile(env.path("page.txt")), HostError::kNone);
  EXPECT_EQ(system.entryKind(env.path("link")), EntryKind::kMissing);
  // The link exists but its target does not, which counts as a missing last component: kNotFound
  // and not kPathNotFound.
  EXPECT_EQ(system.openForReading(env.path("link")).error, HostError::kNotFound);
  EXPECT_EQ(system.symbolicLinkTarget(env.path("link")), env.path("page.txt"));
  EXPECT_EQ(system.resolvedPath(env.path("link")), std::nullopt);

  // Writing through a dangling link creates the file it leads to.
  OpenOutcome out = system.openForWriting(env.path("link"), WriteMode::kAppend);
  ASSERT_EQ(out.error, HostError::kNone);
  EXPECT_EQ(system.write(out.handle, "43\r\n", 100ms), HostError::kNone);
  system.close(out.handle);
  EXPECT_EQ(env.contents("page.txt"), "43\r\n");
  // The write went through the link and did not put a regular file in its place; the link still
  // holds the same target text.
  EXPECT_EQ(system.symbolicLinkTarget(env.path("link")), env.path("page.txt"));
  EXPECT_EQ(system.identityAt(env.path("link")), system.identityAt(env.path("page.txt")));
  EXPECT_EQ(system.resolvedPath(env.path("link")), system.resolvedPath(env.path("page.txt")));
}

// Covers one handle of each direction. Both are closed before either is used and nothing is opened
// afterwards, so neither number can refer to a new file.
TYPED_TEST(FileSystemContract, AClosedHandleDoesNothing) {
  this->env.makeFile("page.txt", "12345");
  System& system = this->system;
  OpenOutcome in = system.openForReading(this->env.path("page.txt"));
  OpenOutcome out = system.openForWriting(this->env.path("log.txt"), WriteMode::kAppend);
  ASSERT_EQ(in.error, HostError::kNone);
  ASSERT_EQ(out.error, HostError::kNone);
  system.close(in.handle);
  system.close(out.handle);
  char buffer[8];
  EXPECT_EQ(system.read(in.handle, buffer, sizeof buffer, 0ms).error, HostError::kOther);
  EXPECT_EQ(system.write(out.handle, "x", 100ms), HostError::kOther);
  // Opening for append created log.txt, so it exists and is empty; the write on the closed handle
  // added nothing.
  EXPECT_EQ(this->env.contents("log.txt"), "");
}

// Takes a file's identity before a change, after an append and after a replacement, by path and by
// open handle, and expects both ways to agree.
TYPED_TEST(FileSystemContract, IdentityTellsAFileThatChangedOrWasReplaced) {
  auto& env = this->env;
  System& system = this->system;
  env.makeFile("page.txt", "42\r\n");
  env.makeSymbolicLink("link", env.path("page.txt"));
  std::optional<FileIdentity> first = system.identityAt(env.path("page.txt"));
  ASSERT_TRUE(first.has_value());
  // "42\r\n" is 4 bytes: two digits, carriage return and line feed. Line ends are counted as
  // written.
  EXPECT_EQ(first->size, 4);
  EXPECT_EQ(system.identityAt(env.path("link")), first) << "a link leads to the same file";
  OpenOutcome opened = system.openForReading(env.path("page.txt"));
  EXPECT_EQ(system.identityOf(opened.handle), first);
  system.close(opened.handle);
  EXPECT_EQ(system.identityOf(opened.handle), std::nullopt) << "a closed handle";

  OpenOutcome out = system.openForWriting(env.path("page.txt"), WriteMode::kAppend);
  ASSERT_EQ(system.write(out.handle, "43\r\n", 100ms), HostError::kNone);
  // Taken while the handle is still open, because identityOf gives nullopt once it is closed. The
  // size already includes the write: 4 bytes plus 4 make 8.
  std::optional<FileIdentity> grown = system.identityOf(out.handle);
  system.close(out.handle);
  ASSERT_TRUE(grown.has_value());
  EXPECT_EQ(grown->size, 8);
  EXPECT_EQ(system.identityAt(env.path("page.txt")), grown);
  EXPECT_NE(grown, first);

  ASSERT_EQ(system.removeFile(env.path("page.txt")), HostError::kNone);
  env.makeFile("page.txt", "42\r\n");
  std::optional<FileIdentity> replaced = system.identityAt(env.path("page.txt"));
  ASSERT_TRUE(replaced.has_value());
  // The new file has the same name, size and bytes as the first. A host may hand the freed inode
  // number out again, so the inode alone proves nothing; either it or the modification time must
  // differ.
  EXPECT_TRUE(replaced->inode != first->inode || replaced->modifiedNanos != first->modifiedNanos);
  EXPECT_EQ(system.identityAt(env.path("gone.txt")), std::nullopt);
}

// createExclusiveFile must make a new entry with its contents or change nothing. Any entry already
// under the name gives kExists, and an unusable parent directory gives kRefused.
TYPED_TEST(FileSystemContract, ExclusiveCreationNeverReplaces) {
  auto& env = this->env;
  System& system = this->system;
  env.makeFile("file", "");
  env.makeDirectory("locks");
  std::string lock = env.path("locks/LCK..ttyS1");
  EXPECT_EQ(system.createExclusiveFile(lock, "      4200\n"), CreateOutcome::kCreated);
  EXPECT_EQ(system.createExclusiveFile(lock, "      9999\n"), CreateOutcome::kExists);
  // The first contents are still there, so the second call did not write before it noticed the
  // existing file.
  EXPECT_EQ(env.contents("locks/LCK..ttyS1"), "      4200\n");
  EXPECT_EQ(system.listDirectory(env.path("locks")), std::vector<std::string>{"LCK..ttyS1"})
      << "nothing else is left behind";
  EXPECT_EQ(system.createExclusiveFile(env.path("locks"), "1\n"), CreateOutcome::kExists);
  // openForWriting creates the target of a dangling link; exclusive creation must not follow the
  // link, or "elsewhere" would appear in the directory.
  env.makeSymbolicLink("locks/LCK..ttyS2", env.path("locks/elsewhere"));
  EXPECT_EQ(system.createExclusiveFile(env.path("locks/LCK..ttyS2"), "1\n"),
            CreateOutcome::kExists)
      << "a dangling link is an entry too";
  EXPECT_EQ(system.entryKind(env.path("locks/elsewhere")), EntryKind::kMissing);
  // With the parent missing, or a file in its place, nothing can exist under the name, so the
  // answer is kRefused and not kExists.
  EXPECT_EQ(system.createExclusiveFile(env.path("missing/LCK..ttyS1"), "1\n"),
            CreateOutcome::kRefused);
  EXPECT_EQ(system.createExclusiveFile(env.path("file/LCK..ttyS1"), "1\n"),
            CreateOutcome::kRefused);
}

TYPED_TEST(FileSystemContract, RelativePathsAreTakenFromTheCurrentDirectory) {
  auto& env = this->env;
  System& system = this->system;
  // Read before the move into the scratch directory, so this checks the directory the test started
  // in: an absolute path to an existing directory.
  std::string current = system.currentDirectory();
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(current.front(), '/');
  EXPECT_EQ(system.entryKind(current), EntryKind::kDirectory);

  env.makeFile("page.txt", "12345");
  env.makeDirectory("sub");
  // From here on, names without a leading slash must mean entries of the scratch directory.
  // page.txt and sub were made before the move, and are now looked up by their bare names.
  env.enterScratch();
  // The current directory is compared with the resolved path, as the path the environment hands
  // out may be spelt differently from the one the system reports.
  EXPECT_EQ(system.currentDirectory(), system.resolvedPath(env.path("")));
  EXPECT_EQ(system.entryKind("page.txt"), EntryKind::kRegular);
  EXPECT_EQ(system.entryKind("./sub/../page.txt"), EntryKind::kRegular);
  EXPECT_EQ(system.resolvedPath("page.txt"), system.resolvedPath(env.path("page.txt")));
  OpenOutcome in = system.openForReading("sub/../page.txt");
  ASSERT_EQ(in.error, HostError::kNone);
  EXPECT_EQ(readAll(system, in.handle), "12345");
  system.close(in.handle);
  // kTruncate also creates a file that is missing; reading it back through env shows that it
  // landed in the scratch directory.
  OpenOutcome out = system.openForWriting("new.txt", WriteMode::kTruncate);
  ASSERT_EQ(out.error, HostError::kNone);
  system.close(out.handle);
  EXPECT_EQ(env.contents("new.txt"), "");
  EXPECT_EQ(system.openForReading("nodir/page.txt").error, HostError::kPathNotFound);
}

// What a name leads to is compared before anything is opened: a link
// re-pointed, a file in the node's place or a name gone gets nothing, and
// nothing is made.
TYPED_TEST(FileSystemContract, OpenNodeOpensOnlyTheNodeNoted) {
  auto& env = this->env;
  System& system = this->system;
  env.makeFile("port", "");
  env.makeFile("other", "");
  env.makeSymbolicLink("link", env.path("port"));
  const std::string link = env.path("link");
  // identityAt follows the link, so the node noted is that of "port" and not that of the link.
  std::optional<FileIdentity> found = system.identityAt(link);
  ASSERT_TRUE(found);
  // The node is just device and inode, without size or times. The 4 bytes appended below change
  // the file's identity but not its node, so the note still matches when "port" is opened by its
  // own name later.
  const NodeIdentity noted = nodeOf(*found);

  OpenOutcome opened = system.openNode(link, noted, NodeAccess::kAppend);
  ASSERT_EQ(opened.error, HostError::kNone);
  EXPECT_EQ(system.write(opened.handle, "AT\r\n", 100ms), HostError::kNone);
  system.close(opened.handle);
  EXPECT_EQ(env.contents("port"), "AT\r\n");

  // Removing the link leaves "port" in place. Its inode therefore stays taken, and the file made
  // below under the link's name cannot end up with the noted node.
  ASSERT_EQ(system.removeFile(link), HostError::kNone);
  env.makeSymbolicLink("link", env.path("other"));
  EXPECT_EQ(system.openNode(link, noted, NodeAccess::kAppend).error, HostError::kReplaced);
  EXPECT_EQ(env.contents("other"), "") << "a link re-pointed";

  ASSERT_EQ(system.removeFile(link), HostError::kNone);
  env.makeFile("link", "");
  EXPECT_EQ(system.openNode(link, noted, NodeAccess::kAppend).error, HostError::kReplaced);
  EXPECT_EQ(env.contents("link"), "") << "a file in the node's place";

  ASSERT_EQ(system.removeFile(link), HostError::kNone);
  // A name that leads nowhere is kNotFound, whether it is gone or is a dangling link; kReplaced is
  // for a name that leads to a different node.
  EXPECT_EQ(system.openNode(link, noted, NodeAccess::kAppend).error, HostError::kNotFound);
  env.makeSymbolicLink("link", env.path("gone"));
  EXPECT_EQ(system.openNode(link, noted, NodeAccess::kAppend).error, HostError::kNotFound);
  EXPECT_EQ(system.entryKind(link), EntryKind::kMissing) << "nothing is made";
  // An append that created files would have made "gone" through the dangling link, as
  // openForWriting does. The check on the link alone follows it to the same place.
  EXPECT_EQ(system.entryKind(env.path("gone")), EntryKind::kMissing);
  // The note was taken through the link, yet it matches under the file's own name too: the node
  // counts, not the path used to reach it.
  OpenOutcome byOwnName = system.openNode(env.path("port"), noted, NodeAccess::kRead);
  ASSERT_EQ(byOwnName.error, HostError::kNone);
  system.close(byOwnName.handle);

  // The same open has to work for a character device, and the handle must still be recognised as a
  // terminal.
  const std::string terminal = env.makeTerminal();
  found = system.identityAt(terminal);
  ASSERT_TRUE(found);
  OpenOutcome held = system.openNode(terminal, nodeOf(*found), NodeAccess::kRead);
  ASSERT_EQ(held.error, HostError::kNone);
  EXPECT_TRUE(system.isTerminal(held.handle));
  system.close(held.handle);
}

}  // namespace
}  // namespace varnoke
