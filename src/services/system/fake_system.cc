/*
 * Plays the host system in memory: a file tree, open handles, a keyboard and display, launched
 * commands, and a clock that waits move forward instead of sleeping. Scripted events sit in
 * events_ in order of time; calls that wait, or that ask for keys or a signal, first deliver the
 * events due, which set the flags and queues those calls then look at. The tree maps normalized
 * absolute paths to shared nodes, and lookUp turns a caller's path into one of them. An open
 * handle shares its node, so bytes written through it are seen by path and by other handles, and
 * the node outlives the removal of its name. Owners, modes, links and injected errors are kept
 * beside the tree, by path. Setup calls and the calls under test work on this same state, so what
 * a test schedules or sets takes effect at the next call that looks.
 */
#include "services/system/fake_system.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <utility>

#include "services/system/command_bound.h"
#include "services/system/key_sequence.h"

namespace varnoke {

using namespace std::chrono_literals;

namespace {


// Expects a normalized absolute path. "/a/b" gives "/a"; "/a" has its only slash at 0 and gives
// "/" instead of an empty string. The root is its own parent, so a climb has to stop there by
// itself.
std::string parentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The root is put in directly and takes no sequence number; making the program directory then
// climbs up to it and finds a directory already there.
FakeSystem::FakeSystem() {
  auto root = std::make_shared<Node>();
  root->kind = EntryKind::kDirectory;
  nodes_["/"] = root;
  addDirectory(programDirectory_);
}

FakeSystem::~FakeSystem() = default;

// --- Clock and events ------------------------------------------------------

void FakeSystem::advanceClock(std::chrono::nanoseconds by) {
  // A zero or negative step leaves the clock alone, so time does not run backwards, but events
  // already due are still delivered.
  if (by > std::chrono::nanoseconds::zero()) now_ += by;
  deliverDueEvents();
}

// An event due exactly now counts as due. Delivery only changes state; it is up to the waits to
// look at the flags afterwards and decide what to report.
void FakeSystem::deliverDueEvents() {
  while (!events_.empty() && events_.front().at <= now_) {
    Event event = std::move(events_.front());
    events_.erase(events_.begin());
    switch (event.kind) {
      case EventKind::kKeys:
        // Keys that arrive without a keyboard, or after the hang-up, are lost and not kept for
        // later.
        if (hasKeyboard_ && !hungUp_) keyQueue_ += event.keys;
        break;
      case EventKind::kHangUp:
        hungUp_ = true;
        break;
      case EventKind::kTermination:
        // The first signal wins: with SIGTERM delivered at 1 s and SIGINT at 2 s, SIGTERM stays
        // the pending one.
        if (pendingSignal_ == 0) pendingSignal_ = event.signal;
        break;
      case EventKind::kWatched:
        if (watched_ >= 0) {
          watchedBytes_ += event.keys;
          // Keeps the newest bytes. With a capacity of 4, "abcdef" is two bytes over, so the first
          // two go and "cdef" stays.
          if (watchedBytes_.size() > kWatchedInputCapacity) {
            watchedBytes_.erase(0, watchedBytes_.size() - kWatchedInputCapacity);
          }
          watchedFresh_ = true;
        }
        break;
      case EventKind::kStopAndContinue: {
        // Noted first because the restore clears rawMode_. Raw mode comes back after the stop only
        // when the program owns the terminal, and then the display has to be drawn again as well.
        bool wasRaw = rawMode_;
        restoreTerminalModes();
        rawMode_ = wasRaw && ownsTerminal_;
        if (ownsTerminal_) redrawDue_ = true;
        break;
      }
    }
  }
}

// Moves the clock to the next event or to the deadline, whichever is earlier. With an event at 5 s
// and a deadline at 3 s it stops at 3 s and the event stays queued. False means that there is
// neither, so nothing can ever change; a caller that loops must stop on it.
bool FakeSystem::advanceToNextEvent(std::optional<std::chrono::nanoseconds> deadline) {
  if (events_.empty() && !deadline) return false;
  std::chrono::nanoseconds next = deadline.value_or(std::chrono::nanoseconds::zero());
  // Events due at the deadline itself happen before it passes.
  if (!events_.empty() && (!deadline || events_.front().at <= *deadline)) {
    next = events_.front().at;
  }
  // A deadline that has already passed must not take the clock back.
  now_ = std::max(now_, next);
  deliverDueEvents();
  return true;
}

// A termination signal ends the sleep early: with a deadline at 10 s and a signal at 4 s, the
// clock stays at 4 s. Other events on the way are delivered and the sleep goes on.
void FakeSystem::sleepUntil(std::chrono::nanoseconds deadline) {
  deliverDueEvents();
  while (pendingSignal_ == 0 && now_ < deadline) {
    advanceToNextEvent(deadline);
  }
}

// --- Keyboard ----------------------------------------------------------------

void FakeSystem::setKeyboard(bool present) {
  hasKeyboard_ = present;
  // Without this, a keyboard set again later would still offer the keys typed on the old one.
  if (!present) keyQueue_.clear();
}

// Due at the present time, so scheduleEvent delivers the keys before this returns.
void FakeSystem::typeKeys(std::string_view bytes) { typeKeysAt(now_, bytes); }

// Every scripted event enters here, which keeps events_ sorted as delivery and advanceToNextEvent
// require. An event dated now or earlier acts before the call returns.
void FakeSystem::scheduleEvent(Event event) {
  // The upper bound places an event behind those of the same time, so two calls of typeKeysAt for
  // one instant deliver their keys in the order of the calls.
  auto later = std::upper_bound(events_.begin(), events_.end(), event.at,
                                [](std::chrono::nanoseconds at, const Event& e) { return at < e.at; });
  events_.insert(later, std::move(event));
  deliverDueEvents();
}

void FakeSystem::typeKeysAt(std::chrono::nanoseconds atNanos, std::string_view bytes) {
  scheduleEvent(Event{atNanos, EventKind::kKeys, std::string(bytes)});
}

void FakeSystem::hangUpTerminalAt(std::chrono::nanoseconds atNanos) {
  scheduleEvent(Event{atNanos, EventKind::kHangUp, {}});
}

void FakeSystem::requestTerminationAt(std::chrono::nanoseconds atNanos, int signal) {
  scheduleEvent(Event{atNanos, EventKind::kTermination, {}, signal});
}

void FakeSystem::deliverWatchedInputAt(std::chrono::nanoseconds atNanos, std::string_view bytes) {
  scheduleEvent(Event{atNanos, EventKind::kWatched, std::string(bytes)});
}

void FakeSystem::stopAndContinueAt(std::chrono::nanoseconds atNanos) {
  scheduleEvent(Event{atNanos, EventKind::kStopAndContinue, {}});
}

void FakeSystem::requestTermination(int signal) { requestTerminationAt(now_, signal); }

std::string FakeSystem::unreadKeys() {
  deliverDueEvents();
  return keyQueue_;
}

bool FakeSystem::keyboardGone() const { return !hasKeyboard_ || hungUp_; }

int FakeSystem::queuedKeyBytes() {
  deliverDueEvents();
  return hasKeyboard_ ? static_cast<int>(keyQueue_.size()) : 0;
}

// The baseline is the number of queued bytes the caller already knows of. With a baseline of 3 and
// three bytes queued the wait goes on; a fourth byte ends it with kKey.
WaitOutcome FakeSystem::waitForKey(int baseline,
                                     std::optional<std::chrono::nanoseconds> deadline) {
  return awaitKey(baseline, deadline, false);
}

// The order of the checks is the order of precedence: a signal, a redraw, watched input, the
// keyboard, and the deadline last. With onlyKeys the redraw and watched flags are left set, so a
// later wait still reports them.
WaitOutcome FakeSystem::awaitKey(int baseline, std::optional<std::chrono::nanoseconds> deadline,
                                   bool onlyKeys) {
  deliverDueEvents();
  for (;;) {
    if (pendingSignal_ != 0) return WaitOutcome::kTerminationRequest;
    if (!onlyKeys) {
      if (redrawDue_) {
        // Cleared as it is reported, so several resizes before one wait come out as a single
        // redraw.
        redrawDue_ = false;
        return WaitOutcome::kRedraw;
      }
      if (watchedFresh_) {
        watchedFresh_ = false;
        return WaitOutcome::kWatchedInput;
      }
    }
    if (hasKeyboard_) {
      // The hang-up goes ahead of keys still queued: those typed before it are no longer reported
      // by a wait.
      if (hungUp_) return WaitOutcome::kKeyboardGone;
      if (static_cast<int>(keyQueue_.size()) > baseline) return WaitOutcome::kKey;
    } else if (!deadline) {
      // With no keyboard and no deadline nothing could end the wait. With a deadline it goes on as
      // a plain timed wait, which signals and redraws can still cut short.
      return WaitOutcome::kKeyboardGone;
    }
    // Checked after the keys, so a key that arrives exactly at the deadline is reported as a key.
    if (deadline && now_ >= *deadline) return WaitOutcome::kDeadline;
    // Nothing scripted is left to wake an untimed wait: the real keyboard
    // would be silent for ever, which a test must not wait for.
    if (!advanceToNextEvent(deadline)) return WaitOutcome::kKeyboardGone;
  }
}

void FakeSystem::discardTypedKeys() {
  deliverDueEvents();
  // In the background the typed keys are the foreground job's, so they stay queued.
  if (ownsTerminal_) keyQueue_.clear();
}

void FakeSystem::watchInput(FileHandle handle) {
  // An unknown handle turns watching off. Bytes collected earlier stay for takeWatchedInput, but
  // they no longer wake a wait.
  watched_ = handleFile(handle) != nullptr ? handle : -1;
  watchedFresh_ = false;
}

// Also clears the fresh flag, so that a later wait does not report bytes the caller has already
// taken.
std::string FakeSystem::takeWatchedInput() {
  deliverDueEvents();
  watchedFresh_ = false;
  return std::exchange(watchedBytes_, std::string());
}

// Takes one whole key off the queue, which may be several bytes. False means that no key will
// come: the program does not own the terminal, the keyboard is gone, or a termination signal is
// pending.
bool FakeSystem::readOneKey(const std::function<void()>& onRedraw) {
  if (!ownsTerminal_) return false;
  for (;;) {
    // A baseline of 0 lets any queued byte do. Without a redraw callback only keys are waited for,
    // and a due redraw stays due for someone who can draw. With one, watched input is passed over,
    // though its bytes remain to be taken.
    WaitOutcome outcome = awaitKey(0, std::nullopt, !onRedraw);
    if (outcome == WaitOutcome::kRedraw) {
      onRedraw();
    } else if (outcome != WaitOutcome::kWatchedInput) {
      if (outcome != WaitOutcome::kKey) return false;
      break;
    }
  }
  // What is queued counts as having arrived together; an unfinished
  // sequence is taken as it stands, as after the real reader's short wait.
  std::size_t length = keyByteLength(keyQueue_);
  // A length of 0 empties the queue; otherwise the bytes behind the first key stay for the next
  // call.
  keyQueue_.erase(0, length == 0 ? keyQueue_.size() : length);
  return true;
}

// --- Terminal, display and standard streams ------------------------------------

void FakeSystem::enterRawMode() {
  // modesNoted_ is set only here past the check, so a program that never went raw has nothing to
  // restore.
  if (!hasKeyboard_ || !ownsTerminal_) return;
  modesNoted_ = true;
  rawMode_ = true;
}

void FakeSystem::restoreTerminalModes() {
  // From the background the restore would stop the program and change the
  // foreground job's modes: left out.
  if (!modesNoted_ || !ownsTerminal_) return;
  rawMode_ = false;
  // Counts the restores that took effect, not the calls. modesNoted_ stays set, so a second
  // restore in the foreground counts again.
  ++restoreCount_;
}

void FakeSystem::writeDisplay(std::string_view bytes) {
  if (!hasDisplay_ || displayGivenUp_) return;
  // The first write to a stalled display costs two seconds of clock time and gives the display up;
  // later writes return at once and cost nothing.
  if (displayStalled_) {
    advanceClock(2s);  // the real one's bound
    displayGivenUp_ = true;
    return;
  }
  displayBytes_.append(bytes);
}

// The last words at exit get one more attempt on a display already given up: if it has recovered
// the bytes go out, which writeDisplay would not do, and if it is still stalled only a bounded
// time passes.
void FakeSystem::writeDisplayForExit(std::string_view bytes) {
  if (!hasDisplay_) return;
  if (!displayGivenUp_) {
    writeDisplay(bytes);
  } else if (displayStalled_) {
    advanceClock(kGivenUpDisplayAttempt);
  } else {
    displayBytes_.append(bytes);
  }
}

void FakeSystem::resizeDisplay(int rows, int columns) {
  displaySize_ = TerminalSize{rows, columns};
  // Two separate notes: this one lasts until takeDisplayResized asks, while redrawDue_ wakes the
  // next wait and is used up by it.
  displayResized_ = true;
  redrawDue_ = true;
}

bool FakeSystem::takeDisplayResized() { return std::exchange(displayResized_, false); }

bool FakeSystem::writeStandardOutput(std::string_view bytes) {
  // Writing nothing succeeds even when the output is full.
  if (standardOutputFull_) return bytes.empty();
  standardOutputBytes_.append(bytes);
  return true;
}

// --- File tree -----------------------------------------------------------------

std::string FakeSystem::normalize(const std::string& path) const {
  // Works on the text alone. With "/home" as the current directory, "a/../b/./c/" becomes
  // "/home/b/c", and ".." at the root stays at the root. Whether the names passed through exist is
  // for lookUp to check.
  if (path.empty()) return {};
  std::string full = path.front() == '/' ? path : currentDirectory_ + "/" + path;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The last part ends at full.size(), which sets start one past it and ends the loop. Doubled and
  // trailing slashes give empty parts, which are skipped.
  while (start <= full.size()) {
    std::size_t slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    std::string part = full.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = slash + 1;
  }
  std::string normal;
  for (const std::string& part : parts) normal += "/" + part;
  return normal.empty() ? "/" : normal;
}

// Tells three failures apart: an empty path, parentMissing when a name on the way is no directory,
// and a null node alone when just the last name is absent and could be created. "/a/missing/../b"
// normalizes to "/a/b", yet it has parentMissing set.
FakeSystem::Lookup FakeSystem::lookUp(const std::string& path) const {
  Lookup lookup{normalize(path), nullptr, false};
  if (lookup.path.empty()) return lookup;  // "" names nothing, as on the host
  // As the host walks a path: whatever a name is followed by ("x", ".",
  // "..", a trailing '/'), the name must be a directory that is there, also
  // one that a later ".." leaves again.
  std::string full = path.front() == '/' ? path : currentDirectory_ + "/" + path;
  std::string walked;
  for (std::size_t slash = full.find('/'); slash != std::string::npos;) {
    std::size_t next = full.find('/', slash + 1);
    std::string part = full.substr(slash + 1, next == std::string::npos ? std::string::npos
                                                                        : next - slash - 1);
    if (part == "..") {
      // At the root ".." stays put. Without the guard rfind would give npos on the empty string,
      // and the resize would throw.
      walked.resize(walked.empty() ? 0 : walked.rfind('/'));
    } else if (!part.empty() && part != ".") {
      walked += "/" + part;
    }
    // The last name is not followed by a slash, so it need not be a directory. For "/page.txt/"
    // the loop checks page.txt before it gets to the empty last part, and a regular file there
    // sets parentMissing.
    if (next == std::string::npos) break;
    auto directory = nodes_.find(walked.empty() ? "/" : walked);
    if (directory == nodes_.end() || directory->second->kind != EntryKind::kDirectory) {
      lookup.parentMissing = true;
      return lookup;
    }
    slash = next;
  }
  auto found = nodes_.find(lookup.path);
  if (found != nodes_.end()) lookup.node = found->second;
  return lookup;
}

// Climbs first, so "/a/b/c" in an empty tree makes "/a" and "/a/b" as directories before "c".
// Anything on the way that is no directory is replaced by one.
FakeSystem::Node& FakeSystem::makeNode(const std::string& path, EntryKind kind) {
  std::string normal = normalize(path);
  if (normal != "/") makeNode(parentOf(normal), EntryKind::kDirectory);
  std::shared_ptr<Node>& slot = nodes_[normal];
  // A directory asked for again is kept, with its flags. In the other cases a new node takes the
  // name, so adding a file again starts it afresh, while a handle opened earlier goes on with the
  // old node.
  if (!slot || slot->kind != EntryKind::kDirectory || kind != EntryKind::kDirectory) {
    slot = std::make_shared<Node>();
    slot->kind = kind;
    slot->sequence = nextSequence_++;
  }
  return *slot;
}

void FakeSystem::addFile(const std::string& path, std::string_view bytes) {
  Node& file = makeNode(path, EntryKind::kRegular);
  file.contents = std::string(bytes);
  file.modifiedNanos = now_.count();
  file.changedNanos = now_.count();
}

void FakeSystem::setModificationTime(const std::string& path, std::int64_t nanos) {
  if (std::shared_ptr<Node> node = lookUp(path).node) {
    node->modifiedNanos = nanos;
    node->changedNanos = now_.count();  // as on the host, the change itself is noted
  }
}

// Caps what one read returns, so that a caller has to cope with short reads; 0 means no cap.
void FakeSystem::setMostBytesPerRead(const std::string& path, std::size_t most) {
  if (std::shared_ptr<Node> node = lookUp(path).node) node->mostPerRead = most;
}

void FakeSystem::addDirectory(const std::string& path) {
  makeNode(path, EntryKind::kDirectory);
}

// The input is what reads take from the device. What is written to it goes to contents instead, so
// the two directions do not mix.
void FakeSystem::addDevice(const std::string& path, std::string_view input,
                             DeviceEnd end) {
  Node& device = makeNode(path, EntryKind::kCharDevice);
  device.input = std::string(input);
  device.end = end;
}

// Injected errors are kept by normalized path and need no node, so they can be set before the file
// exists. Setting kNone takes an error away again.
void FakeSystem::setOpenError(const std::string& path, HostError error) {
  openErrors_[normalize(path)] = error;
}
void FakeSystem::setReadError(const std::string& path, HostError error) {
  readErrors_[normalize(path)] = error;
}
void FakeSystem::setWriteError(const std::string& path, HostError error) {
  writeErrors_[normalize(path)] = error;
}
void FakeSystem::setCloseError(const std::string& path, HostError error) {
  closeErrors_[normalize(path)] = error;
}
void FakeSystem::setRemoveError(const std::string& path, HostError error) {
  removeErrors_[normalize(path)] = error;
}
void FakeSystem::setRawModeError(const std::string& path, HostError error) {
  rawModeErrors_[normalize(path)] = error;
}

void FakeSystem::lockFile(const std::string& path) {
  // Looked at when the file is opened for reading; a handle already open goes on reading.
  if (auto node = lookUp(path).node) node->locked = true;
}
void FakeSystem::setUnreadable(const std::string& path) {
  if (auto node = lookUp(path).node) node->unreadable = true;
}
void FakeSystem::setUnsearchable(const std::string& path) {
  if (auto node = lookUp(path).node) node->unsearchable = true;
}

bool FakeSystem::behindUnsearchable(const std::string& path) const {
  // Each component is looked up in a directory that must be searchable: from
  // the root for an absolute path, from the current directory for a
  // relative one (whose ancestors are then never searched). "dir/." and
  // "dir/" need the search of dir as much as "dir/x" does.
  if (path.empty()) return false;
  // A directory that is missing does not count as unsearchable; lookUp reports that case with its
  // own error.
  auto unsearchable = [this](const std::string& directory) {
    auto found = nodes_.find(normalize(directory));
    return found != nodes_.end() && found->second->unsearchable;
  };
  std::string directory = path.front() == '/' ? "/" : currentDirectory_;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    if (unsearchable(directory)) return true;
    // A ".." also needs the search of the directory it leaves. For "dir/../x" with dir
    // unsearchable, the first part moves to dir and the second finds it closed, although the
    // normalized path never mentions it.
    if (part != ".") directory = normalize(directory + "/" + part);
  }
  return path.back() == '/' && unsearchable(directory);
}

void FakeSystem::setReadOnly(const std::string& path) {
  if (auto node = lookUp(path).node) node->readOnly = true;
}

// For a device this is what has been written to it, not the input it has still to deliver.
std::optional<std::string> FakeSystem::fileContents(const std::string& path) const {
  auto node = lookUp(path).node;
  if (!node || node->kind == EntryKind::kDirectory) return std::nullopt;
  return node->contents;
}

bool FakeSystem::exists(const std::string& path) const {
  return lookUp(path).node != nullptr;
}

void FakeSystem::setCurrentDirectory(const std::string& path) {
  // A relative path is resolved against the old current directory, before that is replaced. The
  // result is kept normalized, since normalize and behindUnsearchable build on it.
  std::string normal = normalize(path);
  makeNode(normal, EntryKind::kDirectory);
  currentDirectory_ = normal;
}

bool FakeSystem::deviceInRawMode(const std::string& path) const {
  auto node = lookUp(path).node;
  return node && node->rawMode;
}
bool FakeSystem::serialLinePrepared(const std::string& path) const {
  auto node = lookUp(path).node;
  return node && node->serialLinePrepared;
}
void FakeSystem::holdOutput(const std::string& path) {
  if (std::shared_ptr<Node> node = lookUp(path).node) node->outputHeld = true;
}

bool FakeSystem::outputProcessing(const std::string& path) const {
  std::shared_ptr<Node> node = lookUp(path).node;
  return node && node->outputProcessing;
}

bool FakeSystem::outputDrained(const std::string& path) const {
  auto node = lookUp(path).node;
  return node && node->drained;
}

bool FakeSystem::lineDropped(const std::string& path) const {
  auto node = lookUp(path).node;
  return node && node->lineDropped;
}

void FakeSystem::hangUpOnClose(FileHandle handle) {
  OpenFile* file = handleFile(handle);
  // Noted on the handle, not on the node: the line drops when this handle closes, and closing
  // another handle of the same terminal leaves it up.
  if (file && file->node->terminal) file->hangsUpOnClose = true;
}

HostError FakeSystem::injected(const std::map<std::string, HostError>& errors,
                                 const std::string& path) const {
  auto found = errors.find(path);
  return found == errors.end() ? HostError::kNone : found->second;
}

FakeSystem::OpenFile* FakeSystem::handleFile(FileHandle handle) {
  auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

// Numbers count upwards and are not given out again here, so a handle used after its close is
// found missing instead of reaching another file. The path is kept for the injected errors, which
// are looked up by name.
OpenOutcome FakeSystem::openHandle(const std::string& path, std::shared_ptr<Node> node,
                                     bool writable) {
  FileHandle handle = nextHandle_++;
  handles_[handle] = OpenFile{path, std::move(node), 0, writable};
  return OpenOutcome{handle, HostError::kNone};
}

// A dangling link is kept outside nodes_, so a lookup of its path finds no node, as when following
// a link to nothing. Its sequence number gives it a place in the directory listing.
void FakeSystem::addDanglingLink(const std::string& path, const std::string& target) {
  std::string link = lookUp(path).path;
  danglingLinks_[link] = target;
  danglingSequence_[link] = nextSequence_++;
}

// A dangling link answers with its target as it was given. Once openForWriting has created the
// target, the answer is the normalized absolute path.
std::optional<std::string> FakeSystem::symbolicLinkTarget(const std::string& path) {
  std::string link = lookUp(path).path;
  if (auto dangling = danglingLinks_.find(link); dangling != danglingLinks_.end()) {
    return dangling->second;
  }
  if (auto live = links_.find(link); live != links_.end()) return live->second;
  return std::nullopt;
}

void FakeSystem::setGroup(const std::string& path, std::string group) {
  groups_[lookUp(path).path] = std::move(group);
}

std::optional<std::string> FakeSystem::groupOf(const std::string& path) {
  auto group = groups_.find(lookUp(path).path);
  if (group == groups_.end()) return std::nullopt;
  return group->second;
}

void FakeSystem::setOwner(const std::string& path, std::string owner) {
  owners_[lookUp(path).path] = std::move(owner);
}

std::optional<std::string> FakeSystem::ownerOf(const std::string& path) {
  auto owner = owners_.find(lookUp(path).path);
  if (owner == owners_.end()) return std::nullopt;
  return owner->second;
}

EntryKind FakeSystem::entryKind(const std::string& path) {
  if (behindUnsearchable(path)) return EntryKind::kMissing;
  auto node = lookUp(path).node;
  return node ? node->kind : EntryKind::kMissing;
}

void FakeSystem::addSpecialFile(const std::string& path, EntryKind kind) { makeNode(path, kind); }

void FakeSystem::setMode(const std::string& path, unsigned mode) {
  modes_[lookUp(path).path] = mode;
}

void FakeSystem::setFileSystemState(const std::string& directory, DirectoryAccess::State state) {
  fileSystemStates_[lookUp(directory).path] = state;
}

// Without a mode set, a directory counts as 0755 and anything else, a missing entry included, as
// 0644.
unsigned FakeSystem::modeOf(const std::string& path) const {
  if (auto mode = modes_.find(path); mode != modes_.end()) return mode->second;
  auto node = lookUp(path).node;
  return node && node->kind == EntryKind::kDirectory ? 0755 : 0644;
}

// Removal depends on the directory that holds the entry, not on the entry's own permissions. A
// read-only directory or file system refuses everyone, root too, because those checks come first.
bool FakeSystem::mayRemove(const std::string& path) const {
  std::string directory = parentOf(path);
  auto parent = lookUp(directory).node;
  if (!parent || parent->kind != EntryKind::kDirectory || parent->readOnly) return false;
  if (auto state = fileSystemStates_.find(directory);
      state != fileSystemStates_.end() && state->second == DirectoryAccess::State::kReadOnly) {
    return false;
  }
  // 01000 is the sticky bit. In a directory of mode 01777 a user may remove an entry only when the
  // entry or the directory is their own; with 0777 anyone may. An entry with no recorded owner
  // counts as the user's.
  if ((modeOf(directory) & 01000) == 0 || userName_ == "root") return true;
  auto ownedByUser = [this](const std::string& entry) {
    auto owner = owners_.find(entry);
    return owner == owners_.end() || owner->second == userName_;
  };
  return ownedByUser(path) || ownedByUser(directory);
}

DirectoryEntry FakeSystem::directoryEntry(const std::string& path) {
  DirectoryEntry entry;
  if (behindUnsearchable(path)) return entry;
  Lookup lookup = lookUp(path);
  if (lookup.parentMissing || lookup.path.empty()) return entry;
  entry.symbolicLink = links_.contains(lookup.path) || danglingLinks_.contains(lookup.path);
  // A dangling link has no node, so its kind keeps the default and symbolicLink alone tells that
  // something is there.
  if (lookup.node) entry.kind = lookup.node->kind;
  if (!entry.present()) return entry;
  auto owner = owners_.find(lookup.path);
  entry.owner = owner != owners_.end() ? owner->second : userName_;
  entry.removable = mayRemove(lookup.path);
  return entry;
}

std::optional<EntryPermissions> FakeSystem::permissionsOf(const std::string& path) {
  if (behindUnsearchable(path)) return std::nullopt;
  Lookup lookup = lookUp(path);
  if (!lookup.node) return std::nullopt;
  EntryPermissions permissions;
  permissions.mode = modeOf(lookup.path);
  auto owner = owners_.find(lookup.path);
  permissions.owner = owner != owners_.end() ? owner->second : userName_;
  auto group = groups_.find(lookup.path);
  permissions.group = group != groups_.end() ? group->second : "root";
  permissions.inGroup =
      std::find(userGroups_.begin(), userGroups_.end(), *permissions.group) != userGroups_.end();
  return permissions;
}

DirectoryAccess FakeSystem::directoryAccess(const std::string& path) {
  DirectoryAccess access;
  if (behindUnsearchable(path)) return access;
  Lookup lookup = lookUp(path);
  if (!lookup.node || lookup.node->kind != EntryKind::kDirectory) return access;
  // The optional cannot be empty here: the checks above are the same two that make permissionsOf
  // give none. Only the inherited part is assigned; the state is worked out next.
  static_cast<EntryPermissions&>(access) = *permissionsOf(path);
  auto state = fileSystemStates_.find(lookup.path);
  // A read-only file system goes ahead of the directory's own flag, and that flag goes ahead of
  // any other state set for the file system.
  if (state != fileSystemStates_.end() && state->second == DirectoryAccess::State::kReadOnly) {
    access.state = DirectoryAccess::State::kReadOnly;
  } else if (lookup.node->readOnly) {
    access.state = DirectoryAccess::State::kRefused;
  } else {
    access.state = state != fileSystemStates_.end() ? state->second
                                                    : DirectoryAccess::State::kWritable;
  }
  return access;
}

std::optional<std::vector<std::string>> FakeSystem::listDirectory(
    const std::string& path) {
  Lookup lookup = lookUp(path);
  if (!lookup.node || lookup.node->kind != EntryKind::kDirectory) return std::nullopt;
  if (lookup.node->unsearchable || behindUnsearchable(path)) return std::nullopt;
  // The slash at the end keeps "/ab" from being taken for a child of "/a". The root already ends
  // in one, and a second would match nothing.
  std::string prefix = lookup.path == "/" ? "/" : lookup.path + "/";
  // The pairs sort by sequence and then by name; the name decides between a link and its target,
  // which share one node and so one number.
  std::vector<std::pair<std::uint64_t, std::string>> children;
  // The map is sorted by path, so the paths with this prefix lie side by side and the loop can
  // stop at the first without it.
  for (auto it = nodes_.lower_bound(prefix);
       it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    std::string name = it->first.substr(prefix.size());
    // Under "/a/" the path "/a/b/c" leaves "b/c", a grandchild, and is skipped. The empty name is
    // the root itself, met when the root is listed.
    if (!name.empty() && name.find('/') == std::string::npos) {
      children.emplace_back(it->second->sequence, std::move(name));
    }
  }
  // A dangling link is an entry of its directory, as on the host.
  for (const auto& [link, target] : danglingLinks_) {
    if (link.compare(0, prefix.size(), prefix) != 0) continue;
    std::string name = link.substr(prefix.size());
    if (!name.empty() && name.find('/') == std::string::npos) {
      children.emplace_back(danglingSequence_.at(link), std::move(name));
    }
  }
  // Listed in the order of creation, not sorted: callers must not rely on
  // the host handing names back in any order.
  std::sort(children.begin(), children.end());
  std::vector<std::string> names;
  for (auto& child : children) names.push_back(std::move(child.second));
  return names;
}

OpenOutcome FakeSystem::openForReading(const std::string& path) {
  if (behindUnsearchable(path)) return OpenOutcome{-1, HostError::kAccessDenied};
  Lookup lookup = lookUp(path);
  // An injected error goes ahead of the node's own state, so it also works for a path that does
  // not exist.
  if (HostError error = injected(openErrors_, lookup.path); error != HostError::kNone) {
    return OpenOutcome{-1, error};
  }
  if (lookup.parentMissing) return OpenOutcome{-1, HostError::kPathNotFound};
  if (!lookup.node) return OpenOutcome{-1, HostError::kNotFound};
  if (lookup.node->kind == EntryKind::kDirectory) {
    return OpenOutcome{-1, HostError::kIsDirectory};
  }
  if (lookup.node->unreadable) return OpenOutcome{-1, HostError::kAccessDenied};
  if (lookup.node->locked) return OpenOutcome{-1, HostError::kLocked};
  return openHandle(lookup.path, lookup.node, false);
}

// Makes the file when just the last name is missing, but never a directory on the way to it.
// Whether a file is truncated is settled here; later writes append in either mode.
OpenOutcome FakeSystem::openForWriting(const std::string& path, WriteMode mode) {
  Lookup lookup = lookUp(path);
  if (HostError error = injected(openErrors_, lookup.path); error != HostError::kNone) {
    return OpenOutcome{-1, error};
  }
  if (lookup.parentMissing) return OpenOutcome{-1, HostError::kPathNotFound};
  if (lookup.path.empty()) return OpenOutcome{-1, HostError::kNotFound};
  if (auto dangling = danglingLinks_.find(lookup.path); dangling != danglingLinks_.end()) {
    // As on the host, the file is created where the link leads, and the
    // link leads to it from now on.
    std::string target = dangling->second.starts_with("/")
                             ? dangling->second
                             : parentOf(lookup.path) + "/" + dangling->second;
    // A relative target is taken from the link's directory and not from the current one: "x" in a
    // link "/d/l" leads to "/d/x".
    Lookup created = lookUp(target);
    if (created.parentMissing || created.path.empty()) {
      return OpenOutcome{-1, HostError::kNotFound};
    }
    if (!created.node) {
      created.node = std::make_shared<Node>();
      created.node->sequence = nextSequence_++;
      nodes_[created.path] = created.node;
    }
    // Both names now hold the same node, so bytes written through the link are seen under the
    // target's path as well.
    nodes_[lookup.path] = created.node;
    links_[lookup.path] = created.path;
    // From here the path is a live link. It must leave the dangling tables, or the next opening
    // would follow it as dangling again and listDirectory would name it twice.
    danglingLinks_.erase(dangling);
    danglingSequence_.erase(lookup.path);
    lookup.node = created.node;
  }
  if (!lookup.node) {
    lookup.node = std::make_shared<Node>();
    lookup.node->sequence = nextSequence_++;
    nodes_[lookup.path] = lookup.node;
  }
  Node& node = *lookup.node;
  if (node.kind == EntryKind::kDirectory) return OpenOutcome{-1, HostError::kIsDirectory};
  if (node.readOnly) return OpenOutcome{-1, HostError::kAccessDenied};
  // Only a regular file is emptied; a device keeps the record of what was written to it.
  if (node.kind == EntryKind::kRegular && mode == WriteMode::kTruncate) {
    node.contents.clear();
    node.modifiedNanos = now_.count();
    node.changedNanos = now_.count();
  }
  return openHandle(lookup.path, lookup.node, true);
}

OpenOutcome FakeSystem::openNode(const std::string& path, NodeIdentity node,
                                 NodeAccess access) {
  Lookup lookup = lookUp(path);
  if (lookup.parentMissing) return OpenOutcome{-1, HostError::kPathNotFound};
  if (!lookup.node) return OpenOutcome{-1, HostError::kNotFound};
  // The node is compared before anything is opened, so a path that now leads to another node gives
  // kReplaced and nothing is touched. Writing uses kAppend, so what the node holds is kept.
  std::optional<FileIdentity> found = identityAt(path);
  if (!found || nodeOf(*found) != node) return OpenOutcome{-1, HostError::kReplaced};
  return access == NodeAccess::kRead ? openForReading(path)
                                     : openForWriting(path, WriteMode::kAppend);
}

bool FakeSystem::isCharacterDevice(FileHandle handle) {
  OpenFile* file = handleFile(handle);
  return file && file->node->kind == EntryKind::kCharDevice;
}

HostError FakeSystem::setRawMode(FileHandle handle) {
  OpenFile* file = handleFile(handle);
  if (!file) return HostError::kOther;
  if (file->node->kind != EntryKind::kCharDevice) return HostError::kNone;
  if (HostError error = injected(rawModeErrors_, file->path); error != HostError::kNone) {
    return error;
  }
  // Kept on the node, so deviceInRawMode can be asked by path while the handle is open or after
  // it.
  file->node->rawMode = true;
  return HostError::kNone;
}

ReadOutcome FakeSystem::read(FileHandle handle, char* buffer, std::size_t size,
                               std::chrono::milliseconds timeout) {
  OpenFile* file = handleFile(handle);
  // A handle serves one direction: one opened for writing cannot be read, and write refuses one
  // opened for reading.
  if (!file || file->writable) return ReadOutcome{0, HostError::kOther};
  if (HostError error = injected(readErrors_, file->path); error != HostError::kNone) {
    return ReadOutcome{0, error};
  }
  Node& node = *file->node;
  if (node.mostPerRead != 0) size = std::min(size, node.mostPerRead);
  if (node.kind == EntryKind::kCharDevice) {
    // As on the host, a termination request ends a device's read at once.
    deliverDueEvents();
    if (pendingSignal_ != 0) return ReadOutcome{0, HostError::kInterrupted};
    // What has been taken of a device's input is counted on the node, so two handles share one
    // stream and a byte goes to whichever reads first. A regular file has a position for each
    // handle.
    if (node.inputTaken == node.input.size()) {
      if (node.end == DeviceEnd::kEndOfData) return ReadOutcome{0, HostError::kNone};
      // The clock moves on by the whole timeout unless a signal cuts it short, so the pending
      // signal has to be checked again afterwards.
      sleepUntil(now_ + timeout);
      if (pendingSignal_ != 0) return ReadOutcome{0, HostError::kInterrupted};
      return ReadOutcome{0, HostError::kTimedOut};
    }
    // Taken from the front without moving the rest, so that a long input
    // read a byte at a time costs no more than its length.
    std::size_t count = std::min(size, node.input.size() - node.inputTaken);
    std::memcpy(buffer, node.input.data() + node.inputTaken, count);
    node.inputTaken += count;
    return ReadOutcome{count, HostError::kNone};
  }
  // Another handle may have truncated the file since the last read. With the position at 10 and 4
  // bytes left in the file, the smaller number gives 0; a plain subtraction of unsigned numbers
  // would wrap to a huge one.
  std::size_t left = node.contents.size() - std::min(file->position, node.contents.size());
  std::size_t count = std::min(size, left);
  std::memcpy(buffer, node.contents.data() + file->position, count);
  file->position += count;
  return ReadOutcome{count, HostError::kNone};
}

void FakeSystem::prepareSerialLine(FileHandle handle) {
  OpenFile* file = handleFile(handle);
  if (file && file->node->kind == EntryKind::kCharDevice) {
    file->node->serialLinePrepared = true;
    // Only the handle that really switched the processing off notes that it must be switched on
    // again. A second handle preparing the same line finds it off already, and its close leaves it
    // off.
    if (file->node->terminal && file->node->outputProcessing) {
      file->node->outputProcessing = false;
      file->restoresOutputProcessing = true;
    }
  }
}

HostError FakeSystem::write(FileHandle handle, std::string_view bytes,
                              std::chrono::milliseconds timeout) {
  OpenFile* file = handleFile(handle);
  if (!file || !file->writable) return HostError::kOther;
  if (HostError error = injected(writeErrors_, file->path); error != HostError::kNone) {
    // An injected timeout costs the caller its full wait on the clock; other errors come back at
    // once. In both cases none of the bytes are recorded.
    if (error == HostError::kTimedOut) {
      advanceClock(timeout);
    }
    return error;
  }
  // On a terminal that has not been prepared "ATH\n" is recorded as "ATH\r\n", and "ATH\r\n" as
  // "ATH\r\r\n", so a caller that skips prepareSerialLine is found out by the bytes.
  if (file->node->terminal && file->node->outputProcessing) {
    // ONLCR, as a terminal's output processing does by default.
    for (char byte : bytes) {
      if (byte == '\n') file->node->contents += '\r';
      file->node->contents += byte;
    }
  } else {
    file->node->contents.append(bytes);
  }
  file->node->modifiedNanos = now_.count();
  file->node->changedNanos = now_.count();
  return HostError::kNone;
}

HostError FakeSystem::drainOutput(FileHandle handle, std::chrono::milliseconds timeout) {
  OpenFile* file = handleFile(handle);
  if (!file || file->node->kind != EntryKind::kCharDevice) return HostError::kNone;
  // Set before the held check, so it tells that a drain was asked for, not that the bytes got
  // through.
  file->node->drained = true;
  if (!file->node->outputHeld) return HostError::kNone;
  // The wait runs out with the bytes still queued; they are discarded.
  advanceClock(timeout);
  // Held output counts as queued in full, so the whole record of the device goes.
  file->node->contents.clear();
  return HostError::kTimedOut;
}

HostError FakeSystem::close(FileHandle handle) {
  OpenFile* file = handleFile(handle);
  if (!file) return HostError::kOther;
  // As on the host, the handle is released even when the close reports an
  // error.
  HostError error = injected(closeErrors_, file->path);
  // These steps come before the erase because file points into handles_ and is gone after it. The
  // node keeps the results, so lineDropped and outputProcessing can be asked once the handle is
  // closed.
  if (file->restoresOutputProcessing) file->node->outputProcessing = true;
  if (file->hangsUpOnClose) file->node->lineDropped = true;
  releaseDeviceLock(handle);
  handles_.erase(handle);
  // Watching ends with the handle; input scheduled for later is then dropped on delivery.
  if (watched_ == handle) watched_ = -1;
  return error;
}

HostError FakeSystem::removeFile(const std::string& path) {
  Lookup lookup = lookUp(path);
  if (HostError error = injected(removeErrors_, lookup.path); error != HostError::kNone) {
    return error;
  }
  if (lookup.parentMissing) return HostError::kPathNotFound;
  bool link = links_.contains(lookup.path) || danglingLinks_.contains(lookup.path);
  // A dangling link has no node but can still be removed, so a missing node alone is not enough
  // for kNotFound.
  if (!link && !lookup.node) return HostError::kNotFound;
  if (!mayRemove(lookup.path)) return HostError::kAccessDenied;
  // A symbolic link is removed itself, whatever it leads to (or not).
  if (danglingLinks_.erase(lookup.path) != 0) {
    danglingSequence_.erase(lookup.path);
    return HostError::kNone;
  }
  // Only the link's own name goes; the target keeps its entry in nodes_ and with it the file.
  if (links_.erase(lookup.path) != 0) {
    nodes_.erase(lookup.path);
    return HostError::kNone;
  }
  // Directories and devices are refused here, after the permission check; a link to one has been
  // dealt with above.
  if (lookup.node->kind != EntryKind::kRegular) return HostError::kAccessDenied;
  nodes_.erase(lookup.path);
  // The links to the file dangle now.
  for (auto link = links_.begin(); link != links_.end();) {
    // Links are matched by the path they lead to, so every link to the removed file changes over
    // in this one pass.
    if (link->second != lookup.path) {
      ++link;
      continue;
    }
    danglingLinks_[link->first] = link->second;
    // The link keeps the sequence number it was listed under, so its place in the directory does
    // not change. The node can still be read although its name is erased, because lookup holds a
    // share of it.
    danglingSequence_[link->first] = lookup.node->sequence;
    nodes_.erase(link->first);
    // erase returns the next link, so the loop must not step forward here as well.
    link = links_.erase(link);
  }
  return HostError::kNone;
}

// --- Processes and termination -------------------------------------------------

LaunchResult FakeSystem::launch(const LaunchRequest& request,
                                const std::function<void(std::string_view)>& onOutput) {
  LaunchOutcome outcome = runLaunch(request, onOutput);
  // An end is passed on only for a program that ran; a failed launch reports a default one.
  return LaunchResult{outcome, outcome == LaunchOutcome::kRan ? launchEnd_ : ProgramEnd{}};
}

LaunchOutcome FakeSystem::runLaunch(const LaunchRequest& request,
                                    const std::function<void(std::string_view)>& onOutput) {
  launches_.push_back(request);
  launchEnd_ = ProgramEnd{};
  // Cleared before the launcher is called, so keepLaunchRunning has to be called from inside the
  // launcher; a call made before the launch is forgotten.
  launchRunsOn_.reset();
  LaunchOutcome outcome = LaunchOutcome::kNotFound;
  if (launcher_) {
    outcome = launcher_(request, onOutput);
  } else if (lookUp(request.program).node) {
    outcome = LaunchOutcome::kNotExecutable;  // no entry of the tree is a program
  }
  if (outcome != LaunchOutcome::kRan || !launchRunsOn_) return outcome;
  const RunsOn runsOn = *launchRunsOn_;
  CommandBound bound;
  // A command detached from the terminal has its bound running from the start. Any other gets one
  // only when a termination signal is pending, as the loop checks on each pass.
  if (request.detachFromTerminal) bound.start(now_);
  for (;;) {
    deliverDueEvents();
    if (pendingSignal_ != 0) bound.start(now_);
    if (int signal = bound.takeDue(now_); signal != 0) {
      groupSignals_.push_back(signal);
      // SIGKILL ends the command in any case, other signals only when it does not ignore
      // termination. Otherwise the loop goes round for the next signal due. Each signal is
      // recorded in groupSignals_, ignored or not.
      if (signal == SIGKILL || !runsOn.ignoresTermination) {
        launchEnd_ = ProgramEnd{0, signal, true};
        return outcome;
      }
      continue;
    }
    // Moves on to the next event or the next signal due. With neither left, the command counts as
    // having ended by itself, and launchEnd_ stays as it stands.
    if (!advanceToNextEvent(bound.nextDueAt())) return outcome;
  }
}

void FakeSystem::keepLaunchRunning(bool ignoresTermination) {
  launchRunsOn_ = RunsOn{ignoresTermination};
}

// Asking does not clear the signal: once delivered it goes on ending waits and device reads.
int FakeSystem::pendingTerminationSignal() {
  deliverDueEvents();
  return pendingSignal_;
}

void FakeSystem::installFaultReports(std::string_view divideByZeroText,
                                       std::string_view stackOverflowText) {
  faultReports_ = FaultReports{std::string(divideByZeroText), std::string(stackOverflowText)};
}

void FakeSystem::prepareFaultReports(const FaultReportBytes& division,
                                     const FaultReportBytes& memory) {
  // The bytes are copied into strings of their own, so the report does not depend on the caller's
  // buffers staying alive.
  auto copy = [](const FaultReportBytes& bytes) {
    return PreparedFaultReport{std::string(bytes.standardOutput), std::string(bytes.display)};
  };
  preparedFaultReports_ = PreparedFaultReports{copy(division), copy(memory)};
}

// The exception stands in for the end of the process: it unwinds to the test, and code behind the
// call does not run. The terminal is restored before the throw, as nothing here would do it
// afterwards.
void FakeSystem::endBySignal(int signal) {
  restoreTerminalModes();
  throw ProcessEnded{0, signal};
}

// Unlike endBySignal this leaves the terminal modes as they are, so a caller that went raw has to
// restore them first.
void FakeSystem::exitProcess(int code) { throw ProcessEnded{code, 0}; }

}  // namespace varnoke
