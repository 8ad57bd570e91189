// The page request file: a text file whose last line is the number the
// operator's pager is to show. Its name is the settings' pageFile without
// the blanks around it, resolved for reading and written so in the DEL
// command line.
//
// The request deleted is the request read, to the byte: its identity is
// taken from the open file before the first read (a file that changed
// after it no longer matches it, so it is never taken for the one read),
// the DEL line goes out only while that file stands under the name, and the
// interpreter is handed the identity to compare once more just before it
// unlinks. A new request written during the call, a line added to it, or a
// directory swapped for a link, stays for the next run.
#pragma once

#include <optional>

#include "paging/settings.h"
#include "services/text_file/text_file.h"
#include "services/console/console.h"
#include "services/system/file_system.h"
#include "services/system/lifetime.h"
#include "services/system/processes.h"
#include "services/text/text.h"

namespace varnoke {

// Reads pageFile on channel 1 to its end, with one end test before every
// read, and returns the last line read (empty when the file has no line).
// When identityRead is given, it receives the identity of the file as read
// (nullopt when the host cannot tell, as for a device): the one it had
// before the first read, which matches the file no more when it changed
// before the last; when linesRead is given, it receives the number of lines
// read.
Text readPageNumber(FileChannels& files, const Settings& settings,
                    std::optional<FileIdentity>* identityRead = nullptr,
                    int* linesRead = nullptr);

// "DEL " + pageFile, the name without the blanks around it.
Text deleteLine(const Settings& settings);

// What became of the request at the DEL line, for the record (the run goes
// on the same in every case: the page went out).
enum class Deletion {
  kDeleted,  // the line ran and the file read is no longer there
  kChanged,  // not sent: another file stands under the name now
  kRefused,  // the line ran and the file read still stands (Access denied)
  kGone,     // the line ran and found no file: someone else removed it
};

struct RequestDeletion {
  Deletion outcome = Deletion::kDeleted;
  bool lineSent = false;
};

// The roles that deleting the page file uses: the file's identity, and the
// command interpreter that deletes it.
struct PageFileRoles {
  template <HostOf<FileSystem, Processes, Lifetime> Host>
  PageFileRoles(Host& host) : files(host), processes(host), lifetime(host) {}
  FileSystem& files;
  Processes& processes;
  Lifetime& lifetime;
};

// Hands "DEL " + pageFile to the command interpreter, with the identity
// read, when the file is still the one read (a file gone already is gone,
// and nothing is sent), and examines what became of it: the interpreter's
// "File not found" (53) is a file gone; another file under the name after
// a refusal is a changed request; the file read standing there after the
// line is a refusal, whatever the interpreter said.
RequestDeletion deletePageFile(Console& console, PageFileRoles system, const Settings& settings,
                               const std::optional<FileIdentity>& identityRead);

}  // namespace varnoke
