// Text values: byte strings of 0 to 32,767 eight-bit characters, with no
// terminator and no code-page conversion. Every text value of the process is
// held in one text storage of bounded capacity, so that no file can make the
// program take unbounded memory: running out of it is error 14 "Out of string
// space", and making a text longer than 32,767 bytes is error 5 "Illegal
// function call". A text is never cut silently.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "services/failure/failure.h"

namespace varnoke {

// The storage all text values share. It counts the bytes that live texts
// hold against its capacity.
class TextStorage {
 public:
  // The room a 64 KB data segment leaves for text once the 2,048-byte stack
  // and the program's fixed data are taken out of it.
  static constexpr std::size_t kDefaultCapacity = 65536 - 2048 - 4096;

  // The storage of the process.
  static TextStorage& process() { return processStorage_; }

  std::size_t capacity() const { return capacity_; }
  std::size_t inUse() const { return inUse_; }

  // Sets the capacity (tests and benchmarks); texts already held keep their room.
  void setCapacity(std::size_t capacity) { capacity_ = capacity; }

  // Takes `bytes` of room, or fails with error 14 at `site`.
  void take(std::size_t bytes, CallSite site) {
    if (inUse_ > capacity_ || bytes > capacity_ - inUse_) exhausted(site);
    inUse_ += bytes;
  }
  void giveBack(std::size_t bytes) { inUse_ -= bytes; }

 private:
  [[noreturn]] static void exhausted(CallSite site);

  static TextStorage processStorage_;
  std::size_t capacity_ = kDefaultCapacity;
  std::size_t inUse_ = 0;
};

class Text {
 public:
  static constexpr std::size_t kMaxLength = 32767;

  Text() = default;
  // A text holding the bytes; fails with 5 when longer than kMaxLength and
  // with 14 when the storage has no room.
  explicit Text(std::string_view bytes, CallSite site = CallSite::current()) {
    append(bytes, site);
  }
  Text(const Text& other);
  Text(Text&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept {
    if (this != &other) {
      TextStorage::process().giveBack(bytes_.size());
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  ~Text() { TextStorage::process().giveBack(bytes_.size()); }

  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::string_view view() const { return bytes_; }
  const std::string& str() const { return bytes_; }

  // Appends bytes: fails with 5 when the result would pass kMaxLength and
  // with 14 when the storage has no room; the text is unchanged then.
  void append(std::string_view bytes, CallSite site = CallSite::current()) {
    if (bytes.size() > kMaxLength - bytes_.size()) tooLong(site);
    TextStorage::process().take(bytes.size(), site);
    bytes_.append(bytes);
  }

  friend bool operator==(const Text& a, const Text& b) { return a.bytes_ == b.bytes_; }
  friend bool operator==(const Text& a, std::string_view b) { return a.bytes_ == b; }

 private:
  [[noreturn]] static void tooLong(CallSite site);

  std::string bytes_;
};

// a + b as a new text (errors as for append).
Text join(const Text& a, std::string_view b, CallSite site = CallSite::current());
Text join(std::string_view a, const Text& b, CallSite site = CallSite::current());

}  // namespace varnoke
