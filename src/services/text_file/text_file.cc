#include "services/text_file/text_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "services/names/dos_name.h"
#include "services/names/host_path.h"

namespace varnoke {
namespace {

enum class Word { kKybd, kScrn, kCons, kCom1, kCom2, kLpt1, kLpt2, kLpt3, kPipe };

// A device word: at least five characters, the fifth a colon, the first four
// one of the words in any letter case, the name of any length. What follows
// the colon is options, never interpreted: a line's speed and framing are the
// port's own settings (stty), as for what the command interpreter writes.
std::optional<Word> deviceWordOf(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return std::nullopt;
  std::string word(name.substr(0, 4));
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::pair<std::string_view, Word> kWords[] = {
      {"KYBD", Word::kKybd}, {"SCRN", Word::kScrn}, {"CONS", Word::kCons},
      {"COM1", Word::kCom1}, {"COM2", Word::kCom2}, {"LPT1", Word::kLpt1},
      {"LPT2", Word::kLpt2}, {"LPT3", Word::kLpt3}, {"PIPE", Word::kPipe},
  };
  for (const auto& [text, value] : kWords) {
    if (word == text) return value;
  }
  return std::nullopt;
}

// The error of a refused open. A device the system names itself always
// exists in DOS terms, so a host that lacks it has the device unavailable.
Error openError(HostError error, bool systemDevice) {
  switch (error) {
    case HostError::kNotFound:
      return systemDevice ? errors::kDeviceUnavailable : errors::kFileNotFound;
    case HostError::kPathNotFound: return errors::kPathNotFound;
    case HostError::kLocked: return errors::kPermissionDenied;
    case HostError::kAccessDenied:
    case HostError::kIsDirectory: return errors::kPathFileAccessError;
    case HostError::kNoDevice: return errors::kDeviceUnavailable;
    case HostError::kIoError: return errors::kDeviceIoError;
    default: return errors::kFileNotFound;
  }
}

// The error of a refused read or close.
Error transferError(HostError error, bool device) {
  switch (error) {
    case HostError::kTimedOut: return errors::kDeviceTimeout;
    case HostError::kNoDevice: return errors::kDeviceUnavailable;
    default: break;
  }
  if (device) return errors::kDeviceIoError;
  switch (error) {
    case HostError::kLocked: return errors::kPermissionDenied;
    case HostError::kIoError: return errors::kDeviceIoError;
    default: return errors::kPathFileAccessError;
  }
}

// A line gathered piece by piece into its value.
class LineGatherer {
 public:
  LineGatherer(Text& line, const InputFile& file, CallSite site)
      : site_(site), line_(line), file_(file) {}

  void add(char byte) {
    if (length_ == kPieceSize) flush();
    piece_[length_++] = byte;
  }

  void add(const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
      if (length_ == kPieceSize) flush();
      std::size_t taken = std::min(count, kPieceSize - length_);
      std::memcpy(piece_ + length_, bytes, taken);
      length_ += taken;
      bytes += taken;
      count -= taken;
    }
  }

  void finish() { flush(); }

 private:
  void flush() {
    if (length_ > kMaxLineLength - line_.size()) {
      reportFailure(Failure{errors::kIllegalFunctionCall, site_, {},
                            fileInWords(file_.role, file_.written, file_.hostPath) +
                                ": a line is longer than " + std::to_string(kMaxLineLength) +
                                " characters"});
    }
    line_.append(std::string_view(piece_, length_), site_);
    length_ = 0;
  }

  CallSite site_;
  Text& line_;
  const InputFile& file_;
  char piece_[kPieceSize];
  std::size_t length_ = 0;
};

[[noreturn]] void failWith(Error error, CallSite site, std::string words) {
  reportFailure(Failure{error, site, {}, std::move(words)});
}

}  // namespace

void FileChannels::failFile(const InputFile& file, Error error, std::string_view cause,
                            CallSite site) {
  failWith(error, site, fileInWords(file.role, file.written, file.hostPath) + ": " +
                            std::string(cause));
}

void FileChannels::failEndlessLine(const InputFile& file, CallSite site) {
  failFile(file, errors::kIllegalFunctionCall,
           "more than " + std::to_string(kMaxLineBytes / (1024 * 1024)) +
               " MiB without a line end (an endless device or FIFO?)",
           site);
}

