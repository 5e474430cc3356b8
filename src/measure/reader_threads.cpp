#include "measure/reader_threads.h"

namespace {

bool Abandoned(const ReaderDesk& desk) {
  return desk.phase.load(std::memory_order_acquire) == static_cast<int>(DeskPhase::Abandoned);
}

}  // namespace

bool StopReaders(ReaderTeam* team) {
  if (team->threads.empty()) return false;
  PostOrder(&team->board, ReaderOrder::Stop, LoopMilliseconds(team->system));
  // A reader ends its reads by the board's deadline; one still waiting on
  // the device then is in a read that nothing ends (one that is ending its
  // queue is not waiting, and is waited for).
  const std::int64_t giveUpAt = team->board.endBy.load(std::memory_order_relaxed);
  bool abandoned = false;
  // Looked at every millisecond rather than joined at once: the wait is the
  // loop's, which the stand-in platform's clock follows.
  // A reader is given up only after a wait of the loop's past the
  // deadline: one whose thread was just slow to take the end in, or whose
  // read comes back at the deadline, ends its reads itself.
  for (const auto& desk : team->desks) {
    bool pastTheDeadline = false;
    while (StateOf(*desk) != DeskState::Ended && StateOf(*desk) != DeskState::Failed) {
      if (LoopMilliseconds(team->system) >= giveUpAt) {
        if (pastTheDeadline && AbandonReader(desk.get())) {
          abandoned = true;
          break;
        }
        pastTheDeadline = true;
      }
      team->system.WaitMilliseconds(1);
    }
  }
  for (std::size_t k = 0; k < team->threads.size(); ++k) {
    if (Abandoned(*team->desks[k])) {
      team->threads[k].detach();
    } else {
      team->threads[k].join();
    }
  }
  team->threads.clear();
  return abandoned;
}

ReaderTeam::~ReaderTeam() {
  StopReaders(this);
  for (auto& desk : desks) {
    system.CloseThreadClock(desk->clock);
    // Its thread may still be in its read, and looks at its desk after it.
    if (Abandoned(*desk)) platform::KeepUntilTheProcessEnds(desk.release());
  }
}
