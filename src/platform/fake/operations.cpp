/*
 * Plays the operating system and C runtime calls of a program under test from state held in
 * memory, on a virtual clock. Tests fill in devices, keys, signals and faults; a recorded call
 * then takes the lock, adds its line and event through Record, asks Fails whether a fault is due,
 * and only then acts. That order matters, because Fails marks the newest event. The clock is kept
 * twice, as wrapping milliseconds and as nanoseconds, and Advance moves both. The loop thread and
 * the reader threads pass turns to each other through the waits on clockMoved_, all behind one
 * re-entrant lock that serves threads in order of arrival.
 */
#include "platform/fake/operations.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace platform {
namespace {

// Keeps the low byte of each character, which undoes ConvertToWide. Characters above 0xFF lose
// their upper part: 0x0141 becomes 0x41.
std::string Narrow(const std::wstring& wide) {
  std::string narrow;
  for (wchar_t c : wide) narrow += static_cast<char>(c);
  return narrow;
}

}  // namespace

// Threads get the lock in the order they asked: with ticket 4 being served, later callers draw 5
// and 6 and wait their turn, and a thread that unlocks and locks again goes behind them. The owner
// re-enters without a ticket, which the methods here need because they call one another while
// holding the lock. mutex_ guards only the bookkeeping and is not held between lock and unlock.
void TurnLock::lock() {
  std::unique_lock<std::mutex> guard(mutex_);
  if (depth_ > 0 && owner_ == std::this_thread::get_id()) {
    ++depth_;
    return;
  }
  const std::uint64_t ticket = nextTicket_++;
  turn_.wait(guard, [&] { return serving_ == ticket; });
  owner_ = std::this_thread::get_id();
  depth_ = 1;
}

void TurnLock::unlock() {
  const std::lock_guard<std::mutex> guard(mutex_);
  // Only the outermost unlock passes the turn on; an inner one just lowers the depth.
  if (--depth_ > 0) return;
  owner_ = std::thread::id();
  ++serving_;
  // All waiters share one condition and each looks for its own ticket, so waking just one could
  // wake the wrong thread and leave the next in line asleep.
  turn_.notify_all();
}

FakeOperations::FakeOperations() { InstallOperations(this); }

FakeOperations::~FakeOperations() {
  InstallOperations(nullptr);
  // Frees the blocks the program never gave back. Aligned delete must be given the alignment the
  // block was allocated with, which is why the map stores it.
  for (const auto& allocation : allocations_) {
    ::operator delete(allocation.first, std::align_val_t(allocation.second));
  }
}

void FakeOperations::AddDevice(const std::string& devicePath, FakeDevice device) {
  const std::lock_guard<TurnLock> hold(mutex_);
  devices_[devicePath] = device;
}

void FakeOperations::FailCall(Call call, std::uint64_t nth, DWORD error, FailMode mode) {
  const std::lock_guard<TurnLock> hold(mutex_);
  // `nth` counts the calls of that kind since the object was made, not since this line: after two
  // calls, an nth of 3 hits the next one. A Once fault whose number has already passed does not
  // fire.
  injections_.push_back({call, nth, error, mode});
}

void FakeOperations::PressKeyAt(std::int32_t clockReading) {
  const std::lock_guard<TurnLock> hold(mutex_);
  keys_.push_back(clockReading);
  // Sorts only the keys not yet taken. With 10 taken and 50 waiting, adding 30 gives 10, 30, 50
  // and the next key is 30. Sorting the whole list could shift a taken key past keysTaken_ and
  // deliver it again.
  std::sort(keys_.begin() + static_cast<std::ptrdiff_t>(keysTaken_), keys_.end());
}

void FakeOperations::DescribeDevice(const std::string& devicePath,
                                    VolumeDescription description) {
  const std::lock_guard<TurnLock> hold(mutex_);
  descriptions_[devicePath] = std::move(description);
}

void FakeOperations::SetOtherIo(const std::string& devicePath,
                                std::function<IoCounters(std::int32_t now)> otherIo) {
  const std::lock_guard<TurnLock> hold(mutex_);
  otherIo_[devicePath] = std::move(otherIo);
}