void FileChannels::checkStreamBound(const InputFile& file, CallSite site) {
  // Checked when more is wanted, so the lines within the bound are read and
  // a source without line ends meets the line bound first.
  if (file.stream && file.given > kMaxStreamBytes) {
    failFile(file, errors::kIllegalFunctionCall,
             "more than " + std::to_string(kMaxStreamBytes / (1024 * 1024)) +
                 " MiB from a device or FIFO (an endless source?)",
             site);
  }
}

void FileChannels::failTransfer(const InputFile& file, HostError error, bool closing,
                                CallSite site) {
  failFile(file, transferError(error, file.device),
           transferFailureCause(error, file.device, closing), site);
}

FileChannels::FileChannels(TextFileRoles system) : system_(system) {}

FileChannels::~FileChannels() { closeAllFiles(); }

bool FileChannels::isOpen(int channel) const { return openChannel(channel) != nullptr; }

std::optional<FileIdentity> FileChannels::identityOf(int channel) {
  const InputFile* file = openChannel(channel);
  if (file == nullptr) return std::nullopt;
  return system_.files.identityOf(file->handle);
}

void FileChannels::checkChannelFree(int channel, CallSite site) const {
  if (channel < kFirstChannel || channel > kLastChannel) {
    reportFailure(errors::kBadFileNameOrNumber, site);
  }
  if (isOpen(channel)) reportFailure(errors::kFileAlreadyOpen, site);
}

void FileChannels::openForInput(std::string_view name, int channel, const FileRole& role,
                                CallSite site) {
  if (name.empty()) failWith(errors::kBadFileNameOrNumber, site, emptyNameWords(role));
  const OpenRequest request{name, role, site};
  if (std::optional<Word> word = deviceWordOf(name)) {
    checkChannelFree(channel, site);
    switch (*word) {
      case Word::kScrn:
      case Word::kCons:
      case Word::kLpt1:
      case Word::kLpt2:
      case Word::kLpt3:
        failWith(errors::kBadFileMode, site,
                 fileInWords(role, name, {}) + ": this device can be written to, not read");
      case Word::kPipe:
        failWith(errors::kDeviceUnavailable, site,
                 fileInWords(role, name, {}) + ": there is no such device on this system");
      case Word::kKybd:
        openOnHost(request, std::string(hostDevicePath(DosDevice::kConsole)), std::string(name),
                   channel, DeviceWord::kKeyboard, true);
        return;
      case Word::kCom1:
      case Word::kCom2: {
        DosDevice port = *word == Word::kCom1 ? DosDevice::kCom1 : DosDevice::kCom2;
        openOnHost(request, std::string(hostDevicePath(port)), std::string(name), channel,
                   DeviceWord::kSerial, true);
        return;
      }
    }
  }

  ResolvedName resolved = resolveFileName(name, system_.files.currentDirectory());
  if (resolved.error != 0) failWith(resolved.error, site, refusedNameWords(role, name, resolved));
  checkChannelFree(channel, site);
  HostLocation location = locateOnHost(system_.files, resolved);
  if (location.error == HostError::kNotFound) {
    failWith(errors::kFileNotFound, site,
             missingFileWords(role, name, resolved.components.back().dos,
                              shownHostPath(system_.files, location.path)));
  }
  if (location.error != HostError::kNone) {
    bool notADirectory = location.error == HostError::kPathNotFound &&
                         system_.files.entryKind(location.path) != EntryKind::kMissing;
    // A rooted name on another drive is met only here.
    resolved.refusal = NameRefusal::kNoSuchDrive;
    std::string words = location.error == HostError::kNoDevice
                            ? refusedNameWords(role, name, resolved)
                            : fileInWords(role, name, {}) + ": " +
                                  openRefusalCause(location.error,
                                                   shownHostPath(system_.files, location.path),
                                                   notADirectory);
    failWith(openError(location.error, false), site, std::move(words));
  }
  openOnHost(request, location.path, std::move(resolved.fullName), channel, DeviceWord::kNone,
             resolved.device.has_value());
}

