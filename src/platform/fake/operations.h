// A stand-in platform for tests: in-memory devices, a virtual clock that
// reads advance, keys that arrive at chosen clock readings, failures
// injected at the Nth call of an operation, and a record of every call: as
// text (`log`, for failure messages) and as typed events (`events`, for
// assertions on the numbers). Readers in threads of their own share it:
// every operation holds one lock, and the clock moves with any thread's
// reads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace platform {

// A lock that threads take in the order they ask for it, and that a thread
// may take again while it holds it: reader threads that call the fake
// without pause then take turns at its device and its clock, and none
// starves the others.
class TurnLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
  std::thread::id owner_;
  int depth_ = 0;
};

// The operations the fake records. Those up to QualifyPath can fail, and
// so can be made to; an injection on a later one never fires (FaultsFired
// tells). The look-ups that only give text (NameDevice, DescribeErrorCode,
// ReadMachineName, ReadLocalTime) are not recorded: they touch nothing, and
// what they give shows in the output.
enum class Call {
  CreateFileA,
  DeviceIoControl,
  CloseHandle,
  SetFilePointerEx,
  ReadFile,
  GetCurrentDirectoryW,
  ConvertToWide,
  ConvertToNarrow,
  _aligned_malloc,
  printf,
  DescribeVolume,
  ReadIoCounters,
  OpenReadQueue,
  SubmitReads,
  // One read of a SubmitReads batch: an injection makes the Nth queued read
  // end with the error, delivered in its CompletedRead; SubmitReads itself
  // succeeds.
  QueuedRead,
  TakeCompletedReads,
  // code: the processor. Refused (ERROR_INVALID_PARAMETER) where it is not
  // among availableProcessors.
  PinThreadToProcessor,
  OpenThreadClock,
  ReadThreadClock,
  QualifyPath,
  // Never fail.
  GetLastError,
  GetSystemInfo,
  clock,
  _kbhit,
  _getch,
  _aligned_free,
  WriteErrorLine,
  CloseReadQueue,
  CancelReadQueue,
  CloseThreadClock,
};

// How an injected failure repeats.
enum class FailMode {
  Once,        // only the Nth call fails
  FromThenOn,  // the Nth call and every later one fail
};

// One call as the fake saw it. Fields a call does not have stay at their
// defaults.
struct FakeEvent {
  Call call = Call::CreateFileA;
  // The handle the call was given ("h3"), or the one CreateFileA returned
  // ("" when it failed); QueuedRead: the handle its queue reads.
  std::string handle;
  // CreateFileA: the path. printf, WriteErrorLine: the text. The
  // conversions: their input. ReadFile, _aligned_free: "block buffer" when
  // the buffer is one _aligned_malloc gave, else "other buffer" / "unknown".
  std::string text;
  // CreateFileA: the access asked for. DeviceIoControl: the control code.
  // GetLastError: the code returned. _kbhit: its answer. QueuedRead: the
  // error it ended with (0: none). SubmitReads: the reads in the batch.
  // TakeCompletedReads: how many it returned. CloseReadQueue: how many
  // reads it cancelled. CancelReadQueue: how many it left in flight.
  DWORD code = 0;
  // SetFilePointerEx: the distance to move. QueuedRead: the offset.
  std::int64_t offset = 0;
  // ReadFile, QueuedRead: the bytes asked for; _aligned_malloc: the size;
  // OpenReadQueue: the depth; TakeCompletedReads: the minimum;
  // CancelReadQueue: the milliseconds it may wait.
  std::uint64_t requested = 0;
  // ReadFile, QueuedRead: the bytes that came back (a cancelled or failed
  // read: none).
  std::uint64_t bytes = 0;
  std::int32_t clock = 0;       // the virtual clock when the call was made
  bool injected = false;        // an injected failure fired on this call
  // QueuedRead only: its slot, the clock reading at which it ends (it was
  // submitted at `clock`), and whether CloseReadQueue cancelled it first.
  std::uint32_t slot = 0;
  std::int32_t completionClock = 0;
  bool cancelled = false;
};

struct FakeDevice {
  // What the geometry query reports: on Windows, the whole physical disk.
  std::int64_t size = 0;
  DWORD bytesPerSector = 512;
  DWORD bytesPerPhysicalSector = 512;
  // What the length query reports, and where reads end: the volume itself,
  // which may be shorter than its disk. Negative: the same as `size`.
  std::int64_t volumeLength = -1;
  // What a read finds: fills `length` bytes read at `offset`. Empty: the
  // buffer is left as it is.
  std::function<void(std::int64_t offset, unsigned char* bytes, DWORD length)> contents = nullptr;
};

