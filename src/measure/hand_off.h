// The hand-off between the measuring loop and readers in threads of their
// own: the loop's orders on a board every reader looks at once per batch,
// and each reader's desk, where it keeps its record and answers. Per batch
// a reader adds one atomic load of the board and, around its wait on the
// device, a store and an exchange of its desk's phase: no lock and no
// system call.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/system.h"
#include "record/run_record.h"
#include "volume/step_failure.h"

// What the loop asks of every reader thread.
enum class ReaderOrder : int {
  Read,           // go on reading (the first one: start)
  CloseInterval,  // hand over the interval that ends at `closeAt`
  CloseLast,      // the same, and the run ends there: stop at once
  VoidInterval,   // drop the interval and void the reads in flight (a stop spanned them); then wait
  Stop,           // end: cancel the reads in flight within the end's bound
};

// The loop's orders, read by every reader thread once per batch. An order
// is written before its number, which is stored with release; the loop
// gives a new one only once every reader answered the one before (a Stop
// excepted, which overrides any).
struct ReaderBoard {
  std::atomic<std::uint64_t> number{0};
  std::atomic<int> order{static_cast<int>(ReaderOrder::Read)};
  std::atomic<std::int64_t> closeAt{0};  // the loop's clock reading
  // With the orders that end the run: the clock reading by which every
  // reader has ended its reads in flight, one deadline for all of them, so
  // that what they leave to the device is counted at one moment, the end.
  std::atomic<std::int64_t> endBy{0};
  // The first reader whose read failed; -1: none.
  std::atomic<int> firstFailed{-1};
};

enum class DeskState : int { Starting, Started, Failed, Ended };

// Who may touch a reader thread's record (`own`) now. The thread sets
// Waiting while it waits on the device, and takes the record back with one
// exchange after the wait; while it waits, the loop may claim the record
// and take the closing interval for it, so that a reader whose read does
// not come back holds no line. A reader still waiting when the run's end
// is past its bound is Abandoned: the record is the loop's for good, and
// the thread, once its read returns, ends without touching anything else.
enum class DeskPhase : int { Recording, Waiting, Claimed, Abandoned };

// One reader thread's own record and what it hands over. The thread writes
// everything here, but for `own`, `handed` and `answered` while the loop
// holds a claim on them (`phase`); the loop reads `handed` once `answered`
// carries the number of its order, `failure` once `state` says Failed, and
// the rest once the thread has been joined.
struct ReaderDesk {
  std::uint32_t index = 0;
  // The processor the thread is pinned to; negative: the scheduler's choice.
  int processor = -1;
  // The reader's slots and their bytes: what an abandoned reader leaves in
  // flight at the most.
  std::uint32_t slots = 1;
  std::uint32_t slotBytes = 0;
  RunStatistics own;
  IntervalRecord handed;
  std::atomic<std::uint64_t> answered{0};
  std::atomic<int> phase{static_cast<int>(DeskPhase::Recording)};
  // The loop closed the run's last interval for this reader: it stops at
  // once. Written under a claim.
  bool endedByLoop = false;
  std::atomic<int> state{static_cast<int>(DeskState::Starting)};
  // Bytes of reads voided by a stop that have completed since.
  std::atomic<std::uint64_t> voidedBytes{0};
  StepFailure failure;
  RunEnd end;
  // How the reader's queue was set up, written before Started.
  platform::ReadQueueSetup setup;
  bool setupKnown = false;
  // The thread's processor clock, opened by the thread as it starts; null
  // where the system keeps none. The loop takes it over; the team closes
  // what it did not take.
  platform::ThreadClock* clock = nullptr;
};

DeskState StateOf(const ReaderDesk& desk);

// The loop's clock, by which intervals are closed and the end is timed:
// whole milliseconds of the system's one clock.
inline std::int64_t LoopMilliseconds(platform::System& system) {
  return system.NowNanoseconds() / 1000000;
}

// Posts an order for every reader, the loop's clock reading `now`; returns
// its number.
std::uint64_t PostOrder(ReaderBoard* board, ReaderOrder order, std::int64_t now,
                        std::int64_t closeAt = 0);

// Where the reader thread waits on the device and has not answered order
// `number`, a close of the interval: takes that interval for it (its record
// then starts the next one) and answers for it; `last`, the run ends there.
// True when it did.
bool CloseIntervalFor(ReaderDesk* desk, std::uint64_t number, bool last);

// Where the reader thread still waits on the device: the loop takes its
// record for good and counts its slots as left to the device; true when it
// did. Its thread, its reader and their memory must then outlive the run.
bool AbandonReader(ReaderDesk* desk);

namespace hand_off {

inline ReaderOrder OrderOf(const ReaderBoard& board) {
  return static_cast<ReaderOrder>(board.order.load(std::memory_order_relaxed));
}

// Waits, without a processor, for an order after `seen`.
inline void AwaitOrder(platform::System& system, const ReaderBoard& board, std::uint64_t seen) {
  while (board.number.load(std::memory_order_acquire) == seen) system.WaitMilliseconds(1);
}

// After a wait: the record is the thread's again once the loop, which may
// hold it for the few copies of closing an interval, lets it go; false
// where the loop abandoned the reader.
inline bool TakeBackRecord(ReaderDesk* desk) {
  for (;;) {
    int phase = static_cast<int>(DeskPhase::Waiting);
    if (desk->phase.compare_exchange_weak(phase, static_cast<int>(DeskPhase::Recording),
                                          std::memory_order_acq_rel)) {
      return true;
    }
    if (phase == static_cast<int>(DeskPhase::Abandoned)) return false;
    std::this_thread::yield();
  }
}

inline void Fail(ReaderBoard* board, ReaderDesk* desk, const StepFailure& failure) {
  desk->failure = failure;
  int none = -1;
  board->firstFailed.compare_exchange_strong(none, static_cast<int>(desk->index));
  desk->state.store(static_cast<int>(DeskState::Failed), std::memory_order_release);
}

}  // namespace hand_off
