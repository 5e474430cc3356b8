// The system a run reads volumes through: the volume operations, one clock,
// keys, signals, output, memory, processors and the descriptions, each
// declared once, in this program's own nouns. Each body implements it in its
// own idiom: linux/ (POSIX, the block-device ioctls, io_uring), windows/
// (Win32 and the C runtime), fake/ (a model for tests). The run is handed a
// System and hands it down; no stage reaches a body any other way.
//
// Rules of the seam (docs/architecture.md has the longer version):
// - An error comes back with the call that failed: an ErrorCode, the system's
//   own number (errno on Linux, the last-error code on Windows); 0 is none.
//   The stages name the failed step in their lines ("CreateFile() failed: 2").
// - No Win32 name or layout here or in any stage: only windows/ sees them.
// - Nothing is allocated per read; a read's state lives in its Read record.
// - A System may be used by several threads at once: each reader thread has
//   its own volume, queue and thread clock; output, keys and signals are the
//   measuring loop's.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

using ErrorCode = std::uint32_t;

// --- Volumes ---------------------------------------------------------------

// Where a run's argument, or the current directory, leads.
struct ResolvedVolume {
  // What OpenVolume takes, as the system's users write it: /dev/sdb1 on
  // Linux, \\.\C: on Windows. Where no volume with a device holds the path,
  // a path no open accepts (Windows: the bare \\.\ prefix; Linux: empty).
  std::string devicePath;
  // The argument, or the current directory, as the user would write it.
  std::string path;
  // Where no volume with a device holds the path, the system's code for why
  // (no such file, no such device); else 0. The run then fails at the probe.
  ErrorCode noDeviceCode = 0;
};

// Why an argument or the current directory led nowhere.
struct ResolveFailure {
  // The operation that failed, as the failure line names it
  // ("GetCurrentDirectory", "MultiByteToWideChar"), with the system's code.
  // Empty: the argument names no volume ("invalid argument"); `why` says so.
  std::string operation;
  ErrorCode code = 0;
  std::string why;
};

// What a volume is opened for. Each body opens for it as the design's step
// does: the geometry query needs no right to read (Windows: access 0), the
// alignment query the right to read attributes (STANDARD_RIGHTS_READ), the
// reads the right to read (GENERIC_READ), queued reads also overlapped I/O.
// Linux opens every one read-only, O_DIRECT for reading.
enum class OpenFor { kGeometry, kAlignment, kReading, kQueuedReading };

// A volume open, as each body keeps it (derived there); only its pointer
// leaves the body.
struct Volume {};

// The device's geometry: its length, and the logical sector it is addressed by.
struct VolumeGeometry {
  std::int64_t diskBytes = 0;
  std::uint32_t bytesPerSector = 0;
};

// How reads must be aligned: the logical and the physical sector; 0 where
// the device does not say.
struct VolumeAlignment {
  std::uint32_t bytesPerLogicalSector = 0;
  std::uint32_t bytesPerPhysicalSector = 0;
};

// What the system says about the device behind a reading volume. Empty
// strings and -1 where it does not say.
struct VolumeDescription {
  std::string path;  // as opened: /dev/sdb1, or \\.\C: on Windows
  std::uint32_t logicalSectorBytes = 0;
  std::uint32_t physicalSectorBytes = 0;
  std::string model;
  std::string vendor;
  int rotational = -1;  // 1 spinning, 0 not, -1 unknown
  bool loop = false;    // a loop device, whose backing file follows
  std::string loopBackingFile;
  int loopDirectIo = -1;  // 1, 0, -1 unknown
  // The link the device hangs on, where the system says what it carries:
  // "PCIe 8.0 GT/s x4", "SATA 6.0 Gbps", "USB 5000 Mbps", and the most data
  // it carries after its line code, in bytes per second. "" and 0 where
  // not known (loop and virtual devices have none).
  std::string link;
  std::uint64_t linkBytesPerSecond = 0;
};

// Every byte read from and written to the device since it came up, by
// anyone: the device's own counters.
struct IoCounters {
  std::uint64_t bytesRead = 0;
  std::uint64_t bytesWritten = 0;
};

// --- One read ----------------------------------------------------------------

// Where a read stands. Only the seam's guard (ReadQueue's) moves a queued
// read between them; a positioned read is never in flight between calls.
enum class ReadState : std::uint8_t { kIdle, kInFlight, kEnded };

