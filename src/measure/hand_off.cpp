/*
 * Holds the loop's side of the hand-off. Orders go out through the board, published by their
 * number. A reader waiting on the device is dealt with through its desk's phase: one exchange from
 * Waiting gives the loop the record, briefly to close an interval or for good to abandon the
 * reader.
 */
#include "measure/hand_off.h"

#include "read/read_plan.h"

DeskState StateOf(const ReaderDesk& desk) {
  return static_cast<DeskState>(desk.state.load(std::memory_order_acquire));
}

std::uint64_t PostOrder(ReaderBoard* board, ReaderOrder order, std::int64_t now,
                        std::int64_t closeAt) {
  // A stop after the last interval keeps that interval's deadline.
  const bool ending = order == ReaderOrder::CloseLast ||
                      (order == ReaderOrder::Stop &&
                       board->order.load(std::memory_order_relaxed) !=
                           static_cast<int>(ReaderOrder::CloseLast));
  board->order.store(static_cast<int>(order), std::memory_order_relaxed);
  board->closeAt.store(closeAt, std::memory_order_relaxed);
  if (ending) {
    board->endBy.store(now + kEndWaitMilliseconds, std::memory_order_relaxed);
  }
  // A load and a store, not one atomic step, so only one thread may post. The release makes the
  // fields above visible to a reader that loads this number with acquire.
  const std::uint64_t number = board->number.load(std::memory_order_relaxed) + 1;
  board->number.store(number, std::memory_order_release);
  return number;
}

bool CloseIntervalFor(ReaderDesk* desk, std::uint64_t number, bool last) {
  int phase = static_cast<int>(DeskPhase::Waiting);
  if (!desk->phase.compare_exchange_strong(phase, static_cast<int>(DeskPhase::Claimed),
                                           std::memory_order_acq_rel)) {
    return false;
  }
  desk->handed = desk->own.current;
  StartInterval(&desk->own, 0);
  desk->endedByLoop = last;
  // Relaxed is enough: the reader looks at it after taking the phase back, which the release below
  // orders.
  desk->answered.store(number, std::memory_order_relaxed);
  desk->phase.store(static_cast<int>(DeskPhase::Waiting), std::memory_order_release);
  return true;
}

bool AbandonReader(ReaderDesk* desk) {
  int phase = static_cast<int>(DeskPhase::Waiting);
  if (!desk->phase.compare_exchange_strong(phase, static_cast<int>(DeskPhase::Abandoned),
                                           std::memory_order_acq_rel)) {
    return false;
  }
  // An abandoned thread leaves without writing `end`, so the loop enters the most it can leave: 8
  // slots of 4096 bytes make 32768.
  desk->end.readsInFlight = desk->slots;
  desk->end.bytesInFlight = std::uint64_t{desk->slots} * desk->slotBytes;
  desk->end.readsLeft = desk->slots;
  return true;
}
