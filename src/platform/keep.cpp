// What reads left in flight at the process's end still use, kept reachable.
#include <mutex>
#include <vector>

#include "platform/system.h"

namespace platform {

void AbandonReadQueue(ReadQueue* queue, void* keep) {
  KeepUntilTheProcessEnds(queue);
  KeepUntilTheProcessEnds(keep);
}

void KeepUntilTheProcessEnds(void* keep) {
  // Reachable from here until the process ends, so that no leak check takes
  // them for lost: never destroyed, as a static's destructor would run
  // before such a check. Reader threads abandon their queues side by side.
  static auto* guard = new std::mutex;
  static auto* kept = new std::vector<void*>;
  const std::lock_guard<std::mutex> hold(*guard);
  kept->push_back(keep);
}

}  // namespace platform
