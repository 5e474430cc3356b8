// Readers in threads of their own. Each thread reads and counts its reads
// in a record of its own, and hands the loop an interval's counts when the
// loop closes one: per batch, one clock reading and one atomic load, no
// lock and no system call.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/elapsed_milliseconds.h"
#include "platform/platform.h"
#include "read/completed_block.h"
#include "record/run_record.h"
#include "volume/step_failure.h"

// How long the end of a run waits for reads still in flight, cancelled,
// before it leaves them to the device.
inline constexpr std::uint32_t kEndWaitMilliseconds = 1000;

// A batch's reads into a record's interval in progress and its parts.
inline void RecordBatch(RunStatistics* statistics, const ReadBatch& batch) {
  for (std::uint32_t i = 0; i < batch.count; ++i) {
    const CompletedBlock& block = batch.blocks[i];
    RecordBlock(statistics, block.offset, block.bytesRead, block.bytesAsked, block.nanoseconds,
                block.zeroFilled);
  }
  RecordBatchTime(statistics, batch.chargedNanoseconds);
}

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
  std::atomic<std::int32_t> closeAt{0};  // the loop's clock reading
  // With the orders that end the run: the clock reading by which every
  // reader has ended its reads in flight, one deadline for all of them, so
  // that what they leave to the device is counted at one moment, the end.
  std::atomic<std::int32_t> endBy{0};
  // The first reader whose read failed; -1: none.
  std::atomic<int> firstFailed{-1};
};

enum class DeskState : int { Starting, Started, Failed, Ended };

// Who may touch a reader thread's record (`own`) now. The thread sets
// Waiting while it waits on the device, and takes the record back with one
// exchange after the wait; while it waits, the loop may claim the record
// and take the closing interval for it, so that a reader whose read does
// not come back holds no line.
enum class DeskPhase : int { Recording, Waiting, Claimed };

// One reader thread's own record and what it hands over. The thread writes
// everything here, but for `own`, `handed` and `answered` while the loop
// holds a claim on them (`phase`); the loop reads `handed` once `answered`
// carries the number of its order, `failure` once `state` says Failed, and
// the rest once the thread has been joined.
struct ReaderDesk {
  std::uint32_t index = 0;
  // The processor the thread is pinned to; negative: the scheduler's choice.
  int processor = -1;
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

// The threads and their desks.
struct ReaderTeam {
  ReaderBoard board;
  std::vector<std::unique_ptr<ReaderDesk>> desks;
  std::vector<std::thread> threads;

