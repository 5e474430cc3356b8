// The turn-taking that reader threads (-j) need in front of a single-threaded
// System (the model): one lock, taken at the entry of every operation, that
// threads take in the order they ask for it, so that readers calling without
// pause take turns and none starves; and the rule that ties their reads to
// the loop's waits. The thread that makes it is the loop's. Reads in other
// threads move the clock only while the loop waits, up to where its wait
// ends, so that the loop's intervals close at the virtual times a test
// expects whatever the real scheduler does; and every reader that waits for
// a turn gets one in each of the loop's waits, so that one the system is
// slow to wake is not left behind while the others' reads use the wait up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/system_wrapper.h"

namespace platform {
namespace fake {

// A lock that threads take in the order they ask for it.
class TurnLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
};

class Turns final : public SystemWrapper {
 public:
  explicit Turns(System& target) : SystemWrapper(target) {}
  // A reader the run left in a read (abandoned at its end) may still be
  // waiting for a turn: it is let through, and its call waited for, so that
  // it never finds the layer gone.
  ~Turns() override;
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  bool ResolveVolume(const char* argument, ResolvedVolume* volume,
                     ResolveFailure* failure) override;
  ErrorCode OpenVolume(const std::string& devicePath, OpenFor use, Volume** volume) override;
  void CloseVolume(Volume* volume) override;
  ErrorCode ReadGeometry(Volume* volume, VolumeGeometry* geometry) override;
  ErrorCode ReadAlignment(Volume* volume, VolumeAlignment* alignment) override;
  ErrorCode ReadVolumeLength(Volume* volume, std::int64_t* lengthBytes) override;
  // In a reader thread, waits for the loop's turn first.
  ReadStep ReadAt(Volume* volume, Read* read) override;
  ErrorCode DescribeVolume(Volume* volume, VolumeDescription* description) override;
  ErrorCode ReadIoCounters(Volume* volume, IoCounters* counters) override;
  ErrorCode OpenReadQueue(Volume* volume, Read* slots, std::uint32_t depth,
                          ReadQueue** queue) override;
  ErrorCode SubmitReads(ReadQueue* queue, Read* const* reads, std::uint32_t count,
                        Submission when) override;
  // In a reader thread, waits for the loop's turn first; the wait's bound
  // counts from where the call began, as the readers' real waits run side
  // by side.
  int TakeCompletedReads(ReadQueue* queue, Read** completed, std::uint32_t capacity,
                         std::uint32_t minimum, std::chrono::nanoseconds wait,
                         ErrorCode* error) override;
  std::uint32_t CancelReadQueue(ReadQueue* queue, std::uint32_t waitMilliseconds) override;
  void CloseReadQueue(ReadQueue* queue) override;
  ErrorCode DescribeReadQueue(ReadQueue* queue, ReadQueueSetup* setup) override;
  void* AllocateAligned(std::size_t bytes) override;
  void FreeAligned(void* memory) override;
  std::int64_t NowNanoseconds() override;
  // Moves no clock itself. The loop's wait lets the readers' reads move the
  // clock that far (or lasts some real milliseconds where none does); a
  // reader's wait lasts until the clock has moved that far, or 2 real
  // milliseconds.
  void WaitMilliseconds(std::uint32_t milliseconds) override;
  void WaitUntilNanoseconds(std::int64_t deadline) override;
  std::int64_t WallClockNanoseconds() override;
  bool KeyWaiting() override;
  void TakeKey() override;
  RunSignal TakeRunSignal() override;
  ErrorCode WriteOutput(const std::string& text) override;
  void WriteErrorLine(const std::string& line) override;
  void ShowProgress(const std::string& text) override;
  ErrorCode ListAvailableProcessors(std::vector<int>* processors) override;
  ErrorCode PinThreadToProcessor(int processor) override;
  ErrorCode OpenThreadClock(ThreadClock** clock) override;
  ErrorCode ReadThreadClock(ThreadClock* clock, ThreadTimes* times) override;
  void CloseThreadClock(ThreadClock* clock) override;
  std::string DescribeErrorCode(ErrorCode code) override;
  std::string ReadMachineName() override;
  std::string ReadLocalTime() override;
  std::FILE* OpenTextFile(const std::string& path, ErrorCode* error) override;
  ErrorCode InvalidArgument() override;

 private:
  // Runs `call` on the target under the lock, and wakes whoever waits for
  // the clock, which it may have moved.
  template <typename Call>
  auto Locked(Call call) -> decltype(call(target()));
  // In a reader thread: waits until the loop lets the clock run.
  void AwaitTheLoopsTurn(std::unique_lock<TurnLock>* hold);
  bool AReaderIsOwedATurn() const;

  // Counts the threads in a call of this layer, from before they take the
  // lock until they have left it.
  struct Caller {
    explicit Caller(std::atomic<int>& count) : count_(count) { ++count_; }
    ~Caller() { --count_; }
    std::atomic<int>& count_;
  };

  std::atomic<int> callers_{0};
  bool closing_ = false;
  TurnLock lock_;
  std::condition_variable_any clockMoved_;
  const std::thread::id loopThread_ = std::this_thread::get_id();
  std::int64_t readersMayRunUntil_ = 0;  // nanoseconds
  // The loop's waits, counted, and the last in which each reader had a turn.
  std::uint64_t loopWaits_ = 0;
  bool loopWaiting_ = false;
  std::map<std::thread::id, std::uint64_t> lastTurn_;
  std::set<std::thread::id> awaitingTurn_;
};

}  // namespace fake
}  // namespace platform