void FakeOperations::SignalAt(std::int32_t clockReading, RunSignal signal) {
  const std::lock_guard<TurnLock> hold(mutex_);
  // Kept in the order added, not by time; of several due signals, TakeRunSignal reports the one
  // added first.
  signals_.emplace_back(clockReading, signal);
}

std::vector<std::string> FakeOperations::CallsTo(const std::string& prefix) const {
  const std::lock_guard<TurnLock> hold(mutex_);
  std::vector<std::string> calls;
  for (const std::string& entry : log) {
    if (entry.compare(0, prefix.size(), prefix) == 0) calls.push_back(entry);
  }
  return calls;
}

std::vector<FakeEvent> FakeOperations::EventsOf(Call call) const {
  const std::lock_guard<TurnLock> hold(mutex_);
  std::vector<FakeEvent> found;
  for (const FakeEvent& event : events) {
    if (event.call == call) found.push_back(event);
  }
  return found;
}

std::vector<std::int64_t> FakeOperations::Positions() const {
  const std::lock_guard<TurnLock> hold(mutex_);
  std::vector<std::int64_t> positions;
  // EventsOf locks again on the same thread, which TurnLock allows. It filters by the kind of call
  // alone, so seeks with injected faults are listed too.
  for (const FakeEvent& event : EventsOf(Call::SetFilePointerEx)) positions.push_back(event.offset);
  return positions;
}

std::uint64_t FakeOperations::FaultsFired() const {
  const std::lock_guard<TurnLock> hold(mutex_);
  return static_cast<std::uint64_t>(std::count_if(
      events.begin(), events.end(), [](const FakeEvent& event) { return event.injected; }));
}

std::uint64_t FakeOperations::FaultsFired(Call call) const {
  const std::lock_guard<TurnLock> hold(mutex_);
  return static_cast<std::uint64_t>(
      std::count_if(events.begin(), events.end(),
                    [call](const FakeEvent& event) { return event.call == call && event.injected; }));
}

// The reference returned points into `events` and lasts until the next event is added. Callers
// fill in further fields through it while they hold the lock themselves, so that no other thread
// can add an event in between.
FakeEvent& FakeOperations::Record(Call call, std::string entry, std::string handle) {
  const std::lock_guard<TurnLock> hold(mutex_);
  log.push_back(std::move(entry));
  FakeEvent event;
  event.call = call;
  event.handle = std::move(handle);
  event.clock = now;
  events.push_back(std::move(event));
  return events.back();
}

// Call it right after Record and under the same hold of the lock: it marks events.back(), which
// must be the event of this call. Every call is counted, whether or not a fault is set for it.
bool FakeOperations::Fails(Call call) {
  const std::lock_guard<TurnLock> hold(mutex_);
  const std::uint64_t count = ++callCounts_[call];
  for (const Injection& injection : injections_) {
    // With an nth of 3, Once fails the third call alone; the other mode fails the third and all
    // after it. If several faults are due, the one added first supplies the error.
    const bool due = injection.mode == FailMode::Once ? count == injection.nth
                                                      : count >= injection.nth;
    if (injection.call == call && due) {
      lastError_ = injection.error;
      events.back().injected = true;
      return true;
    }
  }
  return false;
}

// Gives nullptr for a handle that is not open. The pointer leads into handles_ and must not be
// used once that entry is erased.
FakeOperations::OpenFile* FakeOperations::Find(HANDLE handle) {
  const std::lock_guard<TurnLock> hold(mutex_);
  const auto found = handles_.find(reinterpret_cast<std::intptr_t>(handle));
  return found == handles_.end() ? nullptr : &found->second;
}

// Built from the handle's number without a lookup, so handles that are not open get a name in the
// log as well.
std::string FakeOperations::NameOf(HANDLE handle) const {
  const std::lock_guard<TurnLock> hold(mutex_);
  return "h" + std::to_string(reinterpret_cast<std::intptr_t>(handle));
}

void FakeOperations::GetSystemInfo(LPSYSTEM_INFO systemInfo) {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::GetSystemInfo, "GetSystemInfo()");
  *systemInfo = SYSTEM_INFO{};
  systemInfo->dwPageSize = pageSize;
}

