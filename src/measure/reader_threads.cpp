#include "measure/reader_threads.h"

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