// One read from submission to completion: the reader owns one per slot and
// fills where and when; the body completes it in place (bytes, error); the
// loop counts it from the same record.
struct Read {
  std::int64_t offset = 0;
  std::uint32_t bytesAsked = 0;
  // A success (error 0) with its bytes, fewer than asked for a short read,
  // 0 at or past the end; otherwise the system's code and no bytes.
  std::uint32_t bytesRead = 0;
  ErrorCode error = 0;
  // Its slot's memory, where its bytes land.
  unsigned char* data = nullptr;
  // The fine clock when it went out, and from then to the reading after the
  // wait that took it (the reads of one batch share that reading).
  std::int64_t submittedAt = 0;
  std::int64_t nanoseconds = 0;
  // A paced read's: when it was due, on the same clock (it went out at its
  // due time or, waiting for a free slot, after it).
  std::int64_t dueAt = 0;
  ReadState state = ReadState::kIdle;
  // The reader's: a stop spanned it, so it is not counted.
  bool voided = false;
  // Whether its bytes looked all zeros to the zero check.
  bool zeroFilled = false;
};

// Which step of a positioned read failed (Windows moves the file pointer
// and then reads; Linux has one pread, whose negative offset fails as a
// positioning).
enum class ReadStep { kNone, kPositioning, kReading };

// --- Queued reads ------------------------------------------------------------

// What the seam checks of every queue before a body acts, the same for
// every body (each body derives its queue from this and calls the checks at
// the top of its queue operations): the reads it owns, how many are in
// flight. A refused call does nothing and fails with the system's code for
// an invalid argument.
struct ReadQueue {
  Read* slots = nullptr;  // the reads of this queue, `depth` of them
  std::uint32_t depth = 0;
  std::uint32_t inFlight = 0;

  // Whether `read` is one of this queue's.
  bool Owns(const Read* read) const {
    return read >= slots && read < slots + depth;
  }
  // A batch to submit: each read this queue's, not in flight, not twice,
  // at an offset at or above 0, and room for all. Marks them in flight
  // when admitted; a refused batch leaves no mark.
  bool AdmitSubmission(Read* const* reads, std::uint32_t count) {
    if (reads == nullptr && count > 0) return false;
    if (count > depth - inFlight) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      Read* read = reads[i];
      if (!Owns(read) || read->offset < 0 || read->state == ReadState::kInFlight) {
        for (std::uint32_t j = 0; j < i; ++j) reads[j]->state = ReadState::kIdle;
        return false;
      }
      read->state = ReadState::kInFlight;
    }
    inFlight += count;
    return true;
  }
  // A wait that could return: `minimum` no more than `capacity` and the
  // reads in flight.
  bool AdmitWait(Read* const* completed, std::uint32_t capacity, std::uint32_t minimum) const {
    return (completed != nullptr || capacity == 0) && minimum <= capacity && minimum <= inFlight;
  }
  // Marks the reads a wait took as ended.
  void Ended(Read* const* completed, int count) {
    for (int i = 0; i < count; ++i) completed[i]->state = ReadState::kEnded;
    if (count > 0) inFlight -= static_cast<std::uint32_t>(count);
  }
};

// When SubmitReads hands a batch to the device: at once, or where the system
// can, in the same call as the next TakeCompletedReads's wait (io_uring:
// one system call for both; Windows issues each read at once either way).
enum class Submission { kNow, kWithNextWait };

// A wait of TakeCompletedReads that only the reads end (any below zero).
inline constexpr std::chrono::nanoseconds kWaitWithoutBound{-1};

// How a queue reads, as the system set it up (DescribeReadQueue).
struct ReadQueueSetup {
  // "io_uring" (Linux), "completion port" (Windows).
  std::string engine;
  // io_uring only, how completions reach the submitting thread: "deferred"
  // (one issuer, completions run only when it waits: kernel 6.1 on),
  // "cooperative" (run at its next system call: 5.19 on), "plain" (it is
  // interrupted for them). "" elsewhere.
  std::string taskRun;
  // Registered with the system once, instead of looked up on every read:
  // the slots' pages (io_uring's fixed buffers), the device's descriptor,
  // the ring's own descriptor.
  bool buffersRegistered = false;
  bool fileRegistered = false;
  bool ringRegistered = false;
  // The system itself refuses any operation on the queue but a read or a
  // cancellation (io_uring's ring restrictions, kernel 5.10 on).
  bool readsOnly = false;
  // The largest read the device takes as one request, 0 where the system
  // does not say.
  std::uint64_t deviceRequestBytes = 0;
  // Where a block is larger than that, the size of the reads it is sent to
  // the device as (the last one shorter); 0: each block goes whole. The
  // block layer would split it itself, and its bandwidth limit then charges
  // the read twice: half a throttled rate.
  std::uint64_t pieceBytes = 0;
};

// --- Outside the volume --------------------------------------------------------

// What happened to the run from outside since it was last asked.
enum class RunSignal {
  None,
  // The process was stopped (Ctrl+Z) and continued: the interval in progress
  // spans the stop and is void.
  Resumed,
  // SIGINT or SIGTERM (Ctrl+C or Ctrl+Break on Windows): end as a key does.
  EndRequested,
};

