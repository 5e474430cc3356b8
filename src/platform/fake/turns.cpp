/*
 * Puts a ticket lock in front of a target System and ties reader threads to the waits of the
 * loop's thread. Most operations go through Locked, which holds the lock for one call and then
 * wakes whoever waits on the clock; ReadAt, TakeCompletedReads and a reader's WaitUntilNanoseconds
 * first pass AwaitTheLoopsTurn. The loop's WaitMilliseconds publishes a clock limit and a new wait
 * number, lets go of the lock while it waits, and so admits the readers. Shared state changes only
 * under lock_, apart from the atomic callers_, which the destructor watches without it.
 */
#include "platform/fake/turns.h"

#include <algorithm>
#include <chrono>

namespace platform {
namespace fake {

void TurnLock::lock() {
  std::unique_lock<std::mutex> guard(mutex_);
  // With serving_ at 1 and nextTicket_ at 3, this thread gets ticket 3 and enters after two
  // unlocks. The lock is not recursive: a holder that locks again waits for a ticket only it could
  // bring up.
  const std::uint64_t ticket = nextTicket_++;
  turn_.wait(guard, [&] { return serving_ == ticket; });
}

void TurnLock::unlock() {
  const std::lock_guard<std::mutex> guard(mutex_);
  ++serving_;
  // All are woken because each waiter wants a different ticket; waking just one could pick a
  // thread whose number is not up, and the lock would stall.
  turn_.notify_all();
}

Turns::~Turns() {
  {
    // Held only for this block: the callers being waited for below need the lock to finish.
    const std::lock_guard<TurnLock> hold(lock_);
    closing_ = true;
    clockMoved_.notify_all();
  }
  // Bounded, as every real wait of the layer is: only a hang would outlast it.
  for (int waited = 0; callers_.load() > 0 && waited < 10000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

template <typename Call>
auto Turns::Locked(Call call) -> decltype(call(target())) {
  // Declared before the lock so that it is destroyed after it: the count drops only once this
  // thread has left lock_, which the destructor may then destroy.
  const Caller caller(callers_);
  const std::lock_guard<TurnLock> hold(lock_);
  // A destructor does the waking so that it follows the call whether that returns a value, returns
  // nothing or throws. It runs before the lock is released, so woken threads queue for a ticket
  // and then see the finished state.
  struct Wake {
    std::condition_variable_any& clockMoved;
    ~Wake() { clockMoved.notify_all(); }
  } wake{clockMoved_};
  return call(target());
}

bool Turns::AReaderIsOwedATurn() const {
  for (const std::thread::id& reader : awaitingTurn_) {
    const auto last = lastTurn_.find(reader);
    if (last == lastTurn_.end() || last->second != loopWaits_) return true;
  }
  return false;
}

void Turns::AwaitTheLoopsTurn(std::unique_lock<TurnLock>* hold) {
  const std::thread::id self = std::this_thread::get_id();
  if (self == loopThread_) return;
  // A new reader starts at 0 while the loop numbers its waits from 1, so it is owed a turn in the
  // first wait it meets. The reference outlives the unlocked wait below, as inserting into a map
  // does not move its elements.
  std::uint64_t& lastTurn = lastTurn_[self];
  awaitingTurn_.insert(self);
  // A reader that has had no turn in the loop's current wait takes one even
  // where the others' reads used it up.
  clockMoved_.wait_for(*hold, std::chrono::seconds(5), [&] {
    // With the limit and the clock both at 120, a reader whose last turn was in wait 3 still
    // passes in wait 4, but not twice. If the five real seconds run out, the caller goes ahead
    // regardless.
    return closing_ || (loopWaiting_ && (target().NowNanoseconds() < readersMayRunUntil_ ||
                                         lastTurn != loopWaits_));
  });
  awaitingTurn_.erase(self);
  lastTurn = loopWaits_;
  // Wakes the loop to look again at who is owed a turn. It cannot do so before the caller's read
  // is over, since the caller still holds the lock.
  clockMoved_.notify_all();
}

void Turns::WaitMilliseconds(std::uint32_t milliseconds) {
  const Caller caller(callers_);
  std::unique_lock<TurnLock> hold(lock_);
  const std::int64_t until = target().NowNanoseconds() + std::int64_t{milliseconds} * 1000000;
  const auto reached = [&] { return target().NowNanoseconds() >= until; };
  if (std::this_thread::get_id() != loopThread_) {
    // The real bound only keeps a wait that nothing ends from hanging.
    clockMoved_.wait_for(hold, std::chrono::milliseconds(2), reached);
    return;
  }
  readersMayRunUntil_ = until;
  // A new number makes each reader served in the previous wait owed a turn again.
  ++loopWaits_;
  loopWaiting_ = true;
  clockMoved_.notify_all();
  // Waiting releases the lock, which is what lets readers in. The real bound ends the wait where
  // no reader moves the clock.
  clockMoved_.wait_for(hold, std::chrono::milliseconds(50), [&] {
    return reached() && !AReaderIsOwedATurn();
  });
  loopWaiting_ = false;
}

// A reader's wait for a due time moves the clock in its turn, and no
// further than the loop's wait lets it run: it may end early, and the
// reader asks again.
void Turns::WaitUntilNanoseconds(std::int64_t deadline) {
  const Caller caller(callers_);
  std::unique_lock<TurnLock> hold(lock_);
  if (std::this_thread::get_id() != loopThread_) {
    AwaitTheLoopsTurn(&hold);
    // With the limit at 120, a deadline of 130 is cut to 120. A reader admitted for its owed turn
    // when the clock already stands at 125 gets 125, so it does not move the clock.
    deadline = std::min(deadline, std::max(target().NowNanoseconds(), readersMayRunUntil_));
  }
  target().WaitUntilNanoseconds(deadline);
  clockMoved_.notify_all();
}

ReadStep Turns::ReadAt(Volume* volume, Read* read) {
  const Caller caller(callers_);
  std::unique_lock<TurnLock> hold(lock_);
  AwaitTheLoopsTurn(&hold);
  const ReadStep step = target().ReadAt(volume, read);
  clockMoved_.notify_all();
  return step;
}

int Turns::TakeCompletedReads(ReadQueue* queue, Read** completed, std::uint32_t capacity,
                              std::uint32_t minimum, std::chrono::nanoseconds wait,
                              ErrorCode* error) {
  const Caller caller(callers_);
  std::unique_lock<TurnLock> hold(lock_);
  const std::int64_t began = target().NowNanoseconds();
  AwaitTheLoopsTurn(&hold);
  std::chrono::nanoseconds left = wait;
  if (wait >= std::chrono::nanoseconds::zero()) {
    const std::chrono::nanoseconds passed(target().NowNanoseconds() - began);
    // Of a 10 ms wait during which the clock moved 4 ms, 6 ms are left; after 12 ms it is zero,
    // never negative, since a negative wait is handed on unchanged as a case of its own.
    left = std::max(std::chrono::nanoseconds::zero(), wait - passed);
  }
  const int taken = target().TakeCompletedReads(queue, completed, capacity, minimum, left, error);
  clockMoved_.notify_all();
  return taken;
}

bool Turns::ResolveVolume(const char* argument, ResolvedVolume* volume, ResolveFailure* failure) {
  return Locked([&](System& s) { return s.ResolveVolume(argument, volume, failure); });
}
ErrorCode Turns::OpenVolume(const std::string& devicePath, OpenFor use, Volume** volume) {
  return Locked([&](System& s) { return s.OpenVolume(devicePath, use, volume); });
}
void Turns::CloseVolume(Volume* volume) {
  Locked([&](System& s) { s.CloseVolume(volume); });
}
ErrorCode Turns::ReadGeometry(Volume* volume, VolumeGeometry* geometry) {
  return Locked([&](System& s) { return s.ReadGeometry(volume, geometry); });
}
ErrorCode Turns::ReadAlignment(Volume* volume, VolumeAlignment* alignment) {
  return Locked([&](System& s) { return s.ReadAlignment(volume, alignment); });
}
ErrorCode Turns::ReadVolumeLength(Volume* volume, std::int64_t* lengthBytes) {
  return Locked([&](System& s) { return s.ReadVolumeLength(volume, lengthBytes); });
}
ErrorCode Turns::DescribeVolume(Volume* volume, VolumeDescription* description) {
  return Locked([&](System& s) { return s.DescribeVolume(volume, description); });
}
ErrorCode Turns::ReadIoCounters(Volume* volume, IoCounters* counters) {
  return Locked([&](System& s) { return s.ReadIoCounters(volume, counters); });
}
ErrorCode Turns::OpenReadQueue(Volume* volume, Read* slots, std::uint32_t depth,
                               ReadQueue** queue) {
  return Locked([&](System& s) { return s.OpenReadQueue(volume, slots, depth, queue); });
}
// Takes no turn, so a reader can submit while the loop is busy; only taking the results ties it to
// the loop's wait.
ErrorCode Turns::SubmitReads(ReadQueue* queue, Read* const* reads, std::uint32_t count,
                             Submission when) {
  return Locked([&](System& s) { return s.SubmitReads(queue, reads, count, when); });
}
std::uint32_t Turns::CancelReadQueue(ReadQueue* queue, std::uint32_t waitMilliseconds) {
  return Locked([&](System& s) { return s.CancelReadQueue(queue, waitMilliseconds); });
}
void Turns::CloseReadQueue(ReadQueue* queue) {
  Locked([&](System& s) { s.CloseReadQueue(queue); });
}
ErrorCode Turns::DescribeReadQueue(ReadQueue* queue, ReadQueueSetup* setup) {
  return Locked([&](System& s) { return s.DescribeReadQueue(queue, setup); });
}
void* Turns::AllocateAligned(std::size_t bytes) {
  return Locked([&](System& s) { return s.AllocateAligned(bytes); });
}
void Turns::FreeAligned(void* memory) {
  Locked([&](System& s) { s.FreeAligned(memory); });
}
// Methods here that already hold the lock ask target() for the time instead: calling this one
// would block them on their own ticket.
std::int64_t Turns::NowNanoseconds() {
  return Locked([&](System& s) { return s.NowNanoseconds(); });
}
std::int64_t Turns::WallClockNanoseconds() {
  return Locked([&](System& s) { return s.WallClockNanoseconds(); });
}
bool Turns::KeyWaiting() {
  return Locked([&](System& s) { return s.KeyWaiting(); });
}
// KeyWaiting and this are separate holds of the lock, so another thread's call can come between
// them.
void Turns::TakeKey() {
  Locked([&](System& s) { s.TakeKey(); });
}
RunSignal Turns::TakeRunSignal() {
  return Locked([&](System& s) { return s.TakeRunSignal(); });
}
ErrorCode Turns::WriteOutput(const std::string& text) {
  return Locked([&](System& s) { return s.WriteOutput(text); });
}
void Turns::WriteErrorLine(const std::string& line) {
  Locked([&](System& s) { s.WriteErrorLine(line); });
}
void Turns::ShowProgress(const std::string& text) {
  Locked([&](System& s) { s.ShowProgress(text); });
}
ErrorCode Turns::ListAvailableProcessors(std::vector<int>* processors) {
  return Locked([&](System& s) { return s.ListAvailableProcessors(processors); });
}
// Locked runs the call in the calling thread, so the target sees the thread that asked.
ErrorCode Turns::PinThreadToProcessor(int processor) {
  return Locked([&](System& s) { return s.PinThreadToProcessor(processor); });
}
ErrorCode Turns::OpenThreadClock(ThreadClock** clock) {
  return Locked([&](System& s) { return s.OpenThreadClock(clock); });
}
ErrorCode Turns::ReadThreadClock(ThreadClock* clock, ThreadTimes* times) {
  return Locked([&](System& s) { return s.ReadThreadClock(clock, times); });
}
void Turns::CloseThreadClock(ThreadClock* clock) {
  Locked([&](System& s) { s.CloseThreadClock(clock); });
}
std::string Turns::DescribeErrorCode(ErrorCode code) {
  return Locked([&](System& s) { return s.DescribeErrorCode(code); });
}
std::string Turns::ReadMachineName() {
  return Locked([&](System& s) { return s.ReadMachineName(); });
}
std::string Turns::ReadLocalTime() {
  return Locked([&](System& s) { return s.ReadLocalTime(); });
}
std::FILE* Turns::OpenTextFile(const std::string& path, ErrorCode* error) {
  return Locked([&](System& s) { return s.OpenTextFile(path, error); });
}
ErrorCode Turns::InvalidArgument() {
  return Locked([&](System& s) { return s.InvalidArgument(); });
}

}  // namespace fake
}  // namespace platform
