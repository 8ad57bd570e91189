#include "services/text/text.h"

#include <utility>

namespace varnoke {

TextStorage& TextStorage::process() {
  static TextStorage storage;
  return storage;
}

void TextStorage::take(std::size_t bytes, CallSite site) {
  if (bytes > capacity_ || inUse_ > capacity_ - bytes) {
    reportFailure(errors::kOutOfStringSpace, site);
  }
  inUse_ += bytes;
}

void TextStorage::giveBack(std::size_t bytes) { inUse_ -= bytes; }

Text::Text(std::string_view bytes, CallSite site) { append(bytes, site); }

Text::Text(const Text& other) {
  TextStorage::process().take(other.size(), CallSite::current());
  bytes_ = other.bytes_;
}

Text::Text(Text&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}

Text& Text::operator=(const Text& other) {
  if (this != &other) {
    TextStorage& storage = TextStorage::process();
    storage.giveBack(bytes_.size());
    bytes_.clear();
    storage.take(other.size(), CallSite::current());
    bytes_ = other.bytes_;
  }
  return *this;
}

Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    TextStorage::process().giveBack(bytes_.size());
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

Text::~Text() { TextStorage::process().giveBack(bytes_.size()); }

void Text::append(std::string_view bytes, CallSite site) {
  if (bytes.size() > kMaxLength - bytes_.size()) {
    reportFailure(errors::kIllegalFunctionCall, site);
  }
  TextStorage::process().take(bytes.size(), site);
  bytes_.append(bytes);
}

Text join(const Text& a, std::string_view b, CallSite site) {
  Text result(a.view(), site);
  result.append(b, site);
  return result;
}

Text join(std::string_view a, const Text& b, CallSite site) {
  Text result(a, site);
  result.append(b.view(), site);
  return result;
}

}  // namespace varnoke
