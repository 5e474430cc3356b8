// Queued reads over the reader's Read records through io_uring (liburing):
// one ring per queue, restricted to reads where the kernel can, the
// device's descriptor and the slots' memory registered once, submissions and
// completions taken in batches. A request carries its read's slot number,
// and its completion fills that Read in place.
#include <liburing.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/linux/read_ring.h"
#include "platform/linux/system.h"
#include "platform/linux/system_calls.h"
#include "platform/linux/volume_description.h"

namespace platform {
namespace {

constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;

// The most submission entries a ring is asked for: a split read beyond it
// goes whole.
constexpr std::uint32_t kMostEntries = 16384;

struct UringReadQueue final : ReadQueue {
  io_uring ring{};
  int fd = -1;  // as the requests name the device: 0 when registered
  // A read of more than `pieceBytes` goes to the device as requests of
  // `pieceBytes` (the last one shorter); at most `mostPieces` a read. By
  // slot, the requests of its read and those still out.
  std::uint32_t pieceBytes = 0;
  std::uint32_t mostPieces = 1;
  std::vector<std::uint32_t> pieces;
  std::vector<std::uint32_t> piecesLeft;
  // Pieces taken of reads that still have pieces out.
  std::uint32_t piecesOfUnfinished = 0;
  ReadQueueSetup setup;
};

UringReadQueue* ToQueue(ReadQueue* queue) { return static_cast<UringReadQueue*>(queue); }

void Complete(Read* read, int result) {
  read->bytesRead = result < 0 ? 0 : static_cast<std::uint32_t>(result);
  read->error = result < 0 ? static_cast<ErrorCode>(-result) : 0;
}

// Takes the pieces that have ended, up to the one that would end a read
// beyond `capacity`; completes and stores each read whose pieces have all
// ended. How many reads it stored.
std::uint32_t GatherCompletions(UringReadQueue* queue, Read** completed, std::uint32_t capacity) {
  std::uint32_t taken = 0;
  unsigned seen = 0;
  unsigned head;
  io_uring_cqe* cqe;
  if (queue->mostPieces == 1) {
    // Each completion ends a read: nothing to gather.
    io_uring_for_each_cqe(&queue->ring, head, cqe) {
      if (taken == capacity) break;
      const auto slot = static_cast<std::uint32_t>(io_uring_cqe_get_data64(cqe));
      queue->piecesLeft[slot] = 0;
      Read* read = queue->slots + slot;
      Complete(read, cqe->res);
      completed[taken++] = read;
    }
    io_uring_cq_advance(&queue->ring, taken);
    return taken;
  }
  io_uring_for_each_cqe(&queue->ring, head, cqe) {
    const auto slot = static_cast<std::uint32_t>(io_uring_cqe_get_data64(cqe));
    const bool lastPiece = queue->piecesLeft[slot] == 1;
    if (lastPiece && taken == capacity) break;
    // The read gathers its pieces in place: the first error, else the bytes.
    Read* read = queue->slots + slot;
    const int result = cqe->res;
    if (result < 0 && read->error == 0) read->error = static_cast<ErrorCode>(-result);
    if (result > 0) read->bytesRead += static_cast<std::uint32_t>(result);
    ++seen;
    --queue->piecesLeft[slot];
    queue->piecesOfUnfinished += 1;
    if (lastPiece) {
      queue->piecesOfUnfinished -= queue->pieces[slot];
      if (read->error != 0) read->bytesRead = 0;
      completed[taken++] = read;
    }
  }
  // Handed back to the kernel at once, not entry by entry.
  io_uring_cq_advance(&queue->ring, seen);
  return taken;
}

}  // namespace

ErrorCode LinuxSystem::OpenReadQueue(Volume* volume, Read* slots, std::uint32_t depth,
                                     ReadQueue** queue) {
  if (volume == nullptr) return EBADF;
  if (slots == nullptr || depth == 0 || queue == nullptr) return EINVAL;
  std::vector<iovec> memory(depth);
  std::uint32_t largest = 0;
  unsigned char* lowest = slots[0].data;
  unsigned char* highest = slots[0].data;
  for (std::uint32_t slot = 0; slot < depth; ++slot) {
    const Read& read = slots[slot];
    if (read.data == nullptr || read.bytesAsked == 0) return EINVAL;
    memory[slot].iov_base = read.data;
    memory[slot].iov_len = read.bytesAsked;
    largest = std::max(largest, read.bytesAsked);
    lowest = std::min(lowest, read.data);
    highest = std::max(highest, read.data + read.bytesAsked);
  }
  const int fd = static_cast<LinuxVolume*>(volume)->fd;
  auto* opened = new UringReadQueue;
  // A read larger than the device takes as one request goes as several
  // that each fit: the block layer splits a larger one itself, and its
  // bandwidth limit then charges the read twice (measured on a loop device
  // at 50 MiB/s: 25 MiB/s for 4 MiB blocks at depth 2, from registered
  // buffers or from huge pages; 50 when split here).
  // On huge pages a read's memory is one run, which the device takes in
  // segments of its own segment size.
  const std::uint64_t requestBytes = ReadDeviceRequestBytes(
      fd, LiesOnHugePages(lowest, static_cast<std::size_t>(highest - lowest)));
  opened->pieceBytes = largest;
  if (requestBytes >= 4096 && largest > requestBytes) {
    const auto piece = static_cast<std::uint32_t>(requestBytes / 4096 * 4096);
    const std::uint32_t pieces = (largest + piece - 1) / piece;
    if (std::uint64_t{pieces} * depth <= kMostEntries) {
      opened->pieceBytes = piece;
      opened->mostPieces = pieces;
    }
  }
  opened->pieces.assign(depth, 1);
  opened->piecesLeft.assign(depth, 0);
  // A submission ring of at least `depth` reads' entries, and a completion
  // ring of twice that, can never overflow with at most `depth` in flight.
  const int result = SetUpReadRing(depth * opened->mostPieces, fd, memory.data(), depth, true,
                                   &opened->ring, &opened->setup);
  if (result < 0) {
    delete opened;
    return static_cast<ErrorCode>(-result);
  }
  opened->setup.deviceRequestBytes = requestBytes;
  opened->setup.pieceBytes = opened->mostPieces > 1 ? opened->pieceBytes : 0;
  opened->fd = opened->setup.fileRegistered ? 0 : fd;
  opened->slots = slots;
  opened->depth = depth;
  *queue = opened;
  return 0;
}

ErrorCode LinuxSystem::SubmitReads(ReadQueue* handle, Read* const* reads, std::uint32_t count,
                                   Submission when) {
  if (handle == nullptr || !handle->AdmitSubmission(reads, count)) return EINVAL;
  UringReadQueue* queue = ToQueue(handle);
  // Left over from a submission that failed half way: the queue is only
  // fit to be closed.
  if (io_uring_sq_space_left(&queue->ring) < count * queue->mostPieces) return EBUSY;
  std::uint32_t requests = 0;
  if (queue->mostPieces == 1 && queue->setup.buffersRegistered && queue->setup.fileRegistered) {
    // The usual case, without the general one's tests per read.
    for (std::uint32_t i = 0; i < count; ++i) {
      Read* read = reads[i];
      const auto slot = static_cast<std::uint32_t>(read - queue->slots);
      queue->piecesLeft[slot] = 1;
      io_uring_sqe* sqe = io_uring_get_sqe(&queue->ring);
      io_uring_prep_read_fixed(sqe, 0, read->data, read->bytesAsked,
                               static_cast<std::uint64_t>(read->offset), static_cast<int>(slot));
      sqe->flags |= IOSQE_FIXED_FILE;
      io_uring_sqe_set_data64(sqe, slot);
    }
    requests = count;
  }
  for (std::uint32_t i = requests; i < count; ++i) {
    Read* read = reads[i];
    const auto slot = static_cast<std::uint32_t>(read - queue->slots);
    const std::uint32_t pieces =
        queue->mostPieces == 1 ? 1 : (read->bytesAsked + queue->pieceBytes - 1) / queue->pieceBytes;
    queue->pieces[slot] = pieces;
    queue->piecesLeft[slot] = pieces;
    read->bytesRead = 0;
    read->error = 0;
    for (std::uint32_t piece = 0; piece < pieces; ++piece) {
      const std::uint32_t start = piece * queue->pieceBytes;
      const std::uint32_t length = std::min(queue->pieceBytes, read->bytesAsked - start);
      io_uring_sqe* sqe = io_uring_get_sqe(&queue->ring);
      const auto offset = static_cast<std::uint64_t>(read->offset) + start;
      if (queue->setup.buffersRegistered) {
        io_uring_prep_read_fixed(sqe, queue->fd, read->data + start, length, offset,
                                 static_cast<int>(slot));
      } else {
        io_uring_prep_read(sqe, queue->fd, read->data + start, length, offset);
      }
      if (queue->setup.fileRegistered) sqe->flags |= IOSQE_FIXED_FILE;
      io_uring_sqe_set_data64(sqe, slot);
    }
    requests += pieces;
  }
  if (when == Submission::kWithNextWait) return 0;
  // A request the kernel refuses is consumed all the same, with its error
  // in its completion, and stops the submission there: submit the rest.
  std::uint32_t submitted = 0;
  while (submitted < requests) {
    const int result = io_uring_submit(&queue->ring);
    if (result == -EINTR) continue;
    if (result <= 0) return result == 0 ? EIO : static_cast<ErrorCode>(-result);
    submitted += static_cast<std::uint32_t>(result);
  }
  return 0;
}

int LinuxSystem::TakeCompletedReads(ReadQueue* handle, Read** completed, std::uint32_t capacity,
                                    std::uint32_t minimum, std::chrono::nanoseconds wait,
                                    ErrorCode* error) {
  if (handle == nullptr || !handle->AdmitWait(completed, capacity, minimum)) {
    *error = EINVAL;
    return -1;
  }
  UringReadQueue* queue = ToQueue(handle);
  const bool bounded = wait >= std::chrono::nanoseconds::zero();
  const std::int64_t timeout = bounded ? wait.count() : -1;
  // Whole reads are waited for until `minimum` are in: each wait asks for
  // the fewest pieces that can end the reads missing (all their pieces, less
  // those already taken of unfinished reads). A bounded wait is one wait.
  std::uint32_t taken = 0;
  do {
    std::uint32_t wanted = 0;
    if (taken < minimum) {
      const std::uint32_t pieces = (minimum - taken) * queue->mostPieces;
      wanted = pieces > queue->piecesOfUnfinished ? pieces - queue->piecesOfUnfinished : 1;
      // Reads shorter than the longest have fewer pieces: never more than
      // are out.
      if (queue->mostPieces > 1) {
        std::uint32_t out = 0;
        for (std::uint32_t slot = 0; slot < queue->depth; ++slot) out += queue->piecesLeft[slot];
        wanted = std::max<std::uint32_t>(std::min(wanted, out), 1);
      }
    }
    if (const int result = WaitForRingCompletions(&queue->ring, queue->inFlight > 0, wanted,
                                                  timeout);
        result < 0) {
      queue->Ended(completed, static_cast<int>(taken));
      *error = static_cast<ErrorCode>(-result);
      return -1;
    }
    taken += GatherCompletions(queue, completed + taken, capacity - taken);
  } while (taken < minimum && !bounded);
  queue->Ended(completed, static_cast<int>(taken));
  return static_cast<int>(taken);
}

std::uint32_t LinuxSystem::CancelReadQueue(ReadQueue* handle, std::uint32_t waitMilliseconds) {
  if (handle == nullptr) return 0;
  UringReadQueue* queue = ToQueue(handle);
  const std::uint32_t left = CancelAndDrainRing(
      &queue->ring, &queue->piecesLeft,
      MonotonicNanoseconds() + std::int64_t{waitMilliseconds} * kNanosecondsPerMillisecond);
  // Discarded, all but those the device still holds.
  for (std::uint32_t slot = 0; slot < queue->depth; ++slot) {
    if (queue->piecesLeft[slot] == 0 && queue->slots[slot].state == ReadState::kInFlight) {
      queue->slots[slot].state = ReadState::kIdle;
    }
  }
  queue->inFlight = left;
  queue->piecesOfUnfinished = 0;
  return left;
}

ErrorCode LinuxSystem::DescribeReadQueue(ReadQueue* handle, ReadQueueSetup* setup) {
  if (handle == nullptr || setup == nullptr) return EINVAL;
  *setup = ToQueue(handle)->setup;
  return 0;
}

void LinuxSystem::CloseReadQueue(ReadQueue* handle) {
  UringReadQueue* queue = ToQueue(handle);
  if (queue == nullptr) return;
  // Until none is in flight, so that nothing lands in the slots' memory
  // after it is freed.
  CancelAndDrainRing(&queue->ring, &queue->piecesLeft, -1);
  // Unregistered before the ring goes, so that the slots' pages are no
  // longer pinned once this returns (the ring's own teardown runs later).
  if (queue->setup.buffersRegistered) io_uring_unregister_buffers(&queue->ring);
  if (queue->setup.fileRegistered) io_uring_unregister_files(&queue->ring);
  io_uring_queue_exit(&queue->ring);
  delete queue;
}

}  // namespace platform
