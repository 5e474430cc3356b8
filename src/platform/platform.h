// The platform seam: the operating-system and runtime operations the program
// calls. Each call forwards to the installed `Operations`: the real body
// chosen at build time (src/platform/linux/ or src/platform/windows/), or the
// stand-in that a test installs (fake/operations.h). Callers never see which.
//
// Rules of the seam (docs/architecture.md has the longer version):
// - An operation the program's stages call keeps its Win32/CRT name and
//   meaning (CreateFileA, DeviceIoControl, ReadFile, clock, _kbhit ...);
//   the Windows body passes it straight through.
// - An operation the product adds beyond them is named for what it does
//   (describe a volume, read its I/O counters), not after one OS call, and
//   has a body per OS.
// - win32_types.h (the Win32 names and layouts) is included by this header
//   and by the platform's own files; the stages get it through here.
// - The Linux body imitates only what the stages read: the fields, control
//   codes and move method they use, errno as the last-error code. What no
//   stage reads is not imitated (it would be untested behaviour).
// - No #ifdef outside src/platform; no logic of the program's own in here.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/win32_types.h"

#if defined(__GNUC__)
#define RANDREAD_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define RANDREAD_PRINTF_FORMAT(f, a)
#endif

namespace platform {

// --- What the product adds beyond the Win32/CRT operations ---------------

// A queue of positioned reads on one reading handle: up to `depth` in
// flight, each into its own slot of `blockBytes` in one buffer the caller
// allocated (`depth` x `blockBytes`, aligned as for a direct read), registered
// once with the system where it can be. Each body derives its own queue from
// this base; the caller only holds the pointer. The base is the seam's
// record for the checks it makes before any body is called: set when the
// queue opens, kept by SubmitReads, TakeCompletedReads and CancelReadQueue.
// Bodies read it; only the seam writes it.
struct SlotQueue {
  std::uint32_t depth = 0;
  std::vector<std::uint8_t> inFlight;  // by slot: submitted and not yet taken (1)
  std::uint32_t inFlightCount = 0;
};

// One read to submit: `blockBytes` at `offset`, into slot `slot`.
struct QueuedRead {
  std::int64_t offset;
  std::uint32_t slot;
};

// One read that has ended. `error` 0 is a success with `bytesRead` bytes
// (fewer than asked is a short read, still a success; at or past the end,
// 0 bytes); otherwise the last-error code of the failed read and no bytes.
struct CompletedRead {
  std::uint32_t slot;
  DWORD bytesRead;
  DWORD error;
};

class Operations {
 public:
  virtual ~Operations() = default;