class FakeOperations final : public Operations {
 public:
  // Installs itself for the lifetime of the object.
  FakeOperations();
  ~FakeOperations() override;
  FakeOperations(const FakeOperations&) = delete;
  FakeOperations& operator=(const FakeOperations&) = delete;

  // --- Set-up ---------------------------------------------------------
  // A device reachable at `devicePath`, such as \\.\C:.
  void AddDevice(const std::string& devicePath, FakeDevice device);
  // What DescribeVolume reports for the device; its path is the device
  // path when left empty. Without it the device is described by its path.
  void DescribeDevice(const std::string& devicePath, VolumeDescription description);
  // The device's own counters of I/O by others, as they stand when the
  // clock reads `now`; the fake adds the bytes the program read to them.
  void SetOtherIo(const std::string& devicePath,
                  std::function<IoCounters(std::int32_t now)> otherIo);
  // The Nth call (1-based) of `call` fails with `error` as the last-error
  // code; with FailMode::FromThenOn every later call fails too. Several
  // injections may stand at once.
  void FailCall(Call call, std::uint64_t nth, DWORD error, FailMode mode = FailMode::Once);
  // A key arrives when the clock reads `clockReading` or later.
  void PressKeyAt(std::int32_t clockReading);
  // TakeRunSignal reports `signal` once the clock reads `clockReading`.
  void SignalAt(std::int32_t clockReading, RunSignal signal);

  std::wstring currentDirectory = L"C:\\work";
  // What QualifyPath gives for a path; a path not listed is given back as
  // it is, as on Windows.
  std::map<std::string, std::string> qualifiedPaths;
  // What NameDevice gives for a device path; one not listed is named by
  // its path, as on Windows.
  std::map<std::string, std::string> deviceNames;
  // DescribeErrorCode's words for a code; a code not listed reads
  // "error N".
  std::map<DWORD, std::string> errorWords;
  std::string machineName = "fakehost";
  // What ListAvailableProcessors gives.
  std::vector<int> availableProcessors{0, 1, 2, 3};
  std::string localTime = "2026-12-14T03:05:09+00:00";
  DWORD pageSize = 4096;
  // How long the Nth read (1-based, synchronous and queued ones counted
  // together) takes on the virtual clock. A queued read submitted at t ends
  // at t plus its time, whatever else is in flight: the fake device has no
  // limit to how many reads it serves at once.
  std::function<std::int32_t(std::uint64_t)> readMilliseconds = [](std::uint64_t) { return 10; };
  // When set, queued reads are served one at a time, in the order they were
  // submitted, each for this long by its offset: a read ends its time after
  // the later of its submission and the end of the read before it.
  // `readMilliseconds` is then not asked for queued reads.
  std::function<std::int32_t(std::int64_t)> serialMillisecondsAt;
  // How long each printf takes on the virtual clock.
  std::int32_t printMilliseconds = 0;
  // How many bytes the Nth read returns, when less than the device holds.
  std::function<DWORD(std::uint64_t)> readLength;
  // What DescribeReadQueue reports of every queue.
  ReadQueueSetup readQueueSetup = [] {
    ReadQueueSetup setup;
    setup.engine = "fake";
    return setup;
  }();
  // The times ReadThreadClock reports of the Nth thread clock opened (from
  // 0) when the fine clock reads `fineNanoseconds`. Unset: OpenThreadClock
  // fails with kNoThreadClockError, as where the system keeps no processor
  // time per thread.
  std::function<ThreadTimes(std::size_t thread, std::int64_t fineNanoseconds)> threadTimes;
  static constexpr DWORD kNoThreadClockError = 50;  // ERROR_NOT_SUPPORTED
  // Reads beyond this many fail with kReadLimitError, so that a test that
  // forgot its key ends instead of hanging.
  std::uint64_t readLimit = 100000;
  static constexpr DWORD kReadLimitError = 0xFA4E;

