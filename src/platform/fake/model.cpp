// The model's volumes, clock, keys, output and the rest outside its queues
// (model_queue.cpp).
#include "platform/fake/model.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/root_name.h"

namespace platform {
namespace fake {

namespace {

// Used for both the aligned new and the aligned delete, which must be given the same alignment for
// a block.
constexpr std::size_t kPageBytes = 4096;

const char* UseName(OpenFor use) {
  switch (use) {
    case OpenFor::kGeometry:
      return "geometry";
    case OpenFor::kAlignment:
      return "alignment";
    case OpenFor::kReading:
      return "reading";
    case OpenFor::kQueuedReading:
      return "queued reading";
  }
  return "?";
}

// One byte to one wide character, without decoding UTF-8. The step through unsigned char keeps
// bytes from 0x80 up from being sign-extended: 0xE9 becomes 0x00E9. Narrow turns such characters
// back into the same bytes.
std::wstring Widen(const std::string& narrow) {
  std::wstring wide;
  for (char c : narrow) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  std::string narrow;
  for (wchar_t c : wide) narrow.push_back(static_cast<char>(c));
  return narrow;
}

}  // namespace

Model::Model() = default;

// Frees the blocks that were not given back through FreeAligned, which takes those it frees out of
// blocks_.
Model::~Model() {
  for (const auto& block : blocks_) ::operator delete(block.first, std::align_val_t(kPageBytes));
}

// A second device at the same path replaces the first. Open volumes hold the path and not the
// device, so they see the new one from their next call on.
void Model::AddDevice(const std::string& devicePath, Device device) {
  devices_[devicePath] = std::move(device);
}

// The path must be the one given to AddDevice, not a name from deviceNames: DescribeVolume looks
// up by the device's key. The same holds for SetOtherIo.
void Model::DescribeDevice(const std::string& devicePath, VolumeDescription description) {
  descriptions_[devicePath] = std::move(description);
}

void Model::SetOtherIo(const std::string& devicePath,
                       std::function<IoCounters(std::int64_t)> otherIo) {
  otherIo_[devicePath] = std::move(otherIo);
}

void Model::PressKeyAt(std::int64_t milliseconds) {
  keys_.push_back(milliseconds);
  // Sorts just the keys not yet taken, as keysTaken_ is an index into the list. With 100 taken and
  // 500 waiting, adding 50 gives 100, 50, 500 and 50 comes next; sorting the whole list would put
  // 100 at the index again and deliver it twice.
  std::sort(keys_.begin() + static_cast<std::ptrdiff_t>(keysTaken_), keys_.end());
}

void Model::SignalAt(std::int64_t milliseconds, RunSignal signal) {
  signals_.emplace_back(milliseconds, signal);
}

std::vector<std::string> Model::LogOf(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& entry : log) {
    if (entry.compare(0, prefix.size(), prefix) == 0) found.push_back(entry);
  }
  return found;
}

// The volume is a name that OpenVolume gave, such as v1; an empty one takes the reads of all
// volumes. Failed reads are in the list too.
std::vector<std::int64_t> Model::ReadOffsets(const std::string& volume) const {
  std::vector<std::int64_t> offsets;
  for (const ReadDone& read : reads) {
    if (volume.empty() || read.volume == volume) offsets.push_back(read.offset);
  }
  return offsets;
}

std::vector<std::int64_t> Model::QueuedOffsets(const std::string& volume) const {
  std::vector<std::int64_t> offsets;
  for (const Queued& read : queued) {
    if (volume.empty() || read.volume == volume) offsets.push_back(read.offset);
  }
  return offsets;
}

// In the order of opening, including volumes closed since. A failed open has an empty volume name
// and is passed over.
std::vector<std::string> Model::ReadingVolumes() const {
  std::vector<std::string> found;
  for (const Opened& open : opens) {
    if (!open.volume.empty() &&
        (open.use == OpenFor::kReading || open.use == OpenFor::kQueuedReading)) {
      found.push_back(open.volume);
    }
  }
  return found;
}

void Model::Advance(std::int64_t milliseconds) {
  nanoseconds += milliseconds * kNanosecondsPerMillisecond;
}

// Finds a device by its own path or by the name deviceNames gives it, which is what ResolveVolume
// hands out. `key` receives the path it is stored under in devices_, so that later lookups need
// not go through the names again.
const Device* Model::DeviceAt(const std::string& path, std::string* key) const {
  auto found = devices_.find(path);
  if (found == devices_.end()) {
    for (const auto& name : deviceNames) {
      if (name.second == path) found = devices_.find(name.first);
      if (found != devices_.end()) break;
    }
  }
  if (found == devices_.end()) return nullptr;
  if (key != nullptr) *key = found->first;
  return &found->second;
}

// The handle is just compared with the map's keys and not dereferenced, so a closed or foreign one
// gives nullptr instead of touching freed memory.
Model::OpenVolumeState* Model::Find(Volume* volume) {
  const auto found = volumes_.find(volume);
  return found == volumes_.end() ? nullptr : found->second.get();
}

// The whole range must lie in one block: in a block of 4096 bytes, a read of 4096 starting 512
// bytes in would end at 4608 and is not inside.
bool Model::InAllocation(const unsigned char* memory, std::size_t bytes) const {
  for (const auto& block : blocks_) {
    const auto* start = static_cast<const unsigned char*>(block.first);
    if (memory >= start && memory + bytes <= start + block.second) return true;
  }
  return false;
}

// Gets the root of the path, qualifying it where the path alone does not settle it, and makes the
// device path from the root. The log entry is written first and its outcome appended on each way
// out, so nothing else may be logged in between.
bool Model::ResolveVolume(const char* argument, ResolvedVolume* volume, ResolveFailure* failure) {
  const std::string path = argument != nullptr ? argument : currentDirectory;
  // An argument is logged in quotes, so that no argument reads as the
  // current directory's query ("null").
  log.push_back("ResolveVolume(" + (argument != nullptr ? "\"" + path + "\"" : std::string("null")) +
                ")");
  // Windows answers a current directory's query with its length: an empty
  // one is a failed query.
  if (argument == nullptr && path.empty()) {
    *failure = ResolveFailure{"GetCurrentDirectory", 0, ""};
    log.back() += " -> failed";
    return false;
  }
  const auto refuse = [&](const char* why) {
    *failure = ResolveFailure{};
    failure->why = why;
    log.back() += " -> refused";
    return false;
  };
  std::wstring root = GetRootName(Widen(path));
  ErrorCode noDevice = 0;
  // A path that starts with a separator is qualified too: //tmp/x is /tmp/x
  // where users write such paths, not a network name.
  if (root.empty() || IsPathSeparator(static_cast<wchar_t>(path[0]))) {
    qualifying.push_back(path);
    // A path set as being on no device still resolves: the result is true, with an empty root and
    // the code in noDeviceCode, and the check for relative paths is skipped.
    const auto unheld = pathsOnNoDevice.find(path);
    if (unheld != pathsOnNoDevice.end()) {
      noDevice = unheld->second;
      root.clear();
    } else {
      // A path without an entry in qualifiedPaths stands for itself. If it still has no root, it
      // is refused when it came as an argument, while a current directory goes on with the empty
      // root.
      const auto qualified = qualifiedPaths.find(path);
      root = GetRootName(Widen(qualified != qualifiedPaths.end() ? qualified->second : path));
      if (argument != nullptr && root.empty()) return refuse("a relative path names no volume");
    }
  }
  // ":" alone would name the device namespace itself, which no open takes.
  if (argument != nullptr && root == L":") return refuse("no device name before the colon");
  // A root of C: makes \\.\C: here. Where deviceNames has an entry for that path, its name is
  // handed out instead, and DeviceAt finds the way back from it at the open.
  const std::string devicePath = "\\\\.\\" + Narrow(root);
  const auto named = deviceNames.find(devicePath);
  volume->devicePath = named != deviceNames.end() ? named->second : devicePath;
  volume->path = path;
  volume->noDeviceCode = noDevice;
  log.back() += " -> " + volume->devicePath;
  return true;
}

// Both outcomes are logged and kept in `opens`. On failure `*volume` is left as it was and the
// record's volume name stays empty, which ReadingVolumes relies on.
ErrorCode Model::OpenVolume(const std::string& devicePath, OpenFor use, Volume** volume) {
  Opened opened{devicePath, use, "", 0, NowMilliseconds()};
  std::string key;
  if (DeviceAt(devicePath, &key) == nullptr) {
    opened.error = code::kNoSuchDevice;
  } else {
    auto state = std::make_unique<OpenVolumeState>();
    // Numbered by successful opens and not reused after a close, so a name in the log stands for
    // one open.
    state->name = "v" + std::to_string(++volumesOpened_);
    state->path = devicePath;
    // The key from DeviceAt and not the path opened: the other methods call devices_.at with it,
    // which throws for a name that is not a key.
    state->device = key;
    state->use = use;
    opened.volume = state->name;
    *volume = state.get();
    // std::move is just a cast, so state.get() still gives the pointer for the key; `state` is
    // emptied by the assignment that follows.
    volumes_[state.get()] = std::move(state);
  }
  log.push_back("OpenVolume(" + devicePath + ", " + UseName(use) + ") -> " +
                (opened.error != 0 ? "error " + std::to_string(opened.error) : opened.volume));
  opens.push_back(opened);
  return opened.error;
}

// A null handle is ignored and leaves no trace. An unknown one, such as a volume closed twice, is
// logged as unknown and changes nothing else, so that a test can see it.
void Model::CloseVolume(Volume* volume) {
  if (volume == nullptr) return;
  OpenVolumeState* state = Find(volume);
  closes.push_back({state != nullptr ? state->name : "unknown"});
  log.push_back("CloseVolume(" + closes.back().volume + ")");
  if (state != nullptr) volumes_.erase(volume);
}

ErrorCode Model::ReadGeometry(Volume* volume, VolumeGeometry* geometry) {
  OpenVolumeState* state = Find(volume);
  log.push_back("ReadGeometry(" + (state != nullptr ? state->name : "unknown") + ")");
  if (state == nullptr) return code::kInvalidHandle;
  const Device& device = devices_.at(state->device);
  geometry->diskBytes = device.size;
  geometry->bytesPerSector = device.bytesPerSector;
  return 0;
}

ErrorCode Model::ReadAlignment(Volume* volume, VolumeAlignment* alignment) {
  OpenVolumeState* state = Find(volume);
  log.push_back("ReadAlignment(" + (state != nullptr ? state->name : "unknown") + ")");
  if (state == nullptr) return code::kInvalidHandle;
  const Device& device = devices_.at(state->device);
  alignment->bytesPerLogicalSector = device.bytesPerSector;
  alignment->bytesPerPhysicalSector = device.bytesPerPhysicalSector;
  return 0;
}

// Gives the length that ReadAt cuts reads off at, whereas ReadGeometry reports the device's size
// field.
ErrorCode Model::ReadVolumeLength(Volume* volume, std::int64_t* lengthBytes) {
  OpenVolumeState* state = Find(volume);
  log.push_back("ReadVolumeLength(" + (state != nullptr ? state->name : "unknown") + ")");
  if (state == nullptr) return code::kInvalidHandle;
  // As on Windows, the length needs the right to read.
  if (state->use != OpenFor::kReading && state->use != OpenFor::kQueuedReading) {
    return code::kAccessDenied;
  }
  *lengthBytes = LengthOf(devices_.at(state->device));
  return 0;
}

// Fills in a record of the read, checks the handle, the offset and the limit in that order, and
// then brings the bytes. The record and the log entry are made for failed reads as well; the clock
// moves last, so atMilliseconds is the time the read began.
ReadStep Model::ReadAt(Volume* volume, Read* read) {
  OpenVolumeState* state = Find(volume);
  ReadDone done;
  done.volume = state != nullptr ? state->name : "unknown";
  done.offset = read->offset;
  done.bytesAsked = read->bytesAsked;
  done.intoAllocation = InAllocation(read->data, read->bytesAsked);
  done.atMilliseconds = NowMilliseconds();
  read->bytesRead = 0;
  std::int64_t milliseconds = 0;
  if (state == nullptr) {
    done.error = code::kInvalidHandle;
    done.failedStep = ReadStep::kPositioning;
  } else if (read->offset < 0) {
    done.error = code::kNegativeSeek;
    // Counts a read only once its handle and offset have passed. The count is 1-based: with a
    // limit of 3, the fourth such read is the first to fail.
    done.failedStep = ReadStep::kPositioning;
  } else if (++readsMade_ > readLimit) {
    done.error = code::kReadLimit;
    done.failedStep = ReadStep::kReading;
  } else {
    const Device& device = devices_.at(state->device);
    // Cuts the read off at the device's end: with a length of 10000, a read of 4096 at 8192 brings
    // 1808 bytes, and one at or past the end succeeds with 0. The minimum is taken in 64 bits
    // before narrowing, as 4 GiB left would otherwise wrap to 0.
    const std::int64_t left = std::max<std::int64_t>(0, LengthOf(device) - read->offset);
    auto length = static_cast<std::uint32_t>(std::min<std::int64_t>(left, read->bytesAsked));
    // Can shorten the read but not lengthen it, so the contents are not written past what was
    // asked for.
    if (readLength) length = std::min(length, readLength(readsMade_));
    if (device.contents) device.contents(read->offset, read->data, length);
    read->bytesRead = length;
    bytesBrought_ += length;
    done.bytesRead = length;
  }
  read->error = done.error;
  log.push_back(
      "ReadAt(" + done.volume + ", " + std::to_string(done.offset) + ", " +
      std::to_string(done.bytesAsked) + ") -> " +
      (done.error != 0 ? "error " + std::to_string(done.error) : std::to_string(done.bytesRead)));
  done.logIndex = log.size() - 1;
  // Taken out of `done` before it is moved into `reads`.
  const ReadStep step = done.failedStep;
  const bool succeeded = done.error == 0;
  // Logged before its time is asked, so that the time may depend on it.
  reads.push_back(std::move(done));
  // A failed read takes no time on the clock.
  if (succeeded) milliseconds = readMilliseconds(readsMade_);
  Advance(milliseconds);
  return step;
}

// Without a description set for the device, one is made from its sector sizes alone. An empty path
// is filled with the path this volume was opened by, also in a description that was set.
ErrorCode Model::DescribeVolume(Volume* volume, VolumeDescription* description) {
  OpenVolumeState* state = Find(volume);
  log.push_back("DescribeVolume(" + (state != nullptr ? state->name : "unknown") + ")");
  if (state == nullptr) return code::kInvalidHandle;
  const auto described = descriptions_.find(state->device);
  if (described != descriptions_.end()) {
    *description = described->second;
  } else {
    const Device& device = devices_.at(state->device);
    *description = VolumeDescription{};
    description->logicalSectorBytes = device.bytesPerSector;
    description->physicalSectorBytes = device.bytesPerPhysicalSector;
  }
  if (description->path.empty()) description->path = state->path;
  return 0;
}

ErrorCode Model::ReadIoCounters(Volume* volume, IoCounters* counters) {
  OpenVolumeState* state = Find(volume);
  log.push_back("ReadIoCounters(" + (state != nullptr ? state->name : "unknown") + ")");
  if (state == nullptr) return code::kInvalidHandle;
  const auto others = otherIo_.find(state->device);
  *counters = others != otherIo_.end() ? others->second(NowMilliseconds()) : IoCounters{};
  // The model's own reads, direct and queued, come on top of what otherIo_ reports, so the others'
  // share is what remains after taking them off.
  counters->bytesRead += bytesBrought_ + QueuedBytesEnded();
  return 0;
}

// The nothrow form gives nullptr when memory runs out. The attempt is recorded either way, but
// only a real block enters blocks_, where InAllocation and FreeAligned look.
void* Model::AllocateAligned(std::size_t bytes) {
  void* memory = ::operator new(bytes, std::align_val_t(kPageBytes), std::nothrow);
  allocations.push_back({bytes, memory != nullptr});
  log.push_back("AllocateAligned(" + std::to_string(bytes) + ")");
  if (memory != nullptr) blocks_[memory] = bytes;
  return memory;
}

void Model::FreeAligned(void* memory) {
  if (memory == nullptr) return;
  const auto block = blocks_.find(memory);
  Freed freed;
  freed.known = block != blocks_.end();
  for (const auto& queue : queues_) {
    const Read* slots = queue.first->slots;
    // freed.known stands in the loop's condition because `block` is the end iterator for unknown
    // memory and must not be dereferenced. A block counts as an open queue's when a slot's data
    // pointer lies in it; it is noted for the tests and freed all the same.
    for (std::uint32_t i = 0; freed.known && i < queue.first->depth; ++i) {
      const unsigned char* data = slots[i].data;
      const auto* start = static_cast<const unsigned char*>(memory);
      if (data >= start && data < start + block->second) freed.ofOpenQueue = true;
    }
  }
  frees.push_back(freed);
  log.push_back(std::string("FreeAligned(") +
                (freed.ofOpenQueue ? "an open queue's slots"
                 : freed.known     ? "a block"
                                   : "unknown") +
                ")");
  // Memory the model did not allocate, or has freed already, is recorded but not passed to
  // operator delete, where it would be undefined behaviour.
  if (!freed.known) return;
  ::operator delete(memory, std::align_val_t(kPageBytes));
  blocks_.erase(block);
}

void Model::WaitMilliseconds(std::uint32_t milliseconds) { Advance(milliseconds); }

void Model::WaitUntilNanoseconds(std::int64_t deadline) {
  // A deadline already past leaves the clock alone, so it does not run backwards.
  if (deadline > nanoseconds) nanoseconds = deadline;
}

// Looks without taking: the same key keeps waiting until TakeKey moves past it. Each look is
// recorded with its time.
bool Model::KeyWaiting() {
  const bool waiting = keysTaken_ < keys_.size() && Due(keys_[keysTaken_]);
  keyLooks.push_back({waiting, NowMilliseconds()});
  log.push_back(waiting ? "KeyWaiting() -> 1" : "KeyWaiting() -> 0");
  return waiting;
}

void Model::TakeKey() {
  log.push_back("TakeKey()");
  if (keysTaken_ < keys_.size() && Due(keys_[keysTaken_])) ++keysTaken_;
}

// Not logged: the loop asks once per block.
RunSignal Model::TakeRunSignal() {
  // As on the real systems, an end once asked for stays asked for.
  if (endRequested_) return RunSignal::EndRequested;
  // The first due signal in the order SignalAt added them, which need not be the earliest. It is
  // copied before the erase invalidates its iterator, and one call gives at most one signal.
  for (auto it = signals_.begin(); it != signals_.end(); ++it) {
    if (Due(it->first)) {
      const RunSignal signal = it->second;
      signals_.erase(it);
      endRequested_ = signal == RunSignal::EndRequested;
      return signal;
    }
  }
  return RunSignal::None;
}

ErrorCode Model::WriteOutput(const std::string& text) {
  // Stamped before printMilliseconds is added, so the time is that of the write's start; a slow
  // output delays what comes after it.
  writes.push_back({text, NowMilliseconds()});
  log.push_back("WriteOutput(" + text + ")");
  output += text;
  Advance(printMilliseconds);
  return 0;
}

void Model::WriteErrorLine(const std::string& line) {
  log.push_back("WriteErrorLine(" + line + ")");
  errorOutput += line + "\n";
}

ErrorCode Model::ListAvailableProcessors(std::vector<int>* processors) {
  *processors = availableProcessors;
  return 0;
}

ErrorCode Model::PinThreadToProcessor(int processor) {
  // Recorded before the check, so `pins` also holds processors that were refused.
  pins.push_back(processor);
  log.push_back("PinThreadToProcessor(" + std::to_string(processor) + ")");
  const bool available = std::find(availableProcessors.begin(), availableProcessors.end(),
                                   processor) != availableProcessors.end();
  return available ? 0 : code::kInvalidArgument;
}

ErrorCode Model::OpenThreadClock(ThreadClock** clock) {
  log.push_back("OpenThreadClock()");
  // Without a threadTimes function the model acts as a system that has no thread clocks.
  if (!threadTimes) return code::kNotSupported;
  auto opened = std::make_unique<Clock>();
  // Numbered from 0 in the order of opening; threadTimes gets this number to tell the clocks
  // apart, and the log writes it as t0, t1 and so on.
  opened->number = threadClocksOpened_++;
  *clock = opened.get();
  threadClocks_[opened.get()] = std::move(opened);
  return 0;
}

ErrorCode Model::ReadThreadClock(ThreadClock* clock, ThreadTimes* times) {
  // Counted instead of logged, and before the handle is looked up, so reads of an unknown clock
  // count too.
  ++threadClockReads;
  const auto found = threadClocks_.find(clock);
  if (found == threadClocks_.end()) return code::kInvalidHandle;
  *times = threadTimes(found->second->number, nanoseconds);
  return 0;
}

void Model::CloseThreadClock(ThreadClock* clock) {
  const auto found = threadClocks_.find(clock);
  // Logged before the erase, as the entry needs the clock's number.
  log.push_back(found != threadClocks_.end()
                    ? "CloseThreadClock(t" + std::to_string(found->second->number) + ")"
                    : "CloseThreadClock(unknown)");
  if (found != threadClocks_.end()) threadClocks_.erase(found);
}

// A code without words set in errorWords reads as its number: 5 gives "error 5".
std::string Model::DescribeErrorCode(ErrorCode code) {
  const auto found = errorWords.find(code);
  return found != errorWords.end() ? found->second : "error " + std::to_string(code);
}

// Goes to the real system, so a test that opens a path here works on an actual file.
std::FILE* Model::OpenTextFile(const std::string& path, ErrorCode* error) {
  return RealSystem().OpenTextFile(path, error);
}

}  // namespace fake
}  // namespace platform