  virtual HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                             LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                             DWORD flagsAndAttributes, HANDLE templateFile) = 0;
  virtual BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer,
                               DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                               LPDWORD bytesReturned, LPOVERLAPPED overlapped) = 0;
  virtual BOOL CloseHandle(HANDLE object) = 0;
  virtual DWORD GetLastError() = 0;
  virtual void GetSystemInfo(LPSYSTEM_INFO systemInfo) = 0;
  virtual BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove,
                                PLARGE_INTEGER newFilePointer, DWORD moveMethod) = 0;
  virtual BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead,
                        LPDWORD numberOfBytesRead, LPOVERLAPPED overlapped) = 0;
  virtual DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) = 0;
  // The file APIs' narrow/wide conversions (ANSI or OEM code page on
  // Windows, chosen by AreFileApisANSI; byte for byte elsewhere). Characters
  // without an equivalent are replaced. FALSE with the last-error code set.
  virtual BOOL ConvertToWide(const std::string& narrow, std::wstring* wide) = 0;
  virtual BOOL ConvertToNarrow(const std::wstring& wide, std::string* narrow) = 0;
  // Writes to standard output; every call reaches the screen, a pipe or a
  // file at once. Negative when the write failed, with errno as the
  // last-error code.
  virtual int vprintf(const char* format, std::va_list args) = 0;
  // Wall-clock milliseconds since the process started.
  virtual std::int32_t clock() = 0;
  virtual int _kbhit() = 0;
  virtual int _getch() = 0;
  virtual void* _aligned_malloc(std::size_t size, std::size_t alignment) = 0;
  virtual void _aligned_free(void* memory) = 0;

  virtual RunSignal TakeRunSignal() = 0;
  // Lets `milliseconds` pass without using a processor; may end early (a
  // signal).
  virtual void WaitMilliseconds(std::uint32_t milliseconds) = 0;
  // The processors this process may run on, by number, ascending; FALSE
  // with the last-error code where the system does not say.
  virtual BOOL ListAvailableProcessors(std::vector<int>* processors) = 0;
  // Keeps the calling thread on one processor from now on; FALSE with the
  // last-error code (EINVAL, ERROR_INVALID_PARAMETER) where it may not run
  // there.
  virtual BOOL PinThreadToProcessor(int processor) = 0;
  // Monotonic nanoseconds from an arbitrary start: fine enough to time one
  // read.
  virtual std::int64_t ReadFineClock() = 0;
  // From the reading handle and what the system publishes about it; never
  // opens the device again. FALSE with the last-error code.
  virtual BOOL DescribeVolume(HANDLE device, VolumeDescription* description) = 0;
  // FALSE with the last-error code where the system keeps no counters.
  virtual BOOL ReadIoCounters(HANDLE device, IoCounters* counters) = 0;
  // One line on standard error, for when standard output fails.
  virtual void WriteErrorLine(const std::string& line) = 0;
  // Where standard error is a terminal, replaces the status line there with
  // `text` (no line end; "" clears it); elsewhere does nothing, so that a
  // file or a pipe never holds it.
  virtual void ShowProgress(const std::string& text) = 0;
  // `path` with the root name of the volume that holds it put before it, as
  // GetCurrentDirectoryW gives the current directory, where the system's
  // users name volumes by such paths (an absolute path on Linux: a block
  // device node, through links too, is that device; any other path, existing
  // or not, the volume that holds it). Any other path is given back as it
  // is (Windows paths carry their drive). FALSE, with the last-error code
  // saying why, where no volume with a device holds the path.
  virtual BOOL QualifyPath(const std::string& path, std::string* qualified) = 0;
  // A device path (\\.\sdb1:) as the system's users write it: /dev/sdb1 on
  // Linux, the path itself on Windows.
  virtual std::string NameDevice(const std::string& devicePath) = 0;
  // The system's words for a last-error code (strerror, FormatMessage),
  // without a line end.
  virtual std::string DescribeErrorCode(DWORD code) = 0;
  // The machine's name; empty where the system does not say.
  virtual std::string ReadMachineName() = 0;
  // The local time now, ISO 8601 with the zone's offset:
  // 2026-12-14T03:05:09+01:00.
  virtual std::string ReadLocalTime() = 0;
  // Opens `path` to read a file of text through, never waiting for a
  // writer: a regular file, or a pipe or FIFO (one that no program has open
  // for writing reads as empty). nullptr where it cannot be, with `*error`
  // the system's code; 0 where `path` names a device or a socket, which no
  // saved text is. A directory may open, to fail as it is read. Closed with
  // fclose.
  virtual std::FILE* OpenTextFile(const std::string& path, DWORD* error) = 0;

  // A thread's processor time (the functions of the same names below say
  // how).
  virtual BOOL OpenThreadClock(ThreadClock** clock) = 0;
  virtual BOOL ReadThreadClock(ThreadClock* clock, ThreadTimes* times) = 0;
  virtual void CloseThreadClock(ThreadClock* clock) = 0;

  // The queued reads (the functions of the same names below say how).
  virtual BOOL OpenReadQueue(HANDLE device, std::uint32_t depth, void* buffer,
                             std::uint32_t blockBytes, SlotQueue** queue) = 0;
  virtual BOOL SubmitReads(SlotQueue* queue, const QueuedRead* reads, std::uint32_t count,
                           Submission when) = 0;
  virtual int TakeCompletedReads(SlotQueue* queue, CompletedRead* completed,
                                 std::uint32_t capacity, std::uint32_t minimum,
                                 std::uint32_t waitMilliseconds) = 0;
  virtual void CloseReadQueue(SlotQueue* queue) = 0;
  virtual std::uint32_t CancelReadQueue(SlotQueue* queue, std::uint32_t waitMilliseconds) = 0;
  virtual BOOL DescribeReadQueue(SlotQueue* queue, ReadQueueSetup* setup) = 0;
  // Sets the last-error code to the system's code for an invalid argument
  // (EINVAL, ERROR_INVALID_PARAMETER): the seam's own refusals.
  virtual void FailWithInvalidArgument() = 0;
};

// The body this build runs on (Linux or Windows).
Operations& RealOperations();

// Routes every operation to `operations` until it is called again; nullptr
// routes them back to the real body.
void InstallOperations(Operations* operations);

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped);
BOOL CloseHandle(HANDLE object);
DWORD GetLastError();
void GetSystemInfo(LPSYSTEM_INFO systemInfo);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer,
                      DWORD moveMethod);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead, LPDWORD numberOfBytesRead,
              LPOVERLAPPED overlapped);
DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
BOOL ConvertToWide(const std::string& narrow, std::wstring* wide);
BOOL ConvertToNarrow(const std::wstring& wide, std::string* narrow);
int printf(const char* format, ...) RANDREAD_PRINTF_FORMAT(1, 2);
std::int32_t clock();
int _kbhit();
int _getch();
void* _aligned_malloc(std::size_t size, std::size_t alignment);
void _aligned_free(void* memory);

