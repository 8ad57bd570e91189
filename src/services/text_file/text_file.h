// Text files read line by line on numbered channels (the settings file on
// channel 3, the page request file on channel 1). Every failure ends the run
// through reportFailure with the error named at each operation, reported at
// the caller's call site.
//
// Lines: CR, LF and CR LF each end one line, so DOS and Linux files read
// alike. A UTF-8 byte-order mark at the start of a disk file is dropped. A
// Ctrl-Z ends the file (except on a character device), as does the end of the
// data. NUL bytes are dropped; every other byte is kept as it is.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/failure/failure.h"
#include "services/system/devices.h"
#include "services/system/file_system.h"
#include "services/system/lifetime.h"
#include "services/system/processes.h"
#include "services/text/text.h"
#include "services/text_file/file_words.h"
#include "services/text_file/line_bytes.h"

namespace varnoke {

inline constexpr int kFirstChannel = 1;
inline constexpr int kLastChannel = 255;
// Files, devices and FIFOs alike are read in blocks of up to this many
// bytes, one system read each: what a device gives in one read is kept and
// cut into lines as a file's bytes are.
inline constexpr std::size_t kBlockSize = 64 * 1024;
// A line is gathered in pieces of this many bytes, joined into its value.
inline constexpr std::size_t kPieceSize = 255;
inline constexpr std::size_t kMaxLineLength = 32766;
// The most bytes a line may give before its end, NULs (which a line drops)
// included: past it the file is endless (/dev/zero, a FIFO fed forever),
// not a text file.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;
// The most bytes a device or a FIFO may give in all: no text file is read
// from one that is longer, and past it the source is endless
// (/dev/urandom, a FIFO fed short lines forever). Regular files have no
// bound.
inline constexpr std::size_t kMaxStreamBytes = 1024 * 1024;
// The longest wait for one byte from a device: a device that sends nothing
// for this long is not ready (error 24 "Device timeout").
inline constexpr std::chrono::milliseconds kDeviceReadTimeout{5000};
// After a CR from a device, how long an LF that belongs to the line end may
// take to arrive; a CR with nothing after it is still a whole line end.
inline constexpr std::chrono::milliseconds kLineEndLookAhead{100};

// A device named by a device word ("KYBD:", "COM1:" ...) and opened.
enum class DeviceWord { kNone, kKeyboard, kSerial };

// One open channel.
struct InputFile {
  std::string fullName;  // the resolved name; a device word as the caller passed it
  // For the words of a failure: the name as the caller passed it, the host
  // path it was opened by (as the operator reads it: relative ones joined
  // to the working directory), and what the file is to the caller.
  std::string written;
  std::string hostPath;
  FileRole role;
  FileHandle handle = -1;
  // A block, and room after it for a line's fixed-size copy into its text.
  // Not cleared: only the bytes a read gave are ever looked at, and a short
  // file touches one page of it, not sixteen.
  std::array<unsigned char, kBlockSize + Text::kBufferWindow> buffer;
  std::size_t count = 0;     // bytes in the buffer
  std::size_t position = 0;  // the next byte to take
  bool moreMayFollow = false;  // cleared for good at the end of the data or a Ctrl-Z
  bool device = false;         // a character device: Ctrl-Z is an ordinary byte
  bool stream = false;         // a character device or a FIFO: kMaxStreamBytes in all
  std::size_t given = 0;       // the bytes its reads gave
  bool atStart = true;         // nothing read yet: a byte-order mark may come
  // A device word's channel reads nothing after a CR: an LF that comes next
  // belongs to that line end and is passed over when the channel is next used.
  bool lineFeedMayFollow = false;
  DeviceWord word = DeviceWord::kNone;
};

// The roles that reading text files uses: the files, the devices among
// them, the termination requests that end a wait for a device, and the user
// whom a refused file is explained to.
struct TextFileRoles {
  template <HostOf<FileSystem, Devices, Processes, Lifetime> Host>
  TextFileRoles(Host& host) : files(host), devices(host), processes(host), lifetime(host) {}
  FileSystem& files;
  Devices& devices;
  Processes& processes;
  Lifetime& lifetime;
};

class FileChannels {
 public:
  explicit FileChannels(TextFileRoles system);
  // Closes whatever is still open, quietly.
  ~FileChannels();
  FileChannels(const FileChannels&) = delete;
  FileChannels& operator=(const FileChannels&) = delete;