  // --- Observation ----------------------------------------------------
  // Every status line ShowProgress was given, in order ("" clears it).
  std::vector<std::string> progress;
  // Every call, in order, with its arguments, e.g. `CloseHandle(h1)`.
  std::vector<std::string> log;
  // The same calls, one event each, in the same order.
  std::vector<FakeEvent> events;
  // What printf wrote, and what went to standard error.
  std::string output;
  std::string errorOutput;
  // The virtual clock; it wraps as a 32-bit millisecond clock does. The fine
  // clock advances with it, in nanoseconds, and never wraps.
  std::int32_t now = 0;
  std::int64_t fineNow = 0;

  // The entries of `log` that start with `prefix`.
  std::vector<std::string> CallsTo(const std::string& prefix) const;
  // The events of every call of `call`, in order.
  std::vector<FakeEvent> EventsOf(Call call) const;
  // The offsets of every positioning call, in order.
  std::vector<std::int64_t> Positions() const;
  // How many calls failed by injection: in all, or of one operation.
  std::uint64_t FaultsFired() const;
  std::uint64_t FaultsFired(Call call) const;
  int OpenHandleCount() const { return static_cast<int>(handles_.size()); }
  std::size_t LiveAllocationCount() const { return allocations_.size(); }
  int OpenReadQueueCount() const { return static_cast<int>(queues_.size()); }
  int OpenThreadClockCount() const { return static_cast<int>(threadClocks_.size()); }
  // Queued reads submitted and not yet taken, in all open queues.
  std::uint32_t ReadsInFlight() const;

