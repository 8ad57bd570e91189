// The line rules of the text files, stated once more on their own, byte by
// byte and without blocks, pieces or look-ahead, so that the fuzz targets
// can hold the line reader to them. Also the outcome that the text storage
// gives a line of a given length.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/failure/failure.h"
#include "services/text/text.h"

namespace varnoke::fuzz {

struct ReferenceLine {
  std::string value;
  std::string given;   // the bytes before its end, NULs included
  bool ended = false;  // by a line-ending CR, not by the end of the data
};

struct LineRules {
  bool ctrlZEnds = true;          // false on a character device
  bool byteOrderMarkFirst = true;  // false on a character device
};

// The lines of a file's bytes: a CR ends a line (and takes a directly
// following LF with it), an LF alone ends a line too; a UTF-8 byte-order
// mark as the very first bytes is dropped; NUL is dropped; a Ctrl-Z ends the
// data; a last line without a line end still counts, while bytes that finish
// with a line end give no further line.
inline std::vector<ReferenceLine> referenceLines(std::string_view bytes, LineRules rules) {
  if (rules.byteOrderMarkFirst && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (rules.ctrlZEnds) bytes = bytes.substr(0, bytes.find('\x1a'));
  std::vector<ReferenceLine> lines;
  std::size_t i = 0;
  while (i < bytes.size()) {
    ReferenceLine line;
    while (i < bytes.size()) {
      char byte = bytes[i++];
      if (byte == '\r' || byte == '\n') {
        line.ended = true;
        if (byte == '\r' && i < bytes.size() && bytes[i] == '\n') ++i;
        break;
      }
      if (byte != '\0') line.value += byte;
      line.given += byte;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

inline constexpr std::size_t kLongestLine = 32766;
inline constexpr std::size_t kPiece = 255;

// The error that reading a line of `length` bytes meets when `room` bytes of
// text storage are left for it: the line is joined piece by piece, and at
// each join a value past 32,766 bytes is error 5 and one past the room is
// error 14. With `finished` false the line's end never comes (the device
// fell silent), so only the joins of full pieces are made; 0 then means the
// read fails for the silence instead.
inline Error lineError(std::size_t length, std::size_t room, bool finished = true) {
  std::size_t joined = 0;
  while (true) {
    joined = std::min(joined + kPiece, length);
    if (!finished && joined == length) return 0;
    if (joined > kLongestLine) return errors::kIllegalFunctionCall;
    if (joined > room) return errors::kOutOfStringSpace;
    if (joined == length) return 0;
  }
}

inline constexpr std::size_t kMostLineBytes = 1024 * 1024;

// lineError for the bytes a line gives (NULs included, which the value
// drops): the joins as there, and error 5 at the byte that passes
// kMostLineBytes, whatever the value's length.
inline Error lineErrorOfBytes(std::string_view given, std::size_t room, bool finished = true) {
  std::size_t joined = 0;
  std::size_t piece = 0;
  auto join = [&]() -> Error {
    joined += std::exchange(piece, 0);
    if (joined > kLongestLine) return errors::kIllegalFunctionCall;
    if (joined > room) return errors::kOutOfStringSpace;
    return 0;
  };
  std::size_t count = 0;
  for (char byte : given) {
    if (byte != '\0') {
      if (piece == kPiece) {
        if (Error error = join(); error != 0) return error;
      }
      ++piece;
    }
    if (++count > kMostLineBytes) return errors::kIllegalFunctionCall;
  }
  return finished ? join() : 0;
}

// The capacities a fuzz input chooses between for the shared text storage.
inline std::size_t chosenCapacity(unsigned choice) {
  constexpr std::size_t kCapacities[] = {TextStorage::kDefaultCapacity, 20000, 2000, 300};
  return kCapacities[choice % 4];
}

// The most bytes one read gives, as a fuzz input chooses it for the fake
// system's short reads (0: a read gives all it is asked for).
inline std::size_t chosenMostPerRead(unsigned choice) {
  constexpr std::size_t kMostPerRead[] = {0, 1, 2, 3, 5, 64, 511, 4097};
  return kMostPerRead[choice % 8];
}

// Sets the text storage's capacity for one fuzz input and puts it back.
class StorageCapacity {
 public:
  explicit StorageCapacity(std::size_t capacity)
      : storage_(TextStorage::process()), saved_(storage_.capacity()) {
    storage_.setCapacity(capacity);
  }
  ~StorageCapacity() { storage_.setCapacity(saved_); }
  StorageCapacity(const StorageCapacity&) = delete;
  StorageCapacity& operator=(const StorageCapacity&) = delete;

 private:
  TextStorage& storage_;
  std::size_t saved_;
};

}  // namespace varnoke::fuzz
