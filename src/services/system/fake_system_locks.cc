// FakeSystem: file identity, terminals, symbolic links, device locks,
// processes and the system log.
#include <chrono>
#include <utility>

#include <algorithm>

#include "services/system/fake_system.h"

namespace varnoke {

namespace {
constexpr std::uint64_t kMemoryDevice = 1;  // the one device the file tree lives on

// Expects an absolute path: "/a/b" gives "/a" and "/a" gives "/". A path with no slash comes back
// whole, because npos as a length takes everything.
std::string parentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

// --- Scripting ---------------------------------------------------------------

void FakeSystem::addTerminal(const std::string& path, bool console) {
  Node& device = makeNode(path, EntryKind::kCharDevice);
  device.terminal = true;
  device.console = console;
  device.end = DeviceEnd::kTimeOut;  // a quiet line has no end of data
}

// The link's name gets the target's own node, not a copy, so both names show one identity, one
// lock state and the same contents. The target has to be there first; otherwise nothing is added.
// links_ keeps the path that resolvedPath reports for the link.
void FakeSystem::addSymbolicLink(const std::string& linkPath, const std::string& targetPath) {
  Lookup target = lookUp(targetPath);
  if (!target.node) return;
  std::string link = normalize(linkPath);
  if (link != "/") makeNode(parentOf(link), EntryKind::kDirectory);
  nodes_[link] = target.node;
  links_[link] = target.path;
}

void FakeSystem::setProcessIds(int self, int parent) {
  processId_ = self;
  parentProcessId_ = parent;
}

// Without an end time the process runs until endProcess. With one, processState compares it with
// the clock, so nothing has to remove the entry when its time comes.
void FakeSystem::addProcess(int pid, std::optional<std::chrono::nanoseconds> endsAtNanos) {
  processes_[pid] = endsAtNanos;
}

// Clearing both tables makes processState answer kGone afterwards, not kEnded.
void FakeSystem::endProcess(int pid) {
  processes_.erase(pid);
  zombies_.erase(pid);
}

// Does nothing when the path has no node. A holderPid of 0 still locks the device, but
// lockHoldersOf gives no name for it; a negative one means no holder. Without untilNanos the hold
// does not lapse with the clock.
void FakeSystem::holdDevice(const std::string& path, int holderPid,
                              std::optional<std::chrono::nanoseconds> untilNanos) {
  if (auto node = lookUp(path).node) {
    node->otherHolder = holderPid;
    node->otherHoldsUntil = untilNanos;
  }
}

bool FakeSystem::deviceLockedHere(const std::string& path) const {
  auto node = lookUp(path).node;
  return node && node->lockedBy >= 0;
}

// The end of a hold is worked out from the clock here, and the holder's id stays in the node
// afterwards. The end itself is outside the hold: one until 5 s still holds just before 5 s and is
// over at 5 s.
bool FakeSystem::heldByOther(const Node& node) const {
  return node.otherHolder >= 0 && (!node.otherHoldsUntil || now_ < *node.otherHoldsUntil);
}

// Only the handle that took the lock gives it up; for another handle the lock stays.
// lockedByProcess may keep its old value, as it is read only while lockedBy is not negative.
void FakeSystem::releaseDeviceLock(FileHandle handle) {
  OpenFile* file = handleFile(handle);
  if (file && file->node->lockedBy == handle) file->node->lockedBy = -1;
}

// --- System ------------------------------------------------------------------

std::optional<FileIdentity> FakeSystem::identityOf(FileHandle handle) {
  OpenFile* file = handleFile(handle);
  if (!file) return std::nullopt;
  const Node& node = *file->node;
  // The inode is the node's sequence plus one. identityAt and lockHoldersOf use the same sum, and
  // nodeUsers_ is keyed by it, so all of them have to change together.
  return FileIdentity{kMemoryDevice, node.sequence + 1,
                      static_cast<std::int64_t>(node.contents.size()), node.modifiedNanos,
                      node.changedNanos};
}

std::optional<FileIdentity> FakeSystem::identityAt(const std::string& path) {
  auto node = lookUp(path).node;
  if (!node) return std::nullopt;
  return FileIdentity{kMemoryDevice, node->sequence + 1,
                      static_cast<std::int64_t>(node->contents.size()), node->modifiedNanos,
                      node->changedNanos};
}

std::optional<std::string> FakeSystem::resolvedPath(const std::string& path) {
  Lookup lookup = lookUp(path);
  if (!lookup.node) return std::nullopt;
  auto link = links_.find(lookup.path);
  return link != links_.end() ? link->second : lookup.path;
}

bool FakeSystem::isTerminal(FileHandle handle) {
  OpenFile* file = handleFile(handle);
  return file && file->node->terminal;
}

bool FakeSystem::isConsoleTerminal(FileHandle handle) {
  OpenFile* file = handleFile(handle);
  return file && file->node->terminal && file->node->console;
}

// The order of the checks decides the answer: an injected open error comes before kExists, and an
// existing entry gives kExists even when its directory is read-only.
CreateOutcome FakeSystem::createExclusiveFile(const std::string& path,
                                                std::string_view bytes) {
  Lookup lookup = lookUp(path);
  if (injected(openErrors_, lookup.path) != HostError::kNone) return CreateOutcome::kRefused;
  if (lookup.parentMissing || lookup.path.empty()) return CreateOutcome::kRefused;
  // A dangling link is an entry too: the file is never made through it.
  if (lookup.node || danglingLinks_.contains(lookup.path)) return CreateOutcome::kExists;
  auto directory = lookUp(parentOf(lookup.path)).node;
  if (!directory || directory->readOnly) return CreateOutcome::kRefused;
  // A state scripted for the directory can refuse the file as well, even when the directory's node
  // is not marked read-only.
  if (auto state = fileSystemStates_.find(parentOf(lookup.path));
      state != fileSystemStates_.end() && state->second != DirectoryAccess::State::kWritable) {
    return CreateOutcome::kRefused;
  }
  addFile(lookup.path, bytes);
  return CreateOutcome::kCreated;
}

// This process and its parent count as running whatever the tables say. A zombie is looked for
// before processes_, so it is kEnded even while its pid is still listed there. A pid in no table
// is kGone.
ProcessState FakeSystem::processState(int pid) {
  if (pid <= 0) return ProcessState::kGone;
  if (pid == processId_ || pid == parentProcessId_) return ProcessState::kRunning;
  if (zombies_.contains(pid)) return ProcessState::kEnded;
  auto process = processes_.find(pid);
  bool running = process != processes_.end() && (!process->second || now_ < *process->second);
  return running ? ProcessState::kRunning : ProcessState::kGone;
}

std::string FakeSystem::processName(int pid) {
  auto name = processNames_.find(pid);
  return name == processNames_.end() ? std::string() : name->second;
}

// Taking the lock again through the same handle succeeds, while a second handle of this same
// system is refused like a stranger's.
HostError FakeSystem::lockDevice(FileHandle handle) {
  OpenFile* file = handleFile(handle);
  // The record lock is a read lock, which the host grants on a handle open
  // for reading only.
  if (!file || file->writable) return HostError::kOther;
  Node& node = *file->node;
  if (heldByOther(node) || (node.lockedBy >= 0 && node.lockedBy != handle)) {
    return HostError::kLocked;
  }
  node.lockedBy = handle;
  // Kept because setProcessIds may change our id later. Locked as 100 and then renumbered to 200,
  // the device is reported by probeDeviceLocks, through another handle, as held by 100.
  node.lockedByProcess = processId_;
  return HostError::kNone;
}

// A lock taken through the very handle that asks is not reported, so the answer then equals that
// for a free device.
DeviceLocks FakeSystem::probeDeviceLocks(FileHandle handle) {
  OpenFile* file = handleFile(handle);
  if (!file) return {};
  const Node& node = *file->node;
  DeviceLocks locks;
  if (heldByOther(node)) {
    locks.exclusive = true;
    locks.recordHolder = node.otherHolder;
  } else if (node.lockedBy >= 0 && node.lockedBy != handle) {
    // Taken through another handle, by the process that had our id then
    // (a test's in-place interpreter runs as the holder's child).
    locks.exclusive = true;
    // The host never names this process as a record lock's holder.
    locks.recordHolder = node.lockedByProcess == processId_ ? 0 : node.lockedByProcess;
  }
  return locks;
}

// Filed under the inode, so a link and its target share one list. The entry has to exist already,
// or the list is dropped.
void FakeSystem::setProcessesWithOpen(const std::string& path, NodeUsers users) {
  if (std::optional<FileIdentity> identity = identityAt(path)) {
    nodeUsers_[identity->inode] = std::move(users);
  }
}

NodeUsers FakeSystem::processesWithOpen(NodeIdentity node) {
  if (node.device != kMemoryDevice) return {};
  auto scripted = nodeUsers_.find(node.inode);
  NodeUsers users = scripted == nodeUsers_.end() ? NodeUsers{} : scripted->second;
  // Another holder of the device's lock has it open too.
  for (int holder : lockHoldersOf(node)) {
    // A holder that the script lists too is added once. Scripted pids 30 and 10 with holder 20
    // give 10, 20, 30; with holder 10 they give 10, 30.
    if (std::find(users.pids.begin(), users.pids.end(), holder) == users.pids.end()) {
      users.pids.push_back(holder);
    }
  }
  std::sort(users.pids.begin(), users.pids.end());
  return users;
}

std::vector<int> FakeSystem::lockHoldersOf(NodeIdentity node) {
  // Only another holder's flock is in the table by a process id; this
  // system's own handles are this process, which is never named.
  for (const auto& [path, entry] : nodes_) {
    // Several names may share a node through links, so the first match settles the answer and the
    // result has at most one pid.
    if (entry->sequence + 1 != node.inode || node.device != kMemoryDevice) continue;
    if (heldByOther(*entry) && entry->otherHolder > 0) return {entry->otherHolder};
    if (entry->lockedBy >= 0 && entry->lockedByProcess != processId_) return {entry->lockedByProcess};
    return {};
  }
  return {};
}

// The line is kept even when the log is absent; only the return value tells the caller that it was
// not written.
bool FakeSystem::writeSystemLog(LogPriority priority, std::string_view message) {
  systemLog_.push_back(LogLine{priority, std::string(message)});
  return !systemLogAbsent_;
}

}  // namespace varnoke
