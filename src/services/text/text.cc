#include "services/text/text.h"

#include <utility>

namespace varnoke {

TextStorage TextStorage::processStorage_;

void TextStorage::exhausted(CallSite site) { reportFailure(errors::kOutOfStringSpace, site); }

void Text::tooLong(CallSite site) { reportFailure(errors::kIllegalFunctionCall, site); }

Text::Text(const Text& other) {
  TextStorage::process().take(other.size(), CallSite::current());
  bytes_ = other.bytes_;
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
