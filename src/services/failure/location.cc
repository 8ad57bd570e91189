#include "services/failure/location.h"

namespace varnoke {
namespace {

// This file's own name as the compiler was given it; what stands before
// kOwnName is the src/ directory as every file of the tree is named.
constexpr std::string_view kOwnName = "services/failure/location.cc";

std::string_view sourceDirectory() {
  std::string_view own = __FILE__;
  if (own.size() < kOwnName.size() || own.substr(own.size() - kOwnName.size()) != kOwnName) {
    return {};
  }
  return own.substr(0, own.size() - kOwnName.size());
}

}  // namespace

std::string_view sourceNameOf(std::string_view file) {
  std::string_view source = sourceDirectory();
  if (!source.empty() && file.substr(0, source.size()) == source) {
    return file.substr(source.size());
  }
  // The tree's root is the directory above src/.
  constexpr std::string_view kSrc = "src/";
  if (source.size() >= kSrc.size() && source.substr(source.size() - kSrc.size()) == kSrc) {
    std::string_view root = source.substr(0, source.size() - kSrc.size());
    if (!root.empty() && file.substr(0, root.size()) == root) return file.substr(root.size());
  }
  // Named some other way (another build directory, a relative name): the
  // part after the last src/ component.
  if (std::size_t at = file.rfind("/src/"); at != std::string_view::npos) {
    return file.substr(at + 5);
  }
  if (file.substr(0, kSrc.size()) == kSrc) return file.substr(kSrc.size());
  return file;
}

std::uint16_t segmentOf(std::string_view sourceName) {
  // FNV-1a, folded to 16 bits. Should two files of src/ ever meet on one
  // segment, the unit test says which; change kSeed until they do not.
  constexpr std::uint32_t kSeed = 2166136261u;
  std::uint32_t hash = kSeed;
  for (char c : sourceName) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFu));
}

ReportLocation locationOf(CallSite site) {
  return ReportLocation{segmentOf(sourceNameOf(site.file)),
                        static_cast<std::uint16_t>(site.line)};
}

}  // namespace varnoke