  // Opens the file or device the name designates for reading on the channel.
  // Devices: NUL, CON, AUX, COM1-COM4, PRN, LPT1-LPT3 in any directory and
  // with any extension (dos_name.h), and any host path of a character device.
  // Device words: SCRN:, CONS:, LPT1:-LPT3: cannot be read (54), PIPE: does
  // not exist (68), KYBD: reads /dev/tty, COM1:/COM2: read /dev/ttyS0/1 raw;
  // the options after the colon are ignored. Errors in order: an empty name
  // 52; for a device word the channel's checks, then its own; otherwise the
  // name is resolved (64, 68) and must hold no wildcard in its last
  // component (64); a channel outside 1-255 52, one in use 55; the host's
  // refusal: missing file 53, missing directory on the way 76, a lock held
  // by another process 70, a directory or a permission refusal 75, no such
  // device 68, an I/O error 57, anything else 53; no memory for the channel
  // 7; a character device that cannot be switched to raw mode 57.
  // Every failure of the file (open, reads, close) carries its diagnostic:
  // the name as passed, the host path, the cause, the role's label and hints
  // (texts that outlive the channel).
  void openForInput(std::string_view name, int channel, CallSite site = CallSite::current()) {
    openForInput(name, channel, FileRole{}, site);
  }
  void openForInput(std::string_view name, int channel, const FileRole& role,
                    CallSite site = CallSite::current());

  // True when no further line can be read: no byte is left before the first
  // Ctrl-Z or the end of the data. Consumes nothing; once true, stays true.
  // A channel that is not open 52; a KYBD: channel 5; read failures as for
  // readLine.
  bool atEndOfFile(int channel, CallSite site = CallSite::current()) {
    // Inline while the block holds an ordinary next byte: the run's files
    // are tested once per line.
    const InputFile* file = openChannel(channel);
    if (file != nullptr && file->word != DeviceWord::kKeyboard && file->moreMayFollow &&
        file->position < file->count && !file->lineFeedMayFollow &&
        (file->buffer[file->position] != kCtrlZ || file->device)) {
      return false;
    }
    return testEndOfFile(channel, site);
  }

  // The next line without its line end. A channel outside 1-255 or not open
  // 52; nothing left 62; a line of more than 32,766 bytes 5, and so is one
  // that gives more than kMaxLineBytes (NULs included); no room in the
  // text storage 14. Read failures: a device that sends nothing in time 24,
  // a device that fails 57; on a disk file a lock 70, an I/O error 57,
  // another refusal 75; a unit that does not exist 68.
  Text readLine(int channel, CallSite site = CallSite::current()) {
    // Inline for the common case, a whole line of one piece in the block:
    // a file of many short lines costs a scan and a copy per line.
    Text line;
    InputFile* file = openChannel(channel);
    if (file == nullptr || file->lineFeedMayFollow || !takeWholeLine(*file, line, site)) {
      readLineSlowly(channel, line, site);
    }
    return line;
  }

  // Closes the channel and frees it; a channel that is not open is passed
  // over. The channel is free even when the host reports a failure of the
  // close (then as for reads).
  void closeFile(int channel, CallSite site = CallSite::current());

  // Closes every open channel, ignoring the host's answers: for the ways out
  // of the process, which must not fail again.
  void closeAllFiles();

  bool isOpen(int channel) const;

  // The identity of the file open on the channel as the host gives it now
  // (device, inode, size, modification time); nullopt when the channel is
  // not open or the host cannot tell.
  std::optional<FileIdentity> identityOf(int channel);

 private:
  static constexpr int kEnd = -1;        // no byte: the end of the file
  static constexpr int kNoByteYet = -2;  // a device look-ahead found nothing in time