void FileChannels::openOnHost(const OpenRequest& request, const std::string& hostPath,
                              std::string fullName, int channel, DeviceWord word,
                              bool systemDevice) {
  const CallSite site = request.site;
  const std::string shownPath = shownHostPath(system_.files, hostPath);
  auto words = [&](std::string_view cause) {
    return fileInWords(request.role, request.written, shownPath) + ": " + std::string(cause);
  };
  OpenOutcome opened = system_.files.openForReading(hostPath);
  if (opened.error != HostError::kNone) {
    std::string cause = openRefusalCause(opened.error, shownPath, false);
    if (opened.error == HostError::kAccessDenied) {
      // The path could be looked at, so the file itself is refused.
      if (std::optional<std::string> owner = system_.files.ownerOf(hostPath)) {
        cause = readDeniedCause(owner, system_.files.groupOf(hostPath),
                                system_.processes.userName());
      }
    }
    if (opened.error == HostError::kNotFound && !systemDevice) {
      // Gone between the look-up and the open.
      cause = "no such file in " + std::string(directoryOf(shownPath));
    }
    failWith(openError(opened.error, systemDevice), site, words(cause));
  }

  std::unique_ptr<InputFile> file(new (std::nothrow) InputFile);
  if (!file) {
    system_.files.close(opened.handle);
    failWith(errors::kOutOfMemory, site, words("no memory for the file's buffer"));
  }
  file->fullName = std::move(fullName);
  file->written = std::string(request.written);
  file->hostPath = shownPath;
  file->role = request.role;
  file->handle = opened.handle;
  file->word = word;
  if (system_.devices.isCharacterDevice(opened.handle)) {
    if (HostError raw = system_.devices.setRawMode(opened.handle); raw != HostError::kNone) {
      system_.files.close(opened.handle);
      failWith(errors::kDeviceIoError, site,
               words("the device cannot be switched to raw input (" +
                     openRefusalCause(raw, shownPath, false) + ")"));
    }
    file->device = true;
  }
  file->stream = file->device || system_.files.entryKind(hostPath) == EntryKind::kFifo;
  file->atStart = !file->device;
  file->moreMayFollow = true;
  channels_[static_cast<std::size_t>(channel)] = std::move(file);
}

int FileChannels::stopAtCtrlZ(InputFile& file) {
  // The Ctrl-Z stays where it is; nothing after it is ever read.
  --file.position;
  file.moreMayFollow = false;
  return kEnd;
}

int FileChannels::refillAndTake(InputFile& file, CallSite site, bool lookAhead) {
  if (!file.moreMayFollow) return kEnd;
  checkStreamBound(file, site);
  // One system read per block, so the end test and the byte reads cost no
  // system call while the block holds bytes; a device's read waits a
  // bounded time, so that no device can hold the run. A stream is read no
  // further than one byte past its bound, which the next read then meets.
  std::size_t wanted = kBlockSize;
  if (file.stream) wanted = std::min(wanted, kMaxStreamBytes + 1 - file.given);
  ReadOutcome outcome =
      system_.files.read(file.handle, reinterpret_cast<char*>(file.buffer.data()), wanted,
                   lookAhead ? kLineEndLookAhead : kDeviceReadTimeout);
  // A request to end is acted on at every read, even where every read brings
  // bytes that make no line (a device of endless NULs, keys that keep coming).
  if (int signal = system_.lifetime.pendingTerminationSignal(); signal != 0) {
    endOnTerminationRequest(signal);
  }
  if (outcome.error != HostError::kNone) {
    if (lookAhead && outcome.error == HostError::kTimedOut) return kNoByteYet;
    failTransfer(file, outcome.error, /*closing=*/false, site);
  }
  if (outcome.count == 0) {
    file.moreMayFollow = false;
    return kEnd;
  }
  file.count = std::min(outcome.count, wanted);
  file.position = 0;
  file.given += file.count;
  if (file.atStart) {
    dropByteOrderMark(file, site);
    if (file.position == file.count) return refillAndTake(file, site, lookAhead);
  }
  return takeByte(file, site);
}

