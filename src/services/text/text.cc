#include "services/text/text.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace varnoke {

TextStorage TextStorage::processStorage_;

void TextStorage::exhausted(CallSite site) { reportFailure(errors::kOutOfStringSpace, site); }

void Text::tooLong(CallSite site) { reportFailure(errors::kIllegalFunctionCall, site); }

Text& Text::operator=(const Text& other) {
  if (this != &other) {
    release();
    append(other.view(), CallSite::current());
  }
  return *this;
}

void Text::appendElsewhere(std::string_view bytes, CallSite site) { append(bytes, site); }

void Text::appendGrowing(std::string_view bytes) {
  // Doubling keeps a line gathered in pieces from copying itself over and
  // over; the storage counts the bytes held, not the room reserved.
  std::size_t needed = size_ + bytes.size();
  std::size_t capacity = std::min(std::max(needed, 2 * capacity_), kMaxLength);
  char* grown = new char[capacity];
  std::memcpy(grown, data(), size_);
  std::memcpy(grown + size_, bytes.data(), bytes.size());
  delete[] heap_;
  heap_ = grown;
  capacity_ = capacity;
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
