/*
 * Carries the identities of a port and a request through environment entries, as decimal numbers
 * joined by colons. withHandOver writes the entries and handOverFrom reads them back, so the order
 * of the fields must stay the same in both. Both recognise entries through valueOf.
 */
#include "services/hand_over/hand_over.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace varnoke {
namespace {

// The value of an entry "NAME=value", when it is of that name.
std::optional<std::string_view> valueOf(std::string_view entry, std::string_view name) {
  // The size test keeps the index of the '=' in range, and the '=' test rejects a longer name with
  // the same beginning. "NAME=" matches, with an empty value.
  if (entry.size() <= name.size() || !entry.starts_with(name) || entry[name.size()] != '=') {
    return std::nullopt;
  }
  return entry.substr(name.size() + 1);
}

// Reads "N:N:..." into the fields given; false unless every field is a
// number and nothing else follows.
template <typename... Fields>
bool readFields(std::string_view text, Fields&... fields) {
  const char* at = text.data();
  const char* end = text.data() + text.size();
  bool first = true;
  auto one = [&](auto& field) {
    if (!first) {
      if (at == end || *at != ':') return false;
      ++at;
    }
    first = false;
    auto [next, error] = std::from_chars(at, end, field);
    if (error != std::errc() || next == at) return false;
    at = next;
    return true;
  };
  // Stops at the first field that fails. For two fields "7:42" is read, but "7:", "7:42:" and
  // "7:42:1" are refused.
  return (one(fields) && ...) && at == end;
}

}  // namespace

std::vector<std::string> withHandOver(std::vector<std::string> environment,
                                      const HandOver& handOver) {
  // Old entries go even when handOver has nothing to replace them, so no inherited identity is
  // passed on.
  std::erase_if(environment, [](const std::string& entry) {
    return valueOf(entry, kPortNodeVariable) || valueOf(entry, kRequestVariable);
  });
  if (handOver.port) {
    environment.push_back(std::string(kPortNodeVariable) + "=" +
                          std::to_string(handOver.port->device) + ":" +
                          std::to_string(handOver.port->inode));
  }
  if (const std::optional<FileIdentity>& request = handOver.request) {
    environment.push_back(std::string(kRequestVariable) + "=" + std::to_string(request->device) +
                          ":" + std::to_string(request->inode) + ":" +
                          std::to_string(request->size) + ":" +
                          std::to_string(request->modifiedNanos) + ":" +
                          std::to_string(request->changedNanos));
  }
  return environment;
}

HandOver handOverFrom(const std::vector<std::string>& environment) {
  HandOver handOver;
  for (const std::string& entry : environment) {
    if (std::optional<std::string_view> value = valueOf(entry, kPortNodeVariable)) {
      NodeIdentity node;
      // A malformed value still sets port, unlike an absent entry; the reset drops fields read
      // before the failure. Of duplicate entries the last counts.
      if (!readFields(*value, node.device, node.inode)) node = NodeIdentity{};
      handOver.port = node;
    } else if (std::optional<std::string_view> value = valueOf(entry, kRequestVariable)) {
      FileIdentity file;
      if (!readFields(*value, file.device, file.inode, file.size, file.modifiedNanos,
                      file.changedNanos)) {
        file = FileIdentity{};
      }
      handOver.request = file;
    }
  }
  return handOver;
}

}  // namespace varnoke