RunSignal TakeRunSignal();
void WaitMilliseconds(std::uint32_t milliseconds);
BOOL ListAvailableProcessors(std::vector<int>* processors);
BOOL PinThreadToProcessor(int processor);
std::int64_t ReadFineClock();
BOOL DescribeVolume(HANDLE device, VolumeDescription* description);
BOOL ReadIoCounters(HANDLE device, IoCounters* counters);
void WriteErrorLine(const std::string& line);
void ShowProgress(const std::string& text);
BOOL QualifyPath(const std::string& path, std::string* qualified);
std::string NameDevice(const std::string& devicePath);
std::string DescribeErrorCode(DWORD code);
std::string ReadMachineName();
std::string ReadLocalTime();
std::FILE* OpenTextFile(const std::string& path, DWORD* error);

// --- A thread's processor time ---------------------------------------------
// Read once an interval, never per read: each reading costs system calls.

// Opens the calling thread's clocks, to be read from any thread of the
// process while the calling one lives. FALSE with the last-error code where
// the system keeps no processor time per thread; refused: a null `clock`.
BOOL OpenThreadClock(ThreadClock** clock);
// The thread's times now: running from its own processor clock, waiting
// from the scheduler's statistics where the system keeps them (on Linux
// the task's schedstat; unknown on Windows). FALSE with the last-error code
// where its running time cannot be read; refused: a null clock or times.
BOOL ReadThreadClock(ThreadClock* clock, ThreadTimes* times);
// Safe on null.
void CloseThreadClock(ThreadClock* clock);

// --- Queued reads ----------------------------------------------------------
// For a depth above 1: io_uring on Linux, overlapped reads through an I/O
// completion port on Windows, where the reading handle must have been opened
// with FILE_FLAG_OVERLAPPED (ignored on Linux) and can carry only one queue
// in its life. Nothing is allocated per read.

// The seam checks the arguments of these before any body sees them: an
// argument refused below is FALSE (or -1) with EINVAL (Windows and the
// fake: ERROR_INVALID_PARAMETER), and nothing is done.

// Sets up a queue of `depth` slots on the reading handle. Refused: depth or
// blockBytes 0, a null buffer or queue. FALSE with the last-error code,
// `*queue` untouched: on Linux ENOSYS, EPERM or EACCES where io_uring is
// unavailable (an old kernel, seccomp, io_uring_disabled), never a fall
// back to synchronous reads.
BOOL OpenReadQueue(HANDLE device, std::uint32_t depth, void* buffer, std::uint32_t blockBytes,
                   SlotQueue** queue);
// Submits the batch in one go: each read of `blockBytes` at its offset (a
// multiple of the logical sector) into its slot. Refused, submitting
// nothing: a null queue, a slot out of range, already in flight or twice in
// the batch, a negative offset, or more than `depth` in flight. Any other
// FALSE carries the system's code and leaves the queue fit only to be
// closed (part of the batch may be in flight; all of it counts as in
// flight). With Submission::kWithNextWait the reads are in flight from here
// on, but may reach the device only with the next TakeCompletedReads, which
// then reports a failure to submit them as its own.
BOOL SubmitReads(SlotQueue* queue, const QueuedRead* reads, std::uint32_t count,
                 Submission when = Submission::kNow);
// Waits until at least `minimum` reads have ended since the last call (0:
// takes only what has ended already, without waiting) or `waitMilliseconds`
// have passed, whichever comes first, stores at most `capacity` of the
// reads that ended in `completed`, in the order they ended, and returns how
// many it stored (fewer than `minimum`, even none, when the time ran out);
// those it could not store stay for the next call. Refused: `minimum` above
// `capacity` or above the reads in flight (it would never return). A
// failure to wait is -1 with the last-error code. A failed read is no
// failure here: it is a CompletedRead with its error.
int TakeCompletedReads(SlotQueue* queue, CompletedRead* completed, std::uint32_t capacity,
                       std::uint32_t minimum, std::uint32_t waitMilliseconds = kWaitWithoutBound);
// Cancels every read in flight and waits up to `waitMilliseconds` for them
// to end (cancelled or completed), discarding them; returns how many are
// still in flight: 0 on a null queue. A read the device has begun cannot be
// cancelled and ends in its own time. After it the queue may only be closed,
// or, with reads left, abandoned with its buffer as the process ends (the
// system holds the buffer's pages until those reads end; closing would wait
// for them).
std::uint32_t CancelReadQueue(SlotQueue* queue, std::uint32_t waitMilliseconds);
// How the queue reads. Refused: a null queue or setup.
BOOL DescribeReadQueue(SlotQueue* queue, ReadQueueSetup* setup);
// Cancels the reads in flight, waits until every one has ended (cancelled or
// completed), and releases the queue: the buffer may be freed and the
// handle closed after it. Safe on null.
void CloseReadQueue(SlotQueue* queue);

}  // namespace platform
