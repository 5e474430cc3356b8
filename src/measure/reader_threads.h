// Readers in threads of their own. Each thread reads and counts its reads
// in a record of its own, and hands the loop an interval's counts when the
// loop closes one, as hand_off.h has it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "measure/hand_off.h"
#include "measure/record_batch.h"
#include "platform/system.h"
#include "read/read_plan.h"
#include "record/run_record.h"
#include "volume/read_channel.h"
#include "volume/step_failure.h"

// The threads and their desks.
struct ReaderTeam {
  explicit ReaderTeam(platform::System& readersSystem) : system(readersSystem) {}

  platform::System& system;
  ReaderBoard board;
  std::vector<std::unique_ptr<ReaderDesk>> desks;
  std::vector<std::thread> threads;

  ReaderTeam(const ReaderTeam&) = delete;
  ReaderTeam& operator=(const ReaderTeam&) = delete;
  // Stops and joins the threads still running: every way out of a run ends
  // its readers.
  ~ReaderTeam();
};

// Stops every reader and waits for their threads to end: each cancels its
// reads in flight by the end's deadline. A reader still waiting on the
// device by then (in a synchronous read, which nothing cancels) is
// abandoned (AbandonReader): its thread goes on alone
// until its read returns, and its desk is kept to the process's end. True
// when some reader was: its reader and reading handle must be kept too
// (KeepAbandonedReaders).
bool StopReaders(ReaderTeam* team);

// Keeps the readers, and the handles they read, of the readers the team
// abandoned, until the process ends.
template <typename Reader>
void KeepAbandonedReaders(const ReaderTeam& team, std::vector<std::unique_ptr<Reader>>* readers,
                          const std::vector<DeviceHandle>& handles) {
  for (std::size_t k = 0; k < team.desks.size() && k < readers->size(); ++k) {
    if (team.desks[k]->phase.load(std::memory_order_acquire) !=
        static_cast<int>(DeskPhase::Abandoned)) {
      continue;
    }
    platform::KeepUntilTheProcessEnds((*readers)[k].release());
    if (k < handles.size()) platform::KeepUntilTheProcessEnds(new DeviceHandle(handles[k]));
  }
}

namespace reader_thread {

using namespace hand_off;

// The thread's body: starts the reader, waits for the first order, then
// reads and counts until a Stop or a failure, and ends its reads.
template <typename Reader>
void ReadAndCount(platform::System* system, Reader* reader, ReaderDesk* desk, ReaderBoard* board) {
  if (system->OpenThreadClock(&desk->clock) != 0) desk->clock = nullptr;
  // Before the reader's memory and queue are set up, so that they are the
  // processor's own from the start.
  if (desk->processor >= 0) {
    if (const platform::ErrorCode error = system->PinThreadToProcessor(desk->processor)) {
      Fail(board, desk, DescribeFailure("PinThreadToProcessor() failed", error));
      return;
    }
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
  AwaitOrder(*system, *board, seen);
  bool failed = false;
  std::uint64_t voided = 0;
  // Reads of a batch taken after the run's last interval closed: in flight
  // at its end.
  std::uint32_t takenAfterTheEnd = 0;
  std::uint64_t bytesTakenAfterTheEnd = 0;
  const auto takeAfterTheEnd = [&](const ReadBatch& batch) {
    takenAfterTheEnd = batch.count;
    for (std::uint32_t i = 0; i < batch.count; ++i) {
      bytesTakenAfterTheEnd += batch.reads[i]->bytesRead;
    }
  };
  while (OrderOf(*board) != ReaderOrder::Stop) {
    ReadBatch batch;
    desk->phase.store(static_cast<int>(DeskPhase::Waiting), std::memory_order_release);
    const bool taken = reader->TakeBatch(&batch);
    // Abandoned at the end, a read that outlived its bound: nothing of the
    // run may be touched any more.
    if (!TakeBackRecord(desk)) return;
    if (const std::uint64_t answered = desk->answered.load(std::memory_order_relaxed);
        answered != seen) {
      // The loop took the intervals that closed while this reader waited,
      // and answered their orders: this batch counts after those closes.
      seen = answered;
      if (desk->endedByLoop) {
        if (taken) takeAfterTheEnd(batch);
        break;
      }
    }
    if (!taken) {
      failed = true;
      break;
    }
    const std::int64_t takenAt = LoopMilliseconds(*system);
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
      const bool before = takenAt < board->closeAt.load(std::memory_order_relaxed);
      if (before) RecordBatch(&desk->own, batch);
      desk->handed = desk->own.current;
      StartInterval(&desk->own, 0);
      desk->answered.store(number, std::memory_order_release);
      if (order == ReaderOrder::CloseLast) {
        if (!before) takeAfterTheEnd(batch);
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
    AwaitOrder(*system, *board, seen);
  }
  desk->end.readsInFlight = reader->ReadsInFlight() + takenAfterTheEnd;
  desk->end.bytesInFlight = reader->UncountedBytes(reader->VoidedBytes()) + bytesTakenAfterTheEnd;
  if (failed) Fail(board, desk, reader->Failure());
  // By the run's deadline where the loop ended it; a reader that failed
  // waits as one reader would.
  const std::int64_t now = LoopMilliseconds(*system);
  const std::int64_t endBy =
      failed ? now + kEndWaitMilliseconds : board->endBy.load(std::memory_order_relaxed);
  desk->end.readsLeft =
      reader->Finish(static_cast<std::uint32_t>(std::max<std::int64_t>(0, endBy - now)));
  if (!failed) desk->state.store(static_cast<int>(DeskState::Ended), std::memory_order_release);
}

}  // namespace reader_thread

// Starts one thread per reader, each reading for its own desk, and waits
// until each has started its reader (allocated its memory, opened its
// queue) or one has failed. True when all started; they then wait for the
// loop's first order. The plan's region sizes each record's parts; reader
// k runs on the point's `processors[k]` where the list is not empty.
template <typename Reader>
bool StartReaders(std::vector<std::unique_ptr<Reader>>* readers, const ReadPlan& plan,
                  ReaderTeam* team) {
  const Point& point = plan.point;
  for (std::size_t i = 0; i < readers->size(); ++i) {
    auto desk = std::make_unique<ReaderDesk>();
    desk->index = static_cast<std::uint32_t>(i);
    if (i < point.processors.size()) desk->processor = point.processors[i];
    desk->slots = point.depth;
    desk->slotBytes = point.blockBytes;
    desk->own.deviceBytes = point.region.bytes;
    desk->own.regionStart = point.region.start;
    team->desks.push_back(std::move(desk));
  }
  for (std::size_t i = 0; i < readers->size(); ++i) {
    team->threads.emplace_back(reader_thread::ReadAndCount<Reader>, &team->system,
                               (*readers)[i].get(), team->desks[i].get(), &team->board);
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
