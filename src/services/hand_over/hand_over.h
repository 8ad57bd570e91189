// What a run tells each command interpreter it starts, beside the command
// line: the node its port leads to, and with the DEL line the identity of
// the page request file it read. They travel as environment entries of the
// program's own, so that varnoke-command can hold each line to them: a
// redirection is written only to the port's node, and the request is
// deleted only while it is still the file that was read. An interpreter
// named by COMSPEC knows nothing of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/system/file_system.h"

namespace varnoke {

inline constexpr std::string_view kPortNodeVariable = "VARNOKE_PORT_NODE";
inline constexpr std::string_view kRequestVariable = "VARNOKE_REQUEST";

struct HandOver {
  std::optional<NodeIdentity> port;
  std::optional<FileIdentity> request;
  bool operator==(const HandOver&) const = default;
};

// The environment with the hand-over in it: entries of these names that it
// had already (inherited from whoever started the run) are dropped, and the
// hand-over's own are added at the end.
std::vector<std::string> withHandOver(std::vector<std::string> environment,
                                      const HandOver& handOver);

// What the environment hands over. An entry that cannot be read is kept as
// a node (or file) with inode 0, which no entry of a file system has, so
// that nothing matches it: a line handed something unreadable fails rather
// than falling back to writing wherever its name leads.
HandOver handOverFrom(const std::vector<std::string>& environment);

}  // namespace varnoke
