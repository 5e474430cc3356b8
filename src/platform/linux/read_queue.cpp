// Queued reads through io_uring (liburing): one ring per queue, restricted
// to reads where the kernel can, the device's descriptor and the slots
// registered once, submissions and completions taken in batches.
#include <liburing.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/linux/operations.h"
#include "platform/linux/read_ring.h"
#include "platform/linux/system_calls.h"
#include "platform/linux/volume_description.h"

namespace platform {
namespace {

constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;

struct UringQueue final : SlotQueue {
  io_uring ring{};
  int fd = -1;  // as the reads name the device: 0 when registered
  unsigned char* buffer = nullptr;
  std::uint32_t blockBytes = 0;
  // Each read goes to the device as `pieces` requests of `pieceBytes` (the
  // last one shorter); by slot, the pieces still out and what they gave.
  std::uint32_t pieceBytes = 0;
  std::uint32_t pieces = 1;
  std::vector<std::uint32_t> piecesLeft;
  std::vector<CompletedRead> gathered;
  // Pieces taken of reads that still have pieces out.
  std::uint32_t piecesOfUnfinished = 0;
  ReadQueueSetup setup;
};

// The most submission entries a ring is asked for: a split read beyond it
// goes whole.
constexpr std::uint32_t kMostEntries = 16384;

UringQueue* ToQueue(SlotQueue* queue) { return static_cast<UringQueue*>(queue); }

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

// Takes the pieces that have ended, up to the one that would end a read
// beyond `capacity`; stores each read whose pieces have all ended. How many
// reads it stored.
std::uint32_t GatherCompletions(UringQueue* queue, CompletedRead* completed,
                                std::uint32_t capacity) {
  std::uint32_t taken = 0;
  unsigned seen = 0;
  unsigned head;
  io_uring_cqe* cqe;
  if (queue->pieces == 1) {
    // Each completion ends a read: nothing to gather.
    io_uring_for_each_cqe(&queue->ring, head, cqe) {
      if (taken == capacity) break;
      const auto slot = static_cast<std::uint32_t>(io_uring_cqe_get_data64(cqe));
      const int result = cqe->res;
      queue->piecesLeft[slot] = 0;
      completed[taken++] = result < 0 ? CompletedRead{slot, 0, static_cast<DWORD>(-result)}
                                      : CompletedRead{slot, static_cast<DWORD>(result), 0};
    }
    io_uring_cq_advance(&queue->ring, taken);
    return taken;
  }
  io_uring_for_each_cqe(&queue->ring, head, cqe) {
    const auto slot = static_cast<std::uint32_t>(io_uring_cqe_get_data64(cqe));
    const bool lastPiece = queue->piecesLeft[slot] == 1;
    if (lastPiece && taken == capacity) break;
    CompletedRead& read = queue->gathered[slot];
    const int result = cqe->res;
    if (result < 0 && read.error == 0) read.error = static_cast<DWORD>(-result);
    if (result > 0) read.bytesRead += static_cast<DWORD>(result);
    ++seen;
    --queue->piecesLeft[slot];
    queue->piecesOfUnfinished += 1;
    if (lastPiece) {
      queue->piecesOfUnfinished -= queue->pieces;
      completed[taken++] =
          CompletedRead{slot, read.error == 0 ? read.bytesRead : 0, read.error};
    }
  }
  // Handed back to the kernel at once, not entry by entry.
  io_uring_cq_advance(&queue->ring, seen);
  return taken;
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
    result = systemCalls.io_uring_queue_init(entries, ring, taskRun.flags | IORING_SETUP_R_DISABLED);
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

BOOL LinuxOperations::OpenReadQueue(HANDLE handle, std::uint32_t depth, void* buffer,
                                    std::uint32_t blockBytes, SlotQueue** queue) {
  OpenDevice* device = ToDevice(handle);
  if (device == nullptr) return Fail(EBADF);
  auto* opened = new UringQueue;
  opened->buffer = static_cast<unsigned char*>(buffer);
  opened->blockBytes = blockBytes;
  std::vector<iovec> slots(depth);
  for (std::uint32_t slot = 0; slot < depth; ++slot) {
    slots[slot].iov_base = opened->buffer + std::size_t{slot} * blockBytes;
    slots[slot].iov_len = blockBytes;
  }
  // A block larger than the device takes as one request goes as several
  // reads that each fit: the block layer splits a larger one itself, and its
  // bandwidth limit then charges the read twice (measured on a loop device
  // at 50 MiB/s: 25 MiB/s for 4 MiB blocks at depth 2, from registered
  // buffers or from huge pages; 50 when split here).
  // On huge pages a block is one run of memory, which the device takes in
  // segments of its own segment size.
  const std::uint64_t requestBytes = ReadDeviceRequestBytes(
      device->fd, LiesOnHugePages(buffer, std::size_t{depth} * blockBytes));
  opened->pieceBytes = blockBytes;
  if (requestBytes >= 4096 && blockBytes > requestBytes) {
    const auto piece = static_cast<std::uint32_t>(requestBytes / 4096 * 4096);
    const std::uint32_t pieces = (blockBytes + piece - 1) / piece;
    if (std::uint64_t{pieces} * depth <= kMostEntries) {
      opened->pieceBytes = piece;
      opened->pieces = pieces;
    }
  }
  opened->piecesLeft.assign(depth, 0);
  opened->gathered.assign(depth, CompletedRead{0, 0, 0});
  // A submission ring of at least `depth` reads' entries, and a completion
  // ring of twice that, can never overflow with at most `depth` in flight.
  const int result = SetUpReadRing(depth * opened->pieces, device->fd, slots.data(), depth, true,
                                   &opened->ring, &opened->setup);
  if (result < 0) {
    delete opened;
    return Fail(-result);
  }
  opened->setup.deviceRequestBytes = requestBytes;
  opened->setup.pieceBytes = opened->pieces > 1 ? opened->pieceBytes : 0;
  opened->fd = opened->setup.fileRegistered ? 0 : device->fd;
  *queue = opened;
  return TRUE;
}

BOOL LinuxOperations::SubmitReads(SlotQueue* handle, const QueuedRead* reads,
                                  std::uint32_t count, Submission when) {
  UringQueue* queue = ToQueue(handle);
  // Left over from a submission that failed half way: the queue is only
  // fit to be closed.
  if (io_uring_sq_space_left(&queue->ring) < count * queue->pieces) return Fail(EBUSY);
  for (std::uint32_t i = 0; i < count; ++i) {
    const QueuedRead& read = reads[i];
    unsigned char* slot = queue->buffer + std::size_t{read.slot} * queue->blockBytes;
    queue->piecesLeft[read.slot] = queue->pieces;
    if (queue->pieces == 1 && queue->setup.buffersRegistered && queue->setup.fileRegistered) {
      // The usual case, without the general one's tests per read.
      io_uring_sqe* sqe = io_uring_get_sqe(&queue->ring);
      io_uring_prep_read_fixed(sqe, 0, slot, queue->blockBytes,
                               static_cast<std::uint64_t>(read.offset), static_cast<int>(read.slot));
      sqe->flags |= IOSQE_FIXED_FILE;
      io_uring_sqe_set_data64(sqe, read.slot);
      continue;
    }
    queue->gathered[read.slot] = CompletedRead{read.slot, 0, 0};
    for (std::uint32_t piece = 0; piece < queue->pieces; ++piece) {
      const std::uint32_t start = piece * queue->pieceBytes;
      const std::uint32_t length = std::min(queue->pieceBytes, queue->blockBytes - start);
      io_uring_sqe* sqe = io_uring_get_sqe(&queue->ring);
      const auto offset = static_cast<std::uint64_t>(read.offset) + start;
      if (queue->setup.buffersRegistered) {
        io_uring_prep_read_fixed(sqe, queue->fd, slot + start, length, offset,
                                 static_cast<int>(read.slot));
      } else {
        io_uring_prep_read(sqe, queue->fd, slot + start, length, offset);
      }
      if (queue->setup.fileRegistered) sqe->flags |= IOSQE_FIXED_FILE;
      io_uring_sqe_set_data64(sqe, read.slot);
    }
  }
  if (when == Submission::kWithNextWait) return TRUE;
  // A request the kernel refuses is consumed all the same, with its error
  // in its completion, and stops the submission there: submit the rest.
  std::uint32_t submitted = 0;
  while (submitted < count * queue->pieces) {
    const int result = io_uring_submit(&queue->ring);
    if (result == -EINTR) continue;
    if (result <= 0) return Fail(result == 0 ? EIO : -result);
    submitted += static_cast<std::uint32_t>(result);
  }
  return TRUE;
}

int LinuxOperations::TakeCompletedReads(SlotQueue* handle, CompletedRead* completed,
                                        std::uint32_t capacity, std::uint32_t minimum,
                                        std::uint32_t waitMilliseconds) {
  UringQueue* queue = ToQueue(handle);
  const bool bounded = waitMilliseconds != kWaitWithoutBound;
  const std::int64_t timeout =
      bounded ? std::int64_t{waitMilliseconds} * kNanosecondsPerMillisecond : -1;
  // Whole reads are waited for until `minimum` are in: each wait asks for
  // the fewest pieces that can end the reads missing (all their pieces, less
  // those already taken of unfinished reads). A bounded wait is one wait.
  std::uint32_t taken = 0;
  do {
    std::uint32_t wanted = 0;
    if (taken < minimum) {
      const std::uint32_t pieces = (minimum - taken) * queue->pieces;
      wanted = pieces > queue->piecesOfUnfinished ? pieces - queue->piecesOfUnfinished : 1;
    }
    if (const int result =
            WaitForRingCompletions(&queue->ring, queue->inFlightCount > 0, wanted, timeout);
        result < 0) {
      Fail(-result);
      return -1;
    }
    taken += GatherCompletions(queue, completed + taken, capacity - taken);
  } while (taken < minimum && !bounded);
  return static_cast<int>(taken);
}

std::uint32_t LinuxOperations::CancelReadQueue(SlotQueue* handle,
                                               std::uint32_t waitMilliseconds) {
  return CancelAndDrainRing(&ToQueue(handle)->ring, &ToQueue(handle)->piecesLeft,
                            MonotonicNanoseconds() +
                                             waitMilliseconds * kNanosecondsPerMillisecond);
}

BOOL LinuxOperations::DescribeReadQueue(SlotQueue* handle, ReadQueueSetup* setup) {
  *setup = ToQueue(handle)->setup;
  return TRUE;
}

void LinuxOperations::FailWithInvalidArgument() { Fail(EINVAL); }

void LinuxOperations::CloseReadQueue(SlotQueue* handle) {
  UringQueue* queue = ToQueue(handle);
  if (queue == nullptr) return;
  // Until none is in flight, so that nothing lands in the buffer after it
  // is freed.
  CancelAndDrainRing(&queue->ring, &queue->piecesLeft, -1);
  // Unregistered before the ring goes, so that the slots' pages are no
  // longer pinned once this returns (the ring's own teardown runs later).
  if (queue->setup.buffersRegistered) io_uring_unregister_buffers(&queue->ring);
  if (queue->setup.fileRegistered) io_uring_unregister_files(&queue->ring);
  io_uring_queue_exit(&queue->ring);
  delete queue;
}

}  // namespace platform