// A thread's time since it started: running on a processor, and runnable
// but waiting for one (in a run queue). Negative where the system does not
// say.
struct ThreadTimes {
  std::int64_t runningNanoseconds = -1;
  std::int64_t waitingNanoseconds = -1;
};

// The clocks of one thread, opened by that thread and read by any thread
// of the process while it lives. Each body derives its own.
struct ThreadClock {};

class System {
 public:
  virtual ~System() = default;

  // --- Volumes ---
  // The volume `argument` names (nullptr: the one holding the current
  // directory). Linux: /dev/X and links to a block device name it; any other
  // absolute path the volume that holds it; NAME: is /dev/NAME. Windows: the
  // root-name rule, \\.\ and the path's root name. False with `*failure` where
  // the path cannot be had or names no volume (a relative path, ":" alone).
  virtual bool ResolveVolume(const char* argument, ResolvedVolume* volume,
                             ResolveFailure* failure) = 0;
  // 0 with `*volume` set, or the system's code (`*volume` untouched).
  // Linux opens only block devices (ENOTBLK for anything else).
  virtual ErrorCode OpenVolume(const std::string& devicePath, OpenFor use, Volume** volume) = 0;
  // Safe on null.
  virtual void CloseVolume(Volume* volume) = 0;
  virtual ErrorCode ReadGeometry(Volume* volume, VolumeGeometry* geometry) = 0;
  virtual ErrorCode ReadAlignment(Volume* volume, VolumeAlignment* alignment) = 0;
  // The length of the volume itself, which on Windows may be shorter than
  // the disk its geometry describes. Needs a volume opened for reading.
  virtual ErrorCode ReadVolumeLength(Volume* volume, std::int64_t* lengthBytes) = 0;
  // One positioned read of `read->bytesAsked` at `read->offset` into
  // `read->data`: fills bytesRead and error, and says which step failed
  // (kNone: a success, even a short one).
  virtual ReadStep ReadAt(Volume* volume, Read* read) = 0;
  // From the reading volume and what the system publishes about it; never
  // opens the device again.
  virtual ErrorCode DescribeVolume(Volume* volume, VolumeDescription* description) = 0;
  // Fails where the system keeps no counters.
  virtual ErrorCode ReadIoCounters(Volume* volume, IoCounters* counters) = 0;

  // --- Queued reads ---
  // For a depth above 1: io_uring on Linux, overlapped reads through an I/O
  // completion port on Windows (the volume opened for kQueuedReading, one
  // queue in its life). Nothing is allocated per read. Each body checks the
  // arguments first with ReadQueue's checks; refused: depth 0, null slots
  // or queue, a slot without data or bytes.
  //
  // Sets up a queue over `depth` reads the caller owns (each with its data
  // and bytesAsked set; the slots' memory is registered where it can be).
  // Linux: ENOSYS, EPERM or EACCES where io_uring is unavailable, never a
  // fall back to synchronous reads.
  virtual ErrorCode OpenReadQueue(Volume* volume, Read* slots, std::uint32_t depth,
                                  ReadQueue** queue) = 0;
  // Submits the batch in one go, each at its offset (a multiple of the
  // logical sector). Refused (nothing submitted): a read not the queue's,
  // already in flight or twice in the batch, a negative offset, more than
  // `depth` in flight. Any other failure leaves the queue fit only to be
  // closed (all of the batch counts as in flight). kWithNextWait: the reads
  // may reach the device only with the next wait, which then reports a
  // failure to submit them as its own.
  virtual ErrorCode SubmitReads(ReadQueue* queue, Read* const* reads, std::uint32_t count,
                                Submission when) = 0;
  // Waits until at least `minimum` reads have ended since the last call (0:
  // takes what has ended, without waiting) or `wait` has passed (a paced
  // reader's bound is its next read's due time: no finer than the system's
  // timers, which a body rounds up to),
  // stores at most `capacity` of the ended reads in `completed`, completed in
  // place (bytesRead, error), in the order they ended, and returns how many
  // (fewer than `minimum`, even none, when the time ran out); the rest wait
  // for the next call. Refused: `minimum` above `capacity` or above the reads
  // in flight. A failure to wait is -1 with `*error`. A failed read is no
  // failure here: it is a Read with its error.
  virtual int TakeCompletedReads(ReadQueue* queue, Read** completed, std::uint32_t capacity,
                                 std::uint32_t minimum, std::chrono::nanoseconds wait,
                                 ErrorCode* error) = 0;
  // Cancels every read in flight and waits up to `waitMilliseconds` for them
  // to end, discarding them; returns how many are still in flight (0 on a
  // null queue). A read the device has begun ends in its own time. After it
  // the queue may only be closed, or, with reads left, abandoned
  // (AbandonReadQueue below) with its memory as the process ends.
  virtual std::uint32_t CancelReadQueue(ReadQueue* queue, std::uint32_t waitMilliseconds) = 0;
  // Cancels, waits until every read has ended, and releases the queue: the
  // slots' memory may be freed and the volume closed after it. Safe on null.
  virtual void CloseReadQueue(ReadQueue* queue) = 0;
  virtual ErrorCode DescribeReadQueue(ReadQueue* queue, ReadQueueSetup* setup) = 0;

