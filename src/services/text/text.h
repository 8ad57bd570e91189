// Text values: byte strings of 0 to 32,767 eight-bit characters, with no
// terminator and no code-page conversion. Every text value of the process is
// held in one text storage of bounded capacity, so that no file can make the
// program take unbounded memory: running out of it is error 14 "Out of string
// space", and making a text longer than 32,767 bytes is error 5 "Illegal
// function call". A text is never cut silently.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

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
    // No sum of the bytes held can overflow.
    std::size_t after = inUse_ + bytes;
    if (after > capacity_) exhausted(site);
    inUse_ = after;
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
  Text(const Text& other) : Text(other.view(), CallSite::current()) {}
  Text(Text&& other) noexcept { takeBytesOf(other); }
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept {
    if (this != &other) {
      release();
      takeBytesOf(other);
    }
    return *this;
  }
  ~Text() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }
  std::string str() const { return std::string(view()); }

  // Appends bytes: fails with 5 when the result would pass kMaxLength and
  // with 14 when the storage has no room; the text is unchanged then.
  void append(std::string_view bytes, CallSite site = CallSite::current()) {
    if (bytes.size() > kMaxLength - size_) tooLong(site);
    TextStorage::process().take(bytes.size(), site);
    if (size_ + bytes.size() > capacity_) {
      appendGrowing(bytes);
    } else {
      copyBytes((heap_ != nullptr ? heap_ : inline_) + size_, bytes);
    }
    size_ += bytes.size();
  }

  // The bytes that appendFromBuffer may read from the first one on.
  static constexpr std::size_t kBufferWindow = 24;

  // append, for bytes that lie in a larger buffer with at least
  // kBufferWindow bytes readable from bytes.data() on. A short text is then
  // copied with the same fixed moves that moving it takes, so that a text
  // made and moved at once (a line read and returned) never waits for a
  // store it only partly overlaps.
  void appendFromBuffer(std::string_view bytes, CallSite site = CallSite::current()) {
    if (size_ != 0 || heap_ != nullptr || bytes.size() > kInlineCapacity) {
      appendElsewhere(bytes, site);
      return;
    }
    TextStorage::process().take(bytes.size(), site);
    copyInline(inline_, bytes.data());
    size_ = bytes.size();
  }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }

 private:
  // Short texts, such as most lines of the files the run reads, live in the
  // record itself, so making and moving them costs no allocation and only
  // fixed-size copies.
  static constexpr std::size_t kInlineCapacity = 24;

  [[noreturn]] static void tooLong(CallSite site);
  // append, out of line: the rare case of appendFromBuffer.
  void appendElsewhere(std::string_view bytes, CallSite site);
  const char* data() const { return heap_ != nullptr ? heap_ : inline_; }
  // Moves the bytes to a larger heap block with the new bytes after them
  // (which may lie in the old block).
  void appendGrowing(std::string_view bytes);
  void release() {
    TextStorage::process().giveBack(size_);
    delete[] heap_;
    heap_ = nullptr;
    size_ = 0;
    capacity_ = kInlineCapacity;
  }
  // Into a text that holds nothing. Each field is read as it was written,
  // never two at once, so that a text moved just after it was made (a line
  // read and returned) never waits for a store it only partly overlaps.
  void takeBytesOf(Text& other) {
    heap_ = other.heap_;
    if (heap_ == nullptr) {
      copyInline(inline_, other.inline_);
    } else {
      capacity_ = other.capacity_;
    }
    size_ = other.size_;
    other.heap_ = nullptr;
    other.size_ = 0;
    other.capacity_ = kInlineCapacity;
  }
  // The whole inline room in two fixed moves, whatever the length.
  static void copyInline(char* to, const char* from) {
    static_assert(kInlineCapacity == 16 + 8 && kBufferWindow == kInlineCapacity);
    std::memcpy(to, from, 16);
    std::memcpy(to + 16, from + 16, 8);
  }
  // A copy of a few bytes as a few fixed-size moves rather than a call.
  static void copyBytes(char* to, std::string_view bytes) {
    const char* from = bytes.data();
    std::size_t n = bytes.size();
    if (n >= 16 && n <= 32) {
      std::memcpy(to, from, 16);
      std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8 && n < 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n < 4) {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
      std::memcpy(to, from, n);
    }
  }

  char* heap_ = nullptr;  // the bytes, once they do not fit inline_
  std::size_t size_ = 0;
  std::size_t capacity_ = kInlineCapacity;
  char inline_[kInlineCapacity] = {};
};

// a + b as a new text (errors as for append).
Text join(const Text& a, std::string_view b, CallSite site = CallSite::current());
Text join(std::string_view a, const Text& b, CallSite site = CallSite::current());

}  // namespace varnoke
