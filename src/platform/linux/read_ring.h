// The io_uring ring a read queue runs on (uring_queue.cpp), set up apart so
// that tests can reach the ring itself (submit to it what the queue never
// would, and see it refused), and so that both queues over it share its
// waits and its cancellation. A read's requests carry its slot's number.
#pragma once

#include <liburing.h>
#include <sys/uio.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "platform/system.h"

namespace platform {

// Sets up `ring` for reads of `fd` into `slots` (registered as fixed buffers
// only if `registerBuffers`), with at least `entries` submission entries.
// Registers what it can (the ring's descriptor, `fd` as fixed file 0, the
// slots), restricts the ring to reads and their cancellation where the
// kernel has restrictions, then enables it. 0, or a negative errno with
// nothing left open. `setup` says what was done (all but deviceRequestBytes).
int SetUpReadRing(unsigned entries, int fd, const iovec* slots, unsigned slotCount,
                  bool registerBuffers, io_uring* ring, ReadQueueSetup* setup);

// The user data of the cancellation request, which no read carries.
constexpr std::uint64_t kCancelRequest = std::numeric_limits<std::uint64_t>::max();

// Waits until `minimum` completions are in the completion ring, handing the
// kernel any request not yet submitted in the same system call. With a
// ring whose completions wait for the task (DEFER_TASKRUN), only such a
// call brings them in: a call is made even when no wait is needed (unless
// nothing is in flight or queued). With a bound (`timeout` at or above 0, in
// nanoseconds) it waits once, the bound in the same system call: it may
// return with fewer, when the time ran out or a signal came. Where the
// kernel cannot bound a wait in the same call (before 5.11), it waits
// unbounded: the ring, restricted to reads, takes no timeout request.
// 0, or a negative errno.
int WaitForRingCompletions(io_uring* ring, bool readsInFlight, std::uint32_t minimum,
                           std::int64_t timeout);

// Cancels every read in flight and takes what ends until none is left or,
// for a `deadline` at or above 0, the fine clock passes it. `piecesLeft`,
// by slot, the requests still out. How many slots still have some.
std::uint32_t CancelAndDrainRing(io_uring* ring, std::vector<std::uint32_t>* piecesLeft,
                                 std::int64_t deadline);

}  // namespace platform