  // --- Memory ---
  // `bytes` aligned to the page (and so to any sector), on huge pages where
  // the system gives them; nullptr where it cannot.
  virtual void* AllocateAligned(std::size_t bytes) = 0;
  // Safe on null.
  virtual void FreeAligned(void* memory) = 0;

  // --- Time ---
  // Monotonic nanoseconds from an arbitrary start, never processor time:
  // fine enough to time one read, and the loop's interval clock.
  virtual std::int64_t NowNanoseconds() = 0;
  // Lets `milliseconds` pass without using a processor; may end early (a
  // signal).
  virtual void WaitMilliseconds(std::uint32_t milliseconds) = 0;
  // Lets the clock (NowNanoseconds) reach `deadline` without using a
  // processor, as closely as the system's timers can; may end early (a
  // signal). At once where it has.
  virtual void WaitUntilNanoseconds(std::int64_t deadline) = 0;
  // The wall clock: UTC nanoseconds since 1970-01-01, as the system keeps
  // it (NTP may step or slew it). Only stamps the intervals and schedules a
  // start; nothing is timed by it.
  virtual std::int64_t WallClockNanoseconds() = 0;

  // --- Keys and signals ---
  // Whether a key waits at the console (never blocks).
  virtual bool KeyWaiting() = 0;
  // Takes the key that waits.
  virtual void TakeKey() = 0;
  virtual RunSignal TakeRunSignal() = 0;

  // --- Output ---
  // Writes `text` to standard output; every call reaches the screen, a pipe
  // or a file at once. The system's code where the write failed.
  virtual ErrorCode WriteOutput(const std::string& text) = 0;
  // One line on standard error, for when standard output fails.
  virtual void WriteErrorLine(const std::string& line) = 0;
  // Where standard error is a terminal, replaces the status line there with
  // `text` (no line end; "" clears it); elsewhere does nothing.
  virtual void ShowProgress(const std::string& text) = 0;

  // --- Processors ---
  // The processors this process may run on, by number, ascending.
  virtual ErrorCode ListAvailableProcessors(std::vector<int>* processors) = 0;
  // Keeps the calling thread on one processor from now on; the system's
  // code for an invalid argument where it may not run there.
  virtual ErrorCode PinThreadToProcessor(int processor) = 0;
  // Opens the calling thread's clocks, to be read from any thread while it
  // lives; fails where the system keeps no processor time per thread.
  virtual ErrorCode OpenThreadClock(ThreadClock** clock) = 0;
  // Running from the thread's processor clock, waiting from the scheduler's
  // statistics where kept (Linux's schedstat; unknown on Windows).
  virtual ErrorCode ReadThreadClock(ThreadClock* clock, ThreadTimes* times) = 0;
  // Safe on null.
  virtual void CloseThreadClock(ThreadClock* clock) = 0;

  // --- Words and files ---
  // The system's words for a code (strerror, FormatMessage), no line end.
  virtual std::string DescribeErrorCode(ErrorCode code) = 0;
  // The machine's name; empty where the system does not say.
  virtual std::string ReadMachineName() = 0;
  // The local time now, ISO 8601 with the zone's offset:
  // 2026-12-14T03:05:09+01:00.
  virtual std::string ReadLocalTime() = 0;
  // Opens `path` to read a file of text through, never waiting for a writer:
  // a regular file, or a pipe or FIFO. nullptr where it cannot be, with
  // `*error` the system's code; 0 where `path` names a device or a socket.
  // Closed with fclose.
  virtual std::FILE* OpenTextFile(const std::string& path, ErrorCode* error) = 0;
  // The system's code for an invalid argument (EINVAL,
  // ERROR_INVALID_PARAMETER): the seam's own refusals.
  virtual ErrorCode InvalidArgument() = 0;
};

// The body this build runs on (Linux or Windows).
System& RealSystem();

// Leaves a queue whose reads CancelReadQueue could not end as it is until
// the process ends: nothing of it is released, and `keep`, what owns the
// memory those reads may still write into, stays reachable and is never
// freed.
void AbandonReadQueue(ReadQueue* queue, void* keep);
// Keeps `keep` reachable, never freed, until the process ends: what a
// thread left reading still uses.
void KeepUntilTheProcessEnds(void* keep);

}  // namespace platform
