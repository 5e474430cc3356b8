// The io_uring ring a read queue runs on: its set-up (restricted to reads
// where the kernel can, the device's descriptor and the slots registered
// once), its waits and its cancellation.
#include <liburing.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/linux/read_ring.h"
#include "platform/linux/system.h"
#include "platform/linux/system_calls.h"

namespace platform {
namespace {

// Transient refusals of the wait; anything else means the ring cannot wait.
bool WaitRetries(int result) { return result == -EINTR || result == -EAGAIN || result == -EBUSY; }

// How completions reach the one thread that submits and reaps, best first:
// they wait for it to ask instead of interrupting it (6.1 on), they run at
// its next system call (5.19 on), or they interrupt it. A kernel that does
// not know a flag refuses it with EINVAL.
struct TaskRun {
  unsigned flags;
  const char* name;
};
constexpr TaskRun kTaskRuns[] = {
    {IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_COOP_TASKRUN,
     "deferred"},
    {IORING_SETUP_COOP_TASKRUN, "cooperative"},
    {0, "plain"},
};

// Only reads of the registered descriptor or not, and the cancellation that
// ends them; of the register operations, only undoing the registrations
// when the queue closes.
int RestrictToReads(io_uring* ring) {
  io_uring_restriction allowed[7] = {};
  allowed[0].opcode = IORING_RESTRICTION_SQE_OP;
  allowed[0].sqe_op = IORING_OP_READ;
  allowed[1].opcode = IORING_RESTRICTION_SQE_OP;
  allowed[1].sqe_op = IORING_OP_READ_FIXED;
  allowed[2].opcode = IORING_RESTRICTION_SQE_OP;
  allowed[2].sqe_op = IORING_OP_ASYNC_CANCEL;
  allowed[3].opcode = IORING_RESTRICTION_SQE_FLAGS_ALLOWED;
  allowed[3].sqe_flags = IOSQE_FIXED_FILE;
  allowed[4].opcode = IORING_RESTRICTION_REGISTER_OP;
  allowed[4].register_op = IORING_UNREGISTER_BUFFERS;
  allowed[5].opcode = IORING_RESTRICTION_REGISTER_OP;
  allowed[5].register_op = IORING_UNREGISTER_FILES;
  allowed[6].opcode = IORING_RESTRICTION_REGISTER_OP;
  allowed[6].register_op = IORING_UNREGISTER_RING_FDS;
  return systemCalls.io_uring_register_restrictions(ring, allowed, 7);
}

// Declared by liburing 2.3 but not exported by it: the system call itself.
int EnableRing(io_uring* ring) {
  const long result =
      ::syscall(__NR_io_uring_register, ring->ring_fd, IORING_REGISTER_ENABLE_RINGS, nullptr, 0);
  return result < 0 ? -errno : 0;
}

}  // namespace

int WaitForRingCompletions(io_uring* ring, bool readsInFlight, std::uint32_t minimum,
                           std::int64_t timeout) {
  if (minimum == 0) {
    if (!readsInFlight && io_uring_sq_ready(ring) == 0) return 0;
    int result;
    do {
      result = io_uring_submit_and_get_events(ring);
    } while (result < 0 && WaitRetries(result));
    return result < 0 ? result : 0;
  }
  bool unsubmitted = io_uring_sq_ready(ring) > 0;
  if (timeout >= 0 && (ring->features & IORING_FEAT_EXT_ARG) != 0) {
    // No clock is read: the kernel keeps the bound.
    __kernel_timespec bound{};
    bound.tv_sec = timeout / 1000000000;
    bound.tv_nsec = timeout % 1000000000;
    while (unsubmitted || io_uring_cq_ready(ring) < minimum) {
      io_uring_cqe* first = nullptr;
      const int result =
          io_uring_submit_and_wait_timeout(ring, &first, minimum, &bound, nullptr);
      if (result < 0 && result != -ETIME && !WaitRetries(result)) return result;
      unsubmitted = io_uring_sq_ready(ring) > 0;
      // What has ended by the bound is taken; the rest waits for the next
      // call. Only a batch the kernel did not take yet is handed again, at
      // once.
      if (!unsubmitted) return 0;
      bound = __kernel_timespec{};
    }
    return 0;
  }
  while (unsubmitted || io_uring_cq_ready(ring) < minimum) {
    const int result = io_uring_submit_and_wait(ring, minimum);
    if (result < 0 && !WaitRetries(result)) return result;
    unsubmitted = io_uring_sq_ready(ring) > 0;
  }
  return 0;
}

std::uint32_t CancelAndDrainRing(io_uring* ring, std::vector<std::uint32_t>* piecesLeft,
                                std::int64_t deadline) {
  std::uint32_t left = 0;  // pieces
  for (const std::uint32_t pieces : *piecesLeft) left += pieces;
  if (left == 0) return 0;
  // A batch still waiting to be submitted goes first: the cancellation
  // needs an entry, and must come after the reads it cancels.
  if (io_uring_sq_space_left(ring) == 0) io_uring_submit(ring);
  // One request cancels every read of the ring (kernel 5.19 on). A read the
  // device has begun cannot be cancelled and ends by itself; an older
  // kernel refuses the request, and then every read ends by itself.
  bool cancelPending = false;
  if (io_uring_sqe* sqe = io_uring_get_sqe(ring)) {
    io_uring_prep_cancel64(sqe, 0, IORING_ASYNC_CANCEL_ANY);
    io_uring_sqe_set_data64(sqe, kCancelRequest);
    cancelPending = true;
  }
  while (left > 0 || cancelPending) {
    int result;
    if (deadline < 0) {
      result = io_uring_submit_and_wait(ring, 1);
    } else {
      const std::int64_t remaining = deadline - MonotonicNanoseconds();
      if (remaining <= 0 && io_uring_cq_ready(ring) == 0) break;
      __kernel_timespec timeout{};
      timeout.tv_sec = std::max<std::int64_t>(remaining, 0) / 1000000000;
      timeout.tv_nsec = std::max<std::int64_t>(remaining, 0) % 1000000000;
      io_uring_cqe* first = nullptr;
      result = io_uring_submit_and_wait_timeout(ring, &first, 1, &timeout, nullptr);
      if (result == -ETIME) result = 0;
    }
    if (result < 0 && !WaitRetries(result)) break;
    io_uring_cqe* batch[64];
    const unsigned found = io_uring_peek_batch_cqe(ring, batch, 64);
    for (unsigned i = 0; i < found; ++i) {
      const std::uint64_t data = io_uring_cqe_get_data64(batch[i]);
      if (data == kCancelRequest) {
        cancelPending = false;
      } else {
        --(*piecesLeft)[data];
        --left;
      }
    }
    io_uring_cq_advance(ring, found);
  }
  // Reads, not pieces.
  return static_cast<std::uint32_t>(std::count_if(piecesLeft->begin(),
                                                  piecesLeft->end(),
                                                  [](std::uint32_t pieces) { return pieces > 0; }));
}

int SetUpReadRing(unsigned entries, int fd, const iovec* slots, unsigned slotCount,
                  bool registerBuffers, io_uring* ring, ReadQueueSetup* setup) {
  ReadQueueSetup made;
  made.engine = "io_uring";
  // Created disabled, so that restrictions can be registered before any
  // request; a kernel before 5.10 knows no such flag, and gets the plain
  // ring it always had.
  int result = -EINVAL;
  for (const TaskRun& taskRun : kTaskRuns) {
    result =
        systemCalls.io_uring_queue_init(entries, ring, taskRun.flags | IORING_SETUP_R_DISABLED);
    made.taskRun = taskRun.name;
    if (result != -EINVAL) break;
  }
  const bool disabled = result == 0;
  if (result == -EINVAL) result = systemCalls.io_uring_queue_init(entries, ring, 0);
  if (result < 0) return result;
  // Registration spares the kernel looking descriptors up and pinning the
  // slots' pages on every read. Where it is refused (the memlock limit of a
  // user without CAP_IPC_LOCK, an old kernel) plain reads into the same
  // slots read the same bytes, only at a little more cost per read.
  made.ringRegistered = io_uring_register_ring_fd(ring) == 1;
  made.fileRegistered = io_uring_register_files(ring, &fd, 1) == 0;
  made.buffersRegistered =
      registerBuffers && io_uring_register_buffers(ring, slots, slotCount) == 0;
  if (disabled) {
    // Refused (a kernel without restrictions), the ring is enabled as it is.
    made.readsOnly = RestrictToReads(ring) == 0;
    result = EnableRing(ring);
    if (result < 0) {
      io_uring_queue_exit(ring);
      return result;
    }
  }
  *setup = made;
  return 0;
}

}  // namespace platform