DWORD FakeOperations::GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::GetCurrentDirectoryW, "GetCurrentDirectoryW(" + std::to_string(bufferLength) + ")")
      .requested = bufferLength;
  if (Fails(Call::GetCurrentDirectoryW)) return 0;
  // The size asked for includes the terminator, the length returned on success does not. For
  // C:\work, a buffer of 4 gets the answer 8 and stays untouched; a buffer of 8 is filled and the
  // answer is 7. An answer of 0 means failure.
  const DWORD needed = static_cast<DWORD>(currentDirectory.size() + 1);
  if (buffer == nullptr || bufferLength < needed) return needed;
  std::copy(currentDirectory.begin(), currentDirectory.end(), buffer);
  buffer[currentDirectory.size()] = L'\0';
  return needed - 1;
}

BOOL FakeOperations::ConvertToWide(const std::string& narrow, std::wstring* wide) {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::ConvertToWide, "ConvertToWide(" + narrow + ")").text = narrow;
  if (Fails(Call::ConvertToWide)) return FALSE;
  wide->clear();
  // Goes through unsigned char, because a signed char of 0xE9 would otherwise widen to a negative
  // value instead of 0x00E9.
  for (char c : narrow) wide->push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return TRUE;
}

BOOL FakeOperations::ConvertToNarrow(const std::wstring& wide, std::string* narrow) {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::ConvertToNarrow, "ConvertToNarrow(" + Narrow(wide) + ")").text = Narrow(wide);
  if (Fails(Call::ConvertToNarrow)) return FALSE;
  *narrow = Narrow(wide);
  return TRUE;
}

BOOL FakeOperations::QualifyPath(const std::string& path, std::string* qualified) {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::QualifyPath, "QualifyPath(" + path + ")").text = path;
  if (Fails(Call::QualifyPath)) return FALSE;
  const auto found = qualifiedPaths.find(path);
  *qualified = found != qualifiedPaths.end() ? found->second : path;
  return TRUE;
}

// Neither recorded nor open to injected faults, like the three lookups after it, so using them
// does not disturb the tests' call counts.
std::string FakeOperations::NameDevice(const std::string& devicePath) {
  const std::lock_guard<TurnLock> hold(mutex_);
  const auto found = deviceNames.find(devicePath);
  return found != deviceNames.end() ? found->second : devicePath;
}

std::string FakeOperations::DescribeErrorCode(DWORD code) {
  const std::lock_guard<TurnLock> hold(mutex_);
  const auto found = errorWords.find(code);
  return found != errorWords.end() ? found->second : "error " + std::to_string(code);
}

std::string FakeOperations::ReadMachineName() {
  const std::lock_guard<TurnLock> hold(mutex_);
  return machineName;
}

std::string FakeOperations::ReadLocalTime() {
  const std::lock_guard<TurnLock> hold(mutex_);
  return localTime;
}

// The compared file is a real one, in the real file system.
std::FILE* FakeOperations::OpenTextFile(const std::string& path, DWORD* error) {
  return RealOperations().OpenTextFile(path, error);
}

int FakeOperations::vprintf(const char* format, std::va_list args) {
  const std::lock_guard<TurnLock> hold(mutex_);
  std::va_list copy;
  va_copy(copy, args);
  // The first pass only measures. It uses up its argument list, so it gets the copy and the second
  // pass gets the original. A format error gives a negative length, which becomes an empty text.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
  std::vsnprintf(&text[0], text.size() + 1, format, args);
  Record(Call::printf, "printf(" + text + ")").text = text;
  // An injected failure leaves `output` and the clock as they were, though the log already shows
  // the text.
  if (Fails(Call::printf)) return -1;
  output += text;
  Advance(printMilliseconds);
  return length;
}

DWORD FakeOperations::GetLastError() {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::GetLastError, "GetLastError() -> " + std::to_string(lastError_)).code = lastError_;
  return lastError_;
}

std::int32_t FakeOperations::clock() {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::clock, "clock() -> " + std::to_string(now));
  return now;
}

void FakeOperations::Advance(std::int32_t milliseconds) {
  const std::lock_guard<TurnLock> hold(mutex_);
  fineNow += std::int64_t{milliseconds} * 1000000;
  // Added as unsigned because signed overflow is undefined. The reading wraps: 2147483647 plus 1
  // gives -2147483648. fineNow counts on without wrapping, and the waits compare against that.
  now = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) +
                                  static_cast<std::uint32_t>(milliseconds));
  clockMoved_.notify_all();
}

