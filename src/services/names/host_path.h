// Finding a resolved DOS name on the host. Drive C:'s root is the host's root
// directory. Each component is found in its host directory: first an entry
// named exactly as the caller wrote the component; otherwise an entry whose
// DOS form (dosFormOf) equals the resolved component, so page.txt, PAGE.TXT
// and Page.Txt all find page.txt, and PAGEREQUEST finds pagerequest or
// PAGEREQU.EST. Among several such entries the first in byte order of their
// host names is taken, so the choice never depends on the order of a listing.
// The working directory's components are their host names and are found
// exactly.
#pragma once

#include <string>
#include <string_view>

#include "services/names/dos_name.h"
#include "services/system/file_system.h"

namespace varnoke {

struct HostLocation {
  // kNone: found (or a device of the system); kNotFound: everything but the
  // last component was found; kPathNotFound: a directory on the way is
  // missing or is not a directory; kAccessDenied: a directory on the way
  // may not be searched; kNoDevice: the drive does not exist.
  HostError error = HostError::kNone;
  // kNone: the host path of the entry or device. kNotFound: the path a new
  // file of that name gets, the directory found and the last component
  // exactly as the caller wrote it. kPathNotFound: the first directory on
  // the way that is missing (the directory found and the component as
  // written) or is not a directory. Empty otherwise. For a name without a
  // root the path is relative to the working directory ("./PAGE.TXT",
  // "../board/PAGE.TXT").
  std::string path;
};

// Where a name that resolveFileName accepted (error 0) is on the host.
HostLocation locateOnHost(FileSystem& files, const ResolvedName& name);

// A host path for the operator to read: a relative one (as locateOnHost
// gives for a name without a root) joined to the working directory. For
// words only; files are opened by the path itself.
std::string shownHostPath(FileSystem& files, std::string_view hostPath);

// resolveFileName in the process's working directory, then locateOnHost; the
// location is left empty when the name itself is bad.
struct FileLocation {
  ResolvedName name;
  HostLocation host;
};
FileLocation locateFile(FileSystem& files, std::string_view name);

}  // namespace varnoke
