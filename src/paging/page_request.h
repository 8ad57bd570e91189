// The page request file: a text file whose last line is the number the
// operator's pager is to show. Its name is the settings' pageFile, resolved
// for reading and used exactly as written in the DEL command line.
//
// The request deleted is the request read: the file's identity (device,
// inode, size, modification and inode change times) is noted when it has been read, and the
// DEL line goes out only while the same file stands under that name. A new
// request written during the call, or a directory swapped for a link, stays
// for the next run.
#pragma once

#include <optional>

#include "paging/settings.h"
#include "paging/text_file.h"
#include "services/console/console.h"
#include "services/system/system.h"
#include "services/text/text.h"

namespace varnoke {

// Reads pageFile on channel 1 to its end, with one end test before every
// read, and returns the last line read (empty when the file has no line).
// When identityRead is given, it receives the identity of the file as read
// (nullopt when the host cannot tell, as for a device).
Text readPageNumber(FileChannels& files, const Settings& settings,
                    std::optional<FileIdentity>* identityRead = nullptr);

// True when the name now leads, as the interpreter will resolve it, to the
// file that was read: the same identity. A request that had no identity (a
// device such as NUL) counts as unchanged, since DEL leaves devices alone.
bool pageFileUnchanged(System& system, const Settings& settings,
                       const std::optional<FileIdentity>& identityRead);

// Hands "DEL " + pageFile to the command interpreter, when the file is
// still the one read; the outcome is not looked at. True when the line was
// handed over.
bool deletePageFile(Console& console, System& system, const Settings& settings,
                    const std::optional<FileIdentity>& identityRead);

}  // namespace varnoke