// On the loop's thread this opens a stretch of virtual time for the readers; on other threads it
// waits for the clock to get there. It does not move the clock itself. The condition unlocks
// `hold` just once, so a caller that already held the TurnLock would keep it and shut the other
// threads out.
void FakeOperations::WaitMilliseconds(std::uint32_t milliseconds) {
  std::unique_lock<TurnLock> hold(mutex_);
  const std::int64_t until = fineNow + std::int64_t{milliseconds} * 1000000;
  if (std::this_thread::get_id() != loopThread_) {
    // The real bound only keeps a wait that nothing ends from hanging.
    clockMoved_.wait_for(hold, std::chrono::milliseconds(2), [&] { return fineNow >= until; });
    return;
  }
  // With the clock at 100 ms, a wait of 5 lets readers run until 105. Raising loopWaits_ makes
  // each waiting reader owed one turn in this wait. Both must be set before the readers are woken
  // to test them.
  readersMayRunUntil_ = until;
  ++loopWaits_;
  loopWaiting_ = true;
  clockMoved_.notify_all();
  // Ends once the clock has arrived and no waiting reader is still owed its turn; the 50 real
  // milliseconds bound it if the readers do not bring that about.
  clockMoved_.wait_for(hold, std::chrono::milliseconds(50),
                       [&] { return fineNow >= until && !AReaderIsOwedATurn(); });
  loopWaiting_ = false;
}

// A waiting reader is owed a turn if its last one was not in the current loop wait, or if it has
// had none.
bool FakeOperations::AReaderIsOwedATurn() const {
  for (const std::thread::id& reader : awaitingTurn_) {
    const auto last = lastTurn_.find(reader);
    if (last == lastTurn_.end() || last->second != loopWaits_) return true;
  }
  return false;
}

void FakeOperations::AwaitTheLoopsTurn(std::unique_lock<TurnLock>* hold) {
  const std::thread::id self = std::this_thread::get_id();
  if (self == loopThread_) return;
  // This reference is held across the wait, during which other readers may add their own entries,
  // so lastTurn_ must be a container whose references survive insertion.
  std::uint64_t& lastTurn = lastTurn_[self];
  awaitingTurn_.insert(self);
  // A reader runs only while the loop waits, and then either as long as virtual time remains or
  // once if it has had no turn in this wait. After a loop wait of 0 ms no time remains, so each
  // reader gets that single turn. After 5 real seconds it goes on regardless.
  clockMoved_.wait_for(*hold, std::chrono::seconds(5), [&] {
    return loopWaiting_ && (fineNow < readersMayRunUntil_ || lastTurn != loopWaits_);
  });
  awaitingTurn_.erase(self);
  lastTurn = loopWaits_;
  // The loop may be waiting for this very turn, so it has to test its condition again.
  clockMoved_.notify_all();
}

bool FakeOperations::KeyWaits() const {
  const std::lock_guard<TurnLock> hold(mutex_);
  // Compared as a wrapping clock: the key is due once now has reached it.
  return keysTaken_ < keys_.size() &&
         static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                   static_cast<std::uint32_t>(keys_[keysTaken_])) >= 0;
}

int FakeOperations::_kbhit() {
  const std::lock_guard<TurnLock> hold(mutex_);
  const int result = KeyWaits() ? 1 : 0;
  Record(Call::_kbhit, "_kbhit() -> " + std::to_string(result)).code = static_cast<DWORD>(result);
  return result;
}

int FakeOperations::_getch() {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::_getch, "_getch()");
  // With no key waiting, return at once, as the real bodies do without a
  // console.
  if (!KeyWaits()) return 0;
  // The key stays in the list; only the index moves on.
  ++keysTaken_;
  return 'k';
}

void* FakeOperations::_aligned_malloc(std::size_t size, std::size_t alignment) {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::_aligned_malloc,
         "_aligned_malloc(" + std::to_string(size) + ", " + std::to_string(alignment) + ")")
      .requested = size;
  if (Fails(Call::_aligned_malloc)) return nullptr;
  void* memory = ::operator new(size, std::align_val_t(alignment));
  allocations_[memory] = alignment;
  return memory;
}

