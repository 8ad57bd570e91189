// The page request file as a run meets it: one name, read as a run reads
// it (the number it would page), and deletable by this user (its
// directory writable and searchable, and the sticky bit's rule), since a
// request that DEL cannot remove is paged again by every run.
#pragma once

#include <optional>

#include "check/check_report.h"
#include "paging/settings.h"
#include "services/system/file_system.h"
#include "services/system/processes.h"
#include "services/text/text.h"

namespace varnoke::check {

struct RequestFinding {
  CheckLine line;
  std::optional<Text> pageNumber;  // what a run would page now; none when not read
};

struct RequestCheckRoles {
  template <HostOf<FileSystem, Processes> Host>
  RequestCheckRoles(Host& host) : files(host), processes(host) {}
  FileSystem& files;
  Processes& processes;
};

// The "page request file" line; files reads it as a run does.
RequestFinding checkPageRequest(RequestCheckRoles system, FileChannels& files,
                                const Settings& settings);

}  // namespace varnoke::check
