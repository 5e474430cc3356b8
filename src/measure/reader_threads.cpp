/*
 * The loop's side of the exchange with the reader threads: it posts orders on the shared board,
 * looks at each desk's state, and ends the team by a Stop, a wait and a join.
 */
#include "measure/reader_threads.h"

DeskState StateOf(const ReaderDesk& desk) {
  return static_cast<DeskState>(desk.state.load(std::memory_order_acquire));
}

std::uint64_t PostOrder(ReaderBoard* board, ReaderOrder order, std::int32_t closeAt) {
  board->order.store(static_cast<int>(order), std::memory_order_relaxed);
  board->closeAt.store(closeAt, std::memory_order_relaxed);
  const std::uint64_t number = board->number.load(std::memory_order_relaxed) + 1;
  // Pairs with the readers' acquire load: a thread that sees the new number also sees the order
  // and closeAt stored before it.
  board->number.store(number, std::memory_order_release);
  return number;
}

void StopReaders(ReaderTeam* team) {
  // A second call does nothing, so the destructor may follow an explicit stop.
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
