// Queued reads through io_uring (liburing): one ring per queue, the device's
// descriptor and the slots registered once, submissions and completions
// taken in batches.
#include <liburing.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/linux/operations.h"
#include "platform/linux/system_calls.h"

namespace platform {
namespace {

// The user data of the cancellation request, which no read carries (a read
// carries its slot).
constexpr std::uint64_t kCancelRequest = std::numeric_limits<std::uint64_t>::max();

struct UringQueue final : ReadQueue {
  io_uring ring{};
  int fd = -1;              // as the reads name the device: 0 when registered
  bool fixedFile = false;
  bool fixedBuffers = false;
  unsigned char* buffer = nullptr;
  std::uint32_t depth = 0;
  std::uint32_t blockBytes = 0;
  std::vector<bool> inFlight;  // by slot: submitted and not yet taken
  std::uint32_t inFlightCount = 0;
};

UringQueue* ToQueue(ReadQueue* queue) { return static_cast<UringQueue*>(queue); }

// Transient refusals of the wait; anything else means the ring cannot wait.
bool WaitRetries(int result) { return result == -EINTR || result == -EAGAIN || result == -EBUSY; }

// Waits until `minimum` completions are in the completion ring, handing the
// kernel any request not yet submitted in the same system call. With a
// ring whose completions wait for the task (DEFER_TASKRUN), only such a
// call brings them in: a call is made even when no wait is needed.
int WaitForCompletions(UringQueue* queue, std::uint32_t minimum) {
  if (minimum == 0) {
    if (queue->inFlightCount == 0) return 0;
    int result;
    do {
      result = io_uring_submit_and_get_events(&queue->ring);
    } while (result < 0 && WaitRetries(result));
    return result < 0 ? result : 0;
  }
  bool unsubmitted = io_uring_sq_ready(&queue->ring) > 0;
  while (unsubmitted || io_uring_cq_ready(&queue->ring) < minimum) {
    const int result = io_uring_submit_and_wait(&queue->ring, minimum);
    if (result < 0 && !WaitRetries(result)) return result;
    unsubmitted = io_uring_sq_ready(&queue->ring) > 0;
  }
  return 0;
}

}  // namespace

BOOL LinuxOperations::OpenReadQueue(HANDLE handle, std::uint32_t depth, void* buffer,
                                    std::uint32_t blockBytes, ReadQueue** queue) {
  OpenDevice* device = ToDevice(handle);
  if (device == nullptr) return Fail(EBADF);
  if (depth == 0 || blockBytes == 0 || buffer == nullptr || queue == nullptr) return Fail(EINVAL);
  auto* opened = new UringQueue;
  opened->fd = device->fd;
  opened->buffer = static_cast<unsigned char*>(buffer);
  opened->depth = depth;
  opened->blockBytes = blockBytes;
  opened->inFlight.assign(depth, false);
  // A submission ring of at least `depth` entries, and a completion ring of
  // twice that, can never overflow with at most `depth` reads in flight.
  // One thread submits and reaps: completions can wait for it to ask
  // instead of interrupting it (kernel 6.1 on); older kernels refuse the
  // flags, and get a plain ring.
  int result = systemCalls.io_uring_queue_init(
      depth, &opened->ring,
      IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_COOP_TASKRUN);
  if (result == -EINVAL) {
    result = systemCalls.io_uring_queue_init(depth, &opened->ring, IORING_SETUP_COOP_TASKRUN);
  }
  if (result == -EINVAL) result = systemCalls.io_uring_queue_init(depth, &opened->ring, 0);
  if (result < 0) {
    delete opened;
    return Fail(-result);
  }
  // Registration spares the kernel looking the descriptor up and pinning
  // the slot's pages on every read. Where it is refused (the memlock limit
  // of a user without CAP_IPC_LOCK, an old kernel) plain reads into the same
  // slots read the same bytes, only at a little more cost per read: still
  // queued, still asynchronous.
  // The ring's own descriptor registered spares each wait looking it up
  // (kernel 5.18 on; without it, the ring works all the same).
  io_uring_register_ring_fd(&opened->ring);
  if (io_uring_register_files(&opened->ring, &device->fd, 1) == 0) {
    opened->fixedFile = true;
    opened->fd = 0;
  }
  std::vector<iovec> slots(depth);
  for (std::uint32_t slot = 0; slot < depth; ++slot) {
    slots[slot].iov_base = opened->buffer + std::size_t{slot} * blockBytes;
    slots[slot].iov_len = blockBytes;
  }
  opened->fixedBuffers = io_uring_register_buffers(&opened->ring, slots.data(), depth) == 0;
  *queue = opened;
  return TRUE;
}

BOOL LinuxOperations::SubmitReads(ReadQueue* handle, const QueuedRead* reads,
                                  std::uint32_t count, Submission when) {
  UringQueue* queue = ToQueue(handle);
  if (queue == nullptr || (reads == nullptr && count > 0)) return Fail(EINVAL);
  if (count > queue->depth - queue->inFlightCount) return Fail(EINVAL);
  for (std::uint32_t i = 0; i < count; ++i) {
    const QueuedRead& read = reads[i];
    bool taken = read.slot >= queue->depth || read.offset < 0 || queue->inFlight[read.slot];
    // The same slot twice in one batch.
    for (std::uint32_t j = 0; !taken && j < i; ++j) taken = reads[j].slot == read.slot;
    if (taken) return Fail(EINVAL);
  }
  // Left over from a submission that failed half way: the queue is only
  // fit to be closed.
  if (io_uring_sq_space_left(&queue->ring) < count) return Fail(EBUSY);
  for (std::uint32_t i = 0; i < count; ++i) {
    const QueuedRead& read = reads[i];
    io_uring_sqe* sqe = io_uring_get_sqe(&queue->ring);
    unsigned char* slot = queue->buffer + std::size_t{read.slot} * queue->blockBytes;
    const auto offset = static_cast<std::uint64_t>(read.offset);
    if (queue->fixedBuffers) {
      io_uring_prep_read_fixed(sqe, queue->fd, slot, queue->blockBytes, offset,
                               static_cast<int>(read.slot));
    } else {
      io_uring_prep_read(sqe, queue->fd, slot, queue->blockBytes, offset);
    }
    if (queue->fixedFile) sqe->flags |= IOSQE_FIXED_FILE;
    io_uring_sqe_set_data64(sqe, read.slot);
    queue->inFlight[read.slot] = true;
  }
  queue->inFlightCount += count;
  if (when == Submission::kWithNextWait) return TRUE;
  // A request the kernel refuses is consumed all the same, with its error
  // in its completion, and stops the submission there: submit the rest.
  std::uint32_t submitted = 0;
  while (submitted < count) {
    const int result = io_uring_submit(&queue->ring);
    if (result == -EINTR) continue;
    if (result <= 0) return Fail(result == 0 ? EIO : -result);
    submitted += static_cast<std::uint32_t>(result);
  }
  return TRUE;
}

int LinuxOperations::TakeCompletedReads(ReadQueue* handle, CompletedRead* completed,
                                        std::uint32_t capacity, std::uint32_t minimum) {
  UringQueue* queue = ToQueue(handle);
  if (queue == nullptr || (completed == nullptr && capacity > 0) || minimum > capacity ||
      minimum > queue->inFlightCount) {
    Fail(EINVAL);
    return -1;
  }
  if (const int result = WaitForCompletions(queue, minimum); result < 0) {
    Fail(-result);
    return -1;
  }
  std::uint32_t taken = 0;
  io_uring_cqe* batch[64];
  while (taken < capacity) {
    const unsigned want = std::min<std::uint32_t>(capacity - taken, 64);
    const unsigned found = io_uring_peek_batch_cqe(&queue->ring, batch, want);
    if (found == 0) break;
    for (unsigned i = 0; i < found; ++i) {
      const auto slot = static_cast<std::uint32_t>(io_uring_cqe_get_data64(batch[i]));
      const int result = batch[i]->res;
      completed[taken++] = CompletedRead{slot, result >= 0 ? static_cast<DWORD>(result) : 0,
                                         result >= 0 ? 0 : static_cast<DWORD>(-result)};
      queue->inFlight[slot] = false;
    }
    queue->inFlightCount -= found;
    io_uring_cq_advance(&queue->ring, found);
  }
  return static_cast<int>(taken);
}

void LinuxOperations::CloseReadQueue(ReadQueue* handle) {
  UringQueue* queue = ToQueue(handle);
  if (queue == nullptr) return;
  if (queue->inFlightCount > 0) {
    // One request cancels every read of the ring (kernel 5.19 on). A read
    // the device has begun cannot be cancelled and ends by itself; an older
    // kernel refuses the request, and then every read ends by itself. Either
    // way the wait below lasts until none is in flight, so that nothing
    // lands in the buffer after it is freed.
    std::uint32_t pending = queue->inFlightCount;
    if (io_uring_sqe* sqe = io_uring_get_sqe(&queue->ring)) {
      io_uring_prep_cancel64(sqe, 0, IORING_ASYNC_CANCEL_ANY);
      io_uring_sqe_set_data64(sqe, kCancelRequest);
      ++pending;
    }
    while (pending > 0) {
      if (WaitForCompletions(queue, 1) < 0) break;
      io_uring_cqe* batch[64];
      const unsigned found = io_uring_peek_batch_cqe(&queue->ring, batch, 64);
      for (unsigned i = 0; i < found; ++i) {
        const std::uint64_t data = io_uring_cqe_get_data64(batch[i]);
        if (data != kCancelRequest) queue->inFlight[data] = false;
      }
      pending -= found;
      io_uring_cq_advance(&queue->ring, found);
    }
  }
  // Unregistered before the ring goes, so that the slots' pages are no
  // longer pinned once this returns (the ring's own teardown runs later).
  if (queue->fixedBuffers) io_uring_unregister_buffers(&queue->ring);
  if (queue->fixedFile) io_uring_unregister_files(&queue->ring);
  io_uring_queue_exit(&queue->ring);
  delete queue;
}

}  // namespace platform
