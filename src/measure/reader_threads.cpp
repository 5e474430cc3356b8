#include "measure/reader_threads.h"

DeskState StateOf(const ReaderDesk& desk) {
  return static_cast<DeskState>(desk.state.load(std::memory_order_acquire));
}

std::uint64_t PostOrder(ReaderBoard* board, ReaderOrder order, std::int32_t closeAt) {
  // A stop after the last interval keeps that interval's deadline.
  const bool ending = order == ReaderOrder::CloseLast ||
                      (order == ReaderOrder::Stop &&
                       board->order.load(std::memory_order_relaxed) !=
                           static_cast<int>(ReaderOrder::CloseLast));
  board->order.store(static_cast<int>(order), std::memory_order_relaxed);
  board->closeAt.store(closeAt, std::memory_order_relaxed);
  if (ending) {
    board->endBy.store(platform::clock() + static_cast<std::int32_t>(kEndWaitMilliseconds),
                       std::memory_order_relaxed);
  }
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
  desk->answered.store(number, std::memory_order_relaxed);
  desk->phase.store(static_cast<int>(DeskPhase::Waiting), std::memory_order_release);
  return true;
}

void StopReaders(ReaderTeam* team) {
  if (team->threads.empty()) return;
  PostOrder(&team->board, ReaderOrder::Stop);
  // Looked at every millisecond rather than joined at once: the wait is the
  // loop's, which the stand-in platform's clock follows.
  for (const auto& desk : team->desks) {
    while (StateOf(*desk) != DeskState::Ended && StateOf(*desk) != DeskState::Failed) {
      platform::WaitMilliseconds(1);
    }
  }
  for (std::thread& thread : team->threads) thread.join();
  team->threads.clear();
}

ReaderTeam::~ReaderTeam() {
  StopReaders(this);
  for (const auto& desk : desks) platform::CloseThreadClock(desk->clock);
}
