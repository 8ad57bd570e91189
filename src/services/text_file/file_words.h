// The words that follow the failure report of a text file, for the
// operator who reads a log rather than a DOS message: the file as the
// caller named it, the host path it resolved to where that says more, and
// the likely cause. Pure wording: the text-file operations know what
// failed and hand it in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/names/dos_name.h"
#include "services/system/host_types.h"

namespace varnoke {

// What a file is to the run, for its words: a label put before its name
// ("page request file"), and hints added to the words of a missing file and
// of an empty name. Any of them may be empty.
struct FileRole {
  std::string_view label;
  std::string_view missingHint;
  std::string_view emptyNameHint;
};

// The file as the words name it: the label, the name as written and, when
// it differs, the host path in parentheses ("page request file PAGE.TXT
// (/board/page.txt)").
std::string fileInWords(const FileRole& role, std::string_view written,
                        std::string_view hostPath);

// An empty name: "no file name given", the label first and the hint after.
std::string emptyNameWords(const FileRole& role);

// A name refused before the host was asked (its refusal set): the rule in
// words, with the component it refused, and for a name part too long to
// have an extension the advice to rename the file to an 8.3 name that will
// be found and to write it in VARNOKE.CFG.
std::string refusedNameWords(const FileRole& role, std::string_view written,
                             const ResolvedName& resolved);

// A file that is not in its directory: "no PAGE.TXT in /board", with the
// 8.3 form it was looked for by when that differs, then the hint.
std::string missingFileWords(const FileRole& role, std::string_view written,
                             std::string_view dosForm, std::string_view hostPath);

// The cause of a refused open, after the file's words and ": ". For
// kPathNotFound, hostPath is the directory on the way that is missing, or
// is not a directory when notADirectory is set.
std::string openRefusalCause(HostError error, std::string_view hostPath, bool notADirectory);

// The cause of a refused read, or of a refused close when closing is set.
std::string transferFailureCause(HostError error, bool device, bool closing);

// The directory part of a host path ("/board" of "/board/page.txt", "/" of
// "/page.txt").
std::string_view directoryOf(std::string_view hostPath);

// The cause for a file this user may not read, with its owner and group
// where known and the fix ("permission denied; the file belongs to user
// bbs, group bbs: chmod or chown it so that nobody may read it").
std::string readDeniedCause(const std::optional<std::string>& owner,
                            const std::optional<std::string>& group, std::string_view user);

}  // namespace varnoke