void FileChannels::dropByteOrderMark(InputFile& file, CallSite site) {
  static constexpr unsigned char kMark[] = {0xEF, 0xBB, 0xBF};
  constexpr std::size_t kMarkSize = sizeof kMark;
  file.atStart = false;
  // Windows editors write a mark. A pipe may hand the first bytes over one by one: read on while what
  // came may still be the start of a mark.
  while (file.count < kMarkSize &&
         std::equal(file.buffer.begin(), file.buffer.begin() + file.count, kMark)) {
    checkStreamBound(file, site);
    char* free = reinterpret_cast<char*>(file.buffer.data() + file.count);
    ReadOutcome more =
        system_.files.read(file.handle, free, kBlockSize - file.count, kDeviceReadTimeout);
    if (more.error != HostError::kNone) failTransfer(file, more.error, /*closing=*/false, site);
    if (more.count == 0) return;
    file.given += std::min(more.count, kBlockSize - file.count);
    file.count += std::min(more.count, kBlockSize - file.count);
  }
  if (file.count >= kMarkSize && std::equal(kMark, kMark + kMarkSize, file.buffer.begin())) {
    file.position = kMarkSize;
  }
}

void FileChannels::skipPendingLineFeed(InputFile& file, CallSite site) {
  file.lineFeedMayFollow = false;
  int next = takeByte(file, site);
  if (next >= 0 && next != '\n') --file.position;
}

bool FileChannels::testEndOfFile(int channel, CallSite site) {
  InputFile* file = openChannel(channel);
  if (file == nullptr) reportFailure(errors::kBadFileNameOrNumber, site);
  if (file->word == DeviceWord::kKeyboard) {
    failFile(*file, errors::kIllegalFunctionCall, "the keyboard has no end that can be tested",
             site);
  }
  if (file->lineFeedMayFollow) skipPendingLineFeed(*file, site);
  if (takeByte(*file, site) == kEnd) return true;
  --file->position;
  return false;
}

void FileChannels::endLineAtBlockEnd(InputFile& file, CallSite site) {
  // An LF directly after the CR belongs to the line end.
  int next = takeByte(file, site, /*lookAhead=*/true);
  if (next >= 0 && next != '\n') --file.position;
}

void FileChannels::readLineSlowly(int channel, Text& line, CallSite site) {
  InputFile* file = openChannel(channel);
  if (file == nullptr) reportFailure(errors::kBadFileNameOrNumber, site);
  if (file->lineFeedMayFollow) {
    skipPendingLineFeed(*file, site);
    if (takeWholeLine(*file, line, site)) return;
  }
  int byte = takeByte(*file, site);
  if (byte == kEnd) failFile(*file, errors::kInputPastEndOfFile, "nothing left to read", site);
  gatherLine(*file, byte, line, site);
}

void FileChannels::gatherLine(InputFile& file, int byte, Text& line, CallSite site) {
  LineGatherer gatherer(line, file, site);
  // Every byte the line gives counts, the NULs it drops too, so that an
  // endless source ends here rather than spinning on.
  std::size_t given = 0;
  for (;;) {
    if (byte == '\r') {
      endLine(file, site);
      break;
    }
    if (byte == '\n') break;
    if (byte != 0) gatherer.add(static_cast<char>(byte));
    if (++given > kMaxLineBytes) failEndlessLine(file, site);
    // The ordinary bytes that follow in the block go in at once, up to the
    // one that passes the bound.
    if (std::size_t run = std::min(ordinaryRun(file), kMaxLineBytes + 1 - given); run > 0) {
      gatherer.add(file.buffer.data() + file.position, run);
      file.position += run;
      given += run;
      if (given > kMaxLineBytes) failEndlessLine(file, site);
    }
    byte = takeByte(file, site);
    if (byte == kEnd) break;
  }
  gatherer.finish();
}

void FileChannels::closeFile(int channel, CallSite site) {
  InputFile* open = openChannel(channel);
  if (open == nullptr) return;
  std::unique_ptr<InputFile> file = std::move(channels_[static_cast<std::size_t>(channel)]);
  HostError error = system_.files.close(file->handle);
  if (error != HostError::kNone) failTransfer(*file, error, /*closing=*/true, site);
}

void FileChannels::closeAllFiles() {
  for (std::unique_ptr<InputFile>& file : channels_) {
    if (file) system_.files.close(file->handle);
    file.reset();
  }
}

}  // namespace varnoke