  // --- Operations -----------------------------------------------------
  HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                     LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                     DWORD flagsAndAttributes, HANDLE templateFile) override;
  BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                       LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                       LPOVERLAPPED overlapped) override;
  BOOL CloseHandle(HANDLE object) override;
  DWORD GetLastError() override;
  void GetSystemInfo(LPSYSTEM_INFO systemInfo) override;
  BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer,
                        DWORD moveMethod) override;
  BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead, LPDWORD numberOfBytesRead,
                LPOVERLAPPED overlapped) override;
  DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) override;
  BOOL ConvertToWide(const std::string& narrow, std::wstring* wide) override;
  BOOL ConvertToNarrow(const std::wstring& wide, std::string* narrow) override;
  int vprintf(const char* format, std::va_list args) override;
  std::int32_t clock() override;
  int _kbhit() override;
  int _getch() override;
  void* _aligned_malloc(std::size_t size, std::size_t alignment) override;
  void _aligned_free(void* memory) override;
  RunSignal TakeRunSignal() override;
  // Waits until the virtual clock has moved on by `milliseconds` (other
  // threads' reads move it), or some real milliseconds where nothing
  // moves it. In the loop's thread it lets reads in other threads move
  // the clock that far.
  void WaitMilliseconds(std::uint32_t milliseconds) override;
  BOOL ListAvailableProcessors(std::vector<int>* processors) override;
  BOOL PinThreadToProcessor(int processor) override;
  std::int64_t ReadFineClock() override;
  BOOL DescribeVolume(HANDLE device, VolumeDescription* description) override;
  BOOL ReadIoCounters(HANDLE device, IoCounters* counters) override;
  void WriteErrorLine(const std::string& line) override;
  BOOL OpenReadQueue(HANDLE device, std::uint32_t depth, void* buffer, std::uint32_t blockBytes,
                     SlotQueue** queue) override;
  BOOL SubmitReads(SlotQueue* queue, const QueuedRead* reads, std::uint32_t count,
                   Submission when) override;
  int TakeCompletedReads(SlotQueue* queue, CompletedRead* completed, std::uint32_t capacity,
                         std::uint32_t minimum, std::uint32_t waitMilliseconds) override;
  void CloseReadQueue(SlotQueue* queue) override;
  std::uint32_t CancelReadQueue(SlotQueue* queue, std::uint32_t waitMilliseconds) override;
  BOOL DescribeReadQueue(SlotQueue* queue, ReadQueueSetup* setup) override;
  BOOL OpenThreadClock(ThreadClock** clock) override;
  BOOL ReadThreadClock(ThreadClock* clock, ThreadTimes* times) override;
  void CloseThreadClock(ThreadClock* clock) override;
  void FailWithInvalidArgument() override;
  BOOL QualifyPath(const std::string& path, std::string* qualified) override;
  std::string NameDevice(const std::string& devicePath) override;
  std::string DescribeErrorCode(DWORD code) override;
  std::string ReadMachineName() override;
  std::string ReadLocalTime() override;
  std::FILE* OpenTextFile(const std::string& path, DWORD* error) override;
  void ShowProgress(const std::string& text) override;

 private:
  struct OpenFile {
    std::string path;
    std::int64_t position = 0;
    DWORD desiredAccess = 0;
  };
  // A queued read, its outcome fixed when it is submitted; its bytes reach
  // the slot when it is taken.
  struct PendingRead {
    std::uint32_t slot;
    std::int64_t offset;
    std::int64_t endsAt;   // on the fine clock
    std::uint64_t number;  // among all reads, the tie-break for endsAt
    std::size_t event;     // its QueuedRead entry in `events`
    DWORD bytes;
    DWORD error;
  };
  struct FakeReadQueue final : SlotQueue {
    std::string path;
    std::string handle;  // the name of the handle it reads
    unsigned char* buffer = nullptr;
    std::uint32_t blockBytes = 0;
    std::vector<PendingRead> pending;  // in the order they end
  };
  struct FakeThreadClock final : ThreadClock {
    std::size_t number = 0;  // in the order opened, from 0
  };
  struct Injection {
    Call call;
    std::uint64_t nth;
    DWORD error;
    FailMode mode;
  };

  // Records the call in `log` and `events`; returns the event, to be filled
  // in by the operation.
  FakeEvent& Record(Call call, std::string entry, std::string handle = std::string());
  // Counts the call and tells whether an injected failure is due; if so the
  // last-error code is already set and the last event marked.
  bool Fails(Call call);
  OpenFile* Find(HANDLE handle);
  bool KeyWaits() const;
  FakeReadQueue* FindQueue(SlotQueue* queue);
  // Bytes of queued reads that have ended by now but are not yet taken.
  std::uint64_t QueuedBytesEnded() const;
  void Advance(std::int32_t milliseconds);
  // Before a read in another thread than the loop's moves the clock on:
  // waits until the loop lets the clock run (it waits itself), so that
  // readers in threads cannot race the clock past the loop while the system
  // has not yet woken it; a reader that has had no turn in the loop's
  // current wait takes one even where the others' reads used it up.
  void AwaitTheLoopsTurn(std::unique_lock<TurnLock>* hold);
  // Whether a reader thread waits for a turn it has not had in the loop's
  // current wait: the wait lasts until it has had it.
  bool AReaderIsOwedATurn() const;
  std::string NameOf(HANDLE handle) const;

  std::map<std::string, FakeDevice> devices_;
  std::map<std::string, VolumeDescription> descriptions_;
  std::map<std::string, std::function<IoCounters(std::int32_t)>> otherIo_;
  std::map<std::intptr_t, OpenFile> handles_;
  std::intptr_t nextHandle_ = 1;
  std::map<void*, std::size_t> allocations_;  // address -> alignment
  std::map<SlotQueue*, std::unique_ptr<FakeReadQueue>> queues_;
  std::map<ThreadClock*, std::unique_ptr<FakeThreadClock>> threadClocks_;
  std::size_t threadClocksOpened_ = 0;
  std::vector<Injection> injections_;
  std::map<Call, std::uint64_t> callCounts_;
  std::vector<std::int32_t> keys_;
  std::vector<std::pair<std::int32_t, RunSignal>> signals_;
  bool endRequested_ = false;
  std::uint64_t bytesReadBack_ = 0;
  std::size_t keysTaken_ = 0;
  std::uint64_t reads_ = 0;
  std::int64_t serialDeviceFreeAt_ = 0;  // on the fine clock
  DWORD lastError_ = 0;
  mutable TurnLock mutex_;
  std::condition_variable_any clockMoved_;
  // The thread that made the fake, which runs the loop; reads in other
  // threads move the clock only while the loop waits, up to where its wait
  // ends (by one read more for a reader that has had no turn in it).
  std::thread::id loopThread_ = std::this_thread::get_id();
  std::int64_t readersMayRunUntil_ = 0;  // on the fine clock
  // The loop's waits, counted, and the last of them in which each reader
  // thread moved the clock: every reader gets a turn in each wait, so that
  // one the system is slow to wake is not left behind while the others'
  // reads use the wait up.
  std::uint64_t loopWaits_ = 0;
  bool loopWaiting_ = false;
  std::map<std::thread::id, std::uint64_t> lastTurn_;
  std::set<std::thread::id> awaitingTurn_;  // reader threads in AwaitTheLoopsTurn
};

}  // namespace platform