  InputFile* openChannel(int channel) const {
    if (channel < kFirstChannel || channel > kLastChannel) return nullptr;
    return channels_[static_cast<std::size_t>(channel)].get();
  }
  bool testEndOfFile(int channel, CallSite site);
  // Takes the next byte, or kEnd (kNoByteYet when lookAhead allows it).
  int takeByte(InputFile& file, CallSite site, bool lookAhead = false) {
    if (file.moreMayFollow && file.position < file.count) {
      unsigned char byte = file.buffer[file.position++];
      if (byte != kCtrlZ || file.device) return byte;
      return stopAtCtrlZ(file);
    }
    return refillAndTake(file, site, lookAhead);
  }
  int refillAndTake(InputFile& file, CallSite site, bool lookAhead);
  // When the block holds the whole line and its CR or LF, and the line is
  // one piece: takes it into the (empty) line and says so.
  bool takeWholeLine(InputFile& file, Text& line, CallSite site) {
    if (!file.moreMayFollow) return false;
    // Up to the first byte of 26 or below: when that is a CR or an LF,
    // every byte before it is an ordinary line byte.
    std::size_t run = bytesAboveCtrlZ(file.buffer.data() + file.position,
                                      file.buffer.data() + file.count);
    if (run >= kPieceSize || file.position + run >= file.count) return false;
    unsigned char ender = file.buffer[file.position + run];
    if (ender != '\r' && ender != '\n') return false;
    line.appendFromBuffer(
        std::string_view(reinterpret_cast<const char*>(&file.buffer[file.position]), run), site);
    file.position += run + 1;
    if (ender == '\r') endLine(file, site);
    return true;
  }
  // readLine beyond its common case: the checks of the channel, then the
  // line byte by byte and piece by piece, across blocks.
  void readLineSlowly(int channel, Text& line, CallSite site);
  // Gathers the line that begins with the byte taken.
  void gatherLine(InputFile& file, int byte, Text& line, CallSite site);
  static int stopAtCtrlZ(InputFile& file);
  // After a line-ending CR: takes the LF that belongs to it. A device
  // word's channel reads nothing after the CR and leaves the LF for later.
  void endLine(InputFile& file, CallSite site) {
    if (file.word != DeviceWord::kNone) {
      file.lineFeedMayFollow = true;
      return;
    }
    if (file.moreMayFollow && file.position < file.count) {
      if (file.buffer[file.position] == '\n') ++file.position;
      return;
    }
    endLineAtBlockEnd(file, site);
  }
  void endLineAtBlockEnd(InputFile& file, CallSite site);
  // On a device word's channel, passes over the LF of the last CR LF.
  void skipPendingLineFeed(InputFile& file, CallSite site);
  // The first read of a disk file: drops a byte-order mark at its start.
  void dropByteOrderMark(InputFile& file, CallSite site);
  // How many bytes from the read position on are ordinary line bytes.
  static std::size_t ordinaryRun(const InputFile& file) {
    if (!file.moreMayFollow) return 0;
    return ordinaryLineBytes(file.buffer.data() + file.position, file.buffer.data() + file.count,
                             file.device);
  }
  struct OpenRequest {
    std::string_view written;
    const FileRole& role;
    CallSite site;
  };
  void openOnHost(const OpenRequest& request, const std::string& hostPath, std::string fullName,
                  int channel, DeviceWord word, bool systemDevice);
  // Ends the run with a failure of the open file, in plain words.
  [[noreturn]] static void failTransfer(const InputFile& file, HostError error, bool closing,
                                        CallSite site);
  // Ends the run for a line past kMaxLineBytes (error 5).
  [[noreturn]] static void failEndlessLine(const InputFile& file, CallSite site);
  // Before a read: a stream that gave more than kMaxStreamBytes is error 5.
  static void checkStreamBound(const InputFile& file, CallSite site);
  [[noreturn]] static void failFile(const InputFile& file, Error error, std::string_view cause,
                                    CallSite site);
  void checkChannelFree(int channel, CallSite site) const;

  TextFileRoles system_;
  std::array<std::unique_ptr<InputFile>, kLastChannel + 1> channels_;
};

}  // namespace varnoke