  ReaderTeam() = default;
  ReaderTeam(const ReaderTeam&) = delete;
  ReaderTeam& operator=(const ReaderTeam&) = delete;
  // Stops and joins the threads still running: every way out of a run ends
  // its readers.
  ~ReaderTeam();
};

DeskState StateOf(const ReaderDesk& desk);

// Posts an order for every reader; returns its number.
std::uint64_t PostOrder(ReaderBoard* board, ReaderOrder order, std::int32_t closeAt = 0);

// Stops every reader and waits for their threads to end (each cancels its
// reads in flight within kEndWaitMilliseconds).
void StopReaders(ReaderTeam* team);

// Where the reader thread waits on the device and has not answered order
// `number`, a close of the interval: takes that interval for it (its record
// then starts the next one) and answers for it; `last`, the run ends there.
// True when it did.
bool CloseIntervalFor(ReaderDesk* desk, std::uint64_t number, bool last);

namespace reader_thread {

inline ReaderOrder OrderOf(const ReaderBoard& board) {
  return static_cast<ReaderOrder>(board.order.load(std::memory_order_relaxed));
}

// Waits, without a processor, for an order after `seen`.
inline void AwaitOrder(const ReaderBoard& board, std::uint64_t seen) {
  while (board.number.load(std::memory_order_acquire) == seen) platform::WaitMilliseconds(1);
}

// After a wait: the record is the thread's again once the loop, which may
// hold it for the few copies of closing an interval, lets it go.
inline void TakeBackRecord(ReaderDesk* desk) {
  for (;;) {
    int phase = static_cast<int>(DeskPhase::Waiting);
    if (desk->phase.compare_exchange_weak(phase, static_cast<int>(DeskPhase::Recording),
                                          std::memory_order_acq_rel)) {
      return;
    }
    std::this_thread::yield();
  }
}

inline void Fail(ReaderBoard* board, ReaderDesk* desk, const StepFailure& failure) {
  desk->failure = failure;
  int none = -1;
  board->firstFailed.compare_exchange_strong(none, static_cast<int>(desk->index));
  desk->state.store(static_cast<int>(DeskState::Failed), std::memory_order_release);
}

// The thread's body: starts the reader, waits for the first order, then
// reads and counts until a Stop or a failure, and ends its reads.
template <typename Reader>
void ReadAndCount(Reader* reader, ReaderDesk* desk, ReaderBoard* board) {
  if (!platform::OpenThreadClock(&desk->clock)) desk->clock = nullptr;
  // Before the reader's memory and queue are set up, so that they are the
  // processor's own from the start.
  if (desk->processor >= 0 && !platform::PinThreadToProcessor(desk->processor)) {
    Fail(board, desk, DescribeLastError("PinThreadToProcessor() failed"));
    return;
  }
  if (!reader->Start()) {
    Fail(board, desk, reader->Failure());
    return;
  }
  desk->setupKnown = reader->DescribeSetup(&desk->setup);
  StartRunStatistics(&desk->own, desk->own.deviceBytes, desk->own.regionStart);
  desk->state.store(static_cast<int>(DeskState::Started), std::memory_order_release);
  // The order waited for is looked at with the first batch, as any later
  // one: by then the loop may have posted another (a slow start).
  std::uint64_t seen = 0;
  AwaitOrder(*board, seen);
  bool failed = false;
  std::uint64_t voided = 0;
  // Reads of a batch taken after the run's last interval closed: in flight
  // at its end.
  std::uint32_t takenAfterTheEnd = 0;
  std::uint64_t bytesTakenAfterTheEnd = 0;
  while (OrderOf(*board) != ReaderOrder::Stop) {
    ReadBatch batch;
    desk->phase.store(static_cast<int>(DeskPhase::Waiting), std::memory_order_release);
    const bool taken = reader->TakeBatch(&batch);
    TakeBackRecord(desk);
    if (const std::uint64_t answered = desk->answered.load(std::memory_order_relaxed);
        answered != seen) {
      // The loop took the intervals that closed while this reader waited,
      // and answered their orders: this batch counts after those closes.
      seen = answered;
      if (desk->endedByLoop) {
        if (taken) {
          takenAfterTheEnd = batch.count;
          for (std::uint32_t i = 0; i < batch.count; ++i) {
            bytesTakenAfterTheEnd += batch.blocks[i].bytesRead;
          }
        }
        break;
      }
    }
    if (!taken) {
      failed = true;
      break;
    }
    const std::int32_t takenAt = platform::clock();
    if (reader->VoidedBytes() != voided) {
      voided = reader->VoidedBytes();
      desk->voidedBytes.store(voided, std::memory_order_relaxed);
    }
    const std::uint64_t number = board->number.load(std::memory_order_acquire);
    if (number == seen) {
      RecordBatch(&desk->own, batch);
      continue;
    }
    seen = number;
    const ReaderOrder order = OrderOf(*board);
    if (order == ReaderOrder::Stop) break;
    if (order == ReaderOrder::Read) {
      RecordBatch(&desk->own, batch);
      continue;
    }
    if (order == ReaderOrder::CloseInterval || order == ReaderOrder::CloseLast) {
      // Counted by its clock reading: before the loop's, in the interval
      // that closes; from it on, in the next.
      const bool before =
          platform::MillisecondsBetween(takenAt, board->closeAt.load(std::memory_order_relaxed)) >
          0;
      if (before) RecordBatch(&desk->own, batch);
      desk->handed = desk->own.current;
      StartInterval(&desk->own, 0);
      desk->answered.store(number, std::memory_order_release);
      if (order == ReaderOrder::CloseLast) {
        if (!before) {
          takenAfterTheEnd = batch.count;
          for (std::uint32_t i = 0; i < batch.count; ++i) {
            bytesTakenAfterTheEnd += batch.blocks[i].bytesRead;
          }
        }
        break;
      }
      if (!before) RecordBatch(&desk->own, batch);
      continue;
    }
    // A stop spanned this batch and the reads in flight: none is counted,
    // and reading waits for the loop's next interval.
    reader->VoidReadsInFlight();
    StartInterval(&desk->own, 0);
    desk->answered.store(number, std::memory_order_release);
    // The order that ends the wait is looked at with the next batch.
    AwaitOrder(*board, seen);
  }
  desk->end.readsInFlight = reader->ReadsInFlight() + takenAfterTheEnd;
  desk->end.bytesInFlight = reader->UncountedBytes(reader->VoidedBytes()) + bytesTakenAfterTheEnd;
  if (failed) Fail(board, desk, reader->Failure());
  // By the run's deadline where the loop ended it; a reader that failed
  // waits as one reader would.
  const std::int32_t endBy = failed ? platform::clock() + static_cast<std::int32_t>(kEndWaitMilliseconds)
                                    : board->endBy.load(std::memory_order_relaxed);
  desk->end.readsLeft = reader->Finish(static_cast<std::uint32_t>(
      std::max(0, platform::MillisecondsBetween(platform::clock(), endBy))));
  if (!failed) desk->state.store(static_cast<int>(DeskState::Ended), std::memory_order_release);
}

}  // namespace reader_thread

// Starts one thread per reader, each reading for its own desk, and waits
// until each has started its reader (allocated its memory, opened its
// queue) or one has failed. True when all started; they then wait for the
// loop's first order. The region read, `deviceBytes` from `regionStart`
// on, sizes each record's parts; reader k runs on `processors[k]` where the
// list is not empty.
template <typename Reader>
bool StartReaders(std::vector<std::unique_ptr<Reader>>* readers, std::int64_t deviceBytes,
                  std::int64_t regionStart, const std::vector<int>& processors,
                  ReaderTeam* team) {
  for (std::size_t i = 0; i < readers->size(); ++i) {
    auto desk = std::make_unique<ReaderDesk>();
    desk->index = static_cast<std::uint32_t>(i);
    if (i < processors.size()) desk->processor = processors[i];
    desk->own.deviceBytes = deviceBytes;
    desk->own.regionStart = regionStart;
    team->desks.push_back(std::move(desk));
  }
  for (std::size_t i = 0; i < readers->size(); ++i) {
    team->threads.emplace_back(reader_thread::ReadAndCount<Reader>, (*readers)[i].get(),
                               team->desks[i].get(), &team->board);
  }
  for (;;) {
    bool all = true;
    for (const auto& desk : team->desks) {
      const DeskState state = StateOf(*desk);
      if (state == DeskState::Failed) return false;
      all = all && state == DeskState::Started;
    }
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
