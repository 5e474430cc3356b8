// The io_uring ring a read queue runs on (read_queue.cpp), set up apart so
// that tests can reach the ring itself: submit to it what the queue never
// would, and see it refused.
#pragma once

#include <liburing.h>
#include <sys/uio.h>

#include "platform/platform.h"

namespace platform {

// Sets up `ring` for reads of `fd` into `slots` (registered as fixed buffers
// only if `registerBuffers`), with at least `entries` submission entries.
// Registers what it can (the ring's descriptor, `fd` as fixed file 0, the
// slots), restricts the ring to reads and their cancellation where the
// kernel has restrictions, then enables it. 0, or a negative errno with
// nothing left open. `setup` says what was done (all but deviceRequestBytes).
int SetUpReadRing(unsigned entries, int fd, const iovec* slots, unsigned slotCount,
                  bool registerBuffers, io_uring* ring, ReadQueueSetup* setup);

}  // namespace platform