void FakeOperations::_aligned_free(void* memory) {
  const std::lock_guard<TurnLock> hold(mutex_);
  const auto allocation = allocations_.find(memory);
  std::string bufferKind = allocation != allocations_.end() ? "block buffer" : "unknown";
  // A block that an open queue still uses gets a name of its own, so a test can see memory freed
  // too early.
  for (const auto& queue : queues_) {
    if (queue.second->buffer == memory) bufferKind = "block buffer of an open read queue";
  }
  Record(Call::_aligned_free, "_aligned_free(" + bufferKind + ")").text = bufferKind;
  // Memory that did not come from _aligned_malloc is recorded and left alone, since deleting it
  // would be undefined.
  if (allocation == allocations_.end()) return;
  ::operator delete(memory, std::align_val_t(allocation->second));
  allocations_.erase(allocation);
}

// Not recorded: the loop asks once per block, and the tests of the call
// sequence read the record.
RunSignal FakeOperations::TakeRunSignal() {
  const std::lock_guard<TurnLock> hold(mutex_);
  // As on the real systems, an end once asked for stays asked for.
  if (endRequested_) return RunSignal::EndRequested;
  for (auto it = signals_.begin(); it != signals_.end(); ++it) {
    if (static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                  static_cast<std::uint32_t>(it->first)) >= 0) {
      // Copied before the erase, which invalidates the iterator. Each signal is reported once,
      // except that an end request repeats through endRequested_.
      const RunSignal signal = it->second;
      signals_.erase(it);
      endRequested_ = signal == RunSignal::EndRequested;
      return signal;
    }
  }
  return RunSignal::None;
}

std::int64_t FakeOperations::ReadFineClock() {
  const std::lock_guard<TurnLock> hold(mutex_);
  return fineNow;
}

BOOL FakeOperations::OpenThreadClock(ThreadClock** clock) {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::OpenThreadClock, "OpenThreadClock()");
  if (Fails(Call::OpenThreadClock)) return FALSE;
  // Without threadTimes the call fails as on a system that keeps no time per thread, and sets the
  // error itself because no injected fault did.
  if (!threadTimes) {
    lastError_ = kNoThreadClockError;
    return FALSE;
  }
  auto opened = std::make_unique<FakeThreadClock>();
  // Numbers are not reused after a close, so a name such as t2 in the log stands for one clock
  // throughout.
  opened->number = threadClocksOpened_++;
  *clock = opened.get();
  threadClocks_[opened.get()] = std::move(opened);
  return TRUE;
}

BOOL FakeOperations::ReadThreadClock(ThreadClock* clock, ThreadTimes* times) {
  const std::lock_guard<TurnLock> hold(mutex_);
  const auto found = threadClocks_.find(clock);
  const std::string name =
      found != threadClocks_.end() ? "t" + std::to_string(found->second->number) : "unknown";
  Record(Call::ReadThreadClock, "ReadThreadClock(" + name + ")");
  // An injected fault comes before the check of the clock, so it sets the error even for an
  // unknown one.
  if (Fails(Call::ReadThreadClock)) return FALSE;
  if (found == threadClocks_.end()) {
    lastError_ = 6;  // ERROR_INVALID_HANDLE
    return FALSE;
  }
  *times = threadTimes(found->second->number, fineNow);
  return TRUE;
}

void FakeOperations::CloseThreadClock(ThreadClock* clock) {
  const std::lock_guard<TurnLock> hold(mutex_);
  const auto found = threadClocks_.find(clock);
  Record(Call::CloseThreadClock,
         found != threadClocks_.end() ? "CloseThreadClock(t" +
                                            std::to_string(found->second->number) + ")"
                                      : "CloseThreadClock(unknown)");
  // Erasing destroys the clock object. An unknown clock leaves only its record.
  if (found != threadClocks_.end()) threadClocks_.erase(found);
}

void FakeOperations::ShowProgress(const std::string& text) {
  const std::lock_guard<TurnLock> hold(mutex_);
  // Kept in `progress` alone, without a line in `log` or an event.
  progress.push_back(text);
}

void FakeOperations::WriteErrorLine(const std::string& line) {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::WriteErrorLine, "WriteErrorLine(" + line + ")").text = line;
  errorOutput += line + "\n";
}

}  // namespace platform
