// Faults on cue over any System, as SQLite's test VFS fails the Nth call:
// the Nth call of an operation fails with a chosen code, once or from then
// on, and what fired is counted. It wraps the model or a real body alike;
// what it does not fail it hands on untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system_wrapper.h"

namespace platform {
namespace fake {

// The operations that can be made to fail.
enum class Operation {
  ResolveVolume,  // fails as the current directory's query would
  OpenVolume,
  ReadGeometry,
  ReadAlignment,
  ReadVolumeLength,
  ReadAt,  // at the step the fault names
  DescribeVolume,
  ReadIoCounters,
  OpenReadQueue,
  SubmitReads,
  // One read of a SubmitReads batch, counted as submitted: it ends with the
  // code, and no bytes; SubmitReads itself succeeds.
  QueuedRead,
  TakeCompletedReads,
  AllocateAligned,  // gives nullptr
  WriteOutput,      // nothing is written
  ListAvailableProcessors,
  PinThreadToProcessor,
  OpenThreadClock,
  ReadThreadClock,
  OpenTextFile,
};

enum class FailMode {
  Once,        // only the Nth call fails
  FromThenOn,  // the Nth call and every later one
};

struct Fault {
  Operation operation = Operation::OpenVolume;
  std::uint64_t nth = 1;  // 1-based
  ErrorCode code = 0;
  FailMode mode = FailMode::Once;
  // ReadAt: the step that fails.
  ReadStep step = ReadStep::kReading;
  // ResolveVolume: the failed operation, as its line names it.
  std::string resolving = "GetCurrentDirectory";
};

// A fault that fired: on which call of its operation, and when by the
// wrapped system's clock.
struct FiredFault {
  Operation operation = Operation::OpenVolume;
  std::uint64_t call = 0;
  std::int64_t atNanoseconds = 0;
};

class Faults final : public SystemWrapper {
 public:
  explicit Faults(System& target) : SystemWrapper(target) {}

  // Set before the run: a fault added while calls are made may be missed.
  void Fail(Fault fault);
  // The usual case: the Nth call fails with `code`.
  void Fail(Operation operation, std::uint64_t nth, ErrorCode code, FailMode mode = FailMode::Once);

  // How many calls failed by a fault: in all, or of one operation.
  std::uint64_t Fired() const;
  std::uint64_t Fired(Operation operation) const;
  // How many calls of `operation` came through (failed ones included).
  std::uint64_t Calls(Operation operation) const;
  // Every fault that fired, in order.
  std::vector<FiredFault> FiredLog() const;
  // Called as each fault fires, before its call returns: a test may note
  // where the wrapped system's own log stood. Set before the run.
  std::function<void(const FiredFault&)> whenFired;

  bool ResolveVolume(const char* argument, ResolvedVolume* volume,
                     ResolveFailure* failure) override;
  ErrorCode OpenVolume(const std::string& devicePath, OpenFor use, Volume** volume) override;
  ErrorCode ReadGeometry(Volume* volume, VolumeGeometry* geometry) override;
  ErrorCode ReadAlignment(Volume* volume, VolumeAlignment* alignment) override;
  ErrorCode ReadVolumeLength(Volume* volume, std::int64_t* lengthBytes) override;
  ReadStep ReadAt(Volume* volume, Read* read) override;
  ErrorCode DescribeVolume(Volume* volume, VolumeDescription* description) override;
  ErrorCode ReadIoCounters(Volume* volume, IoCounters* counters) override;
  ErrorCode OpenReadQueue(Volume* volume, Read* slots, std::uint32_t depth,
                          ReadQueue** queue) override;
  ErrorCode SubmitReads(ReadQueue* queue, Read* const* reads, std::uint32_t count,
                        Submission when) override;
  int TakeCompletedReads(ReadQueue* queue, Read** completed, std::uint32_t capacity,
                         std::uint32_t minimum, std::chrono::nanoseconds wait,
                         ErrorCode* error) override;
  // Forget the faults that fell on reads the queue no longer holds.
  std::uint32_t CancelReadQueue(ReadQueue* queue, std::uint32_t waitMilliseconds) override;
  void CloseReadQueue(ReadQueue* queue) override;
  void* AllocateAligned(std::size_t bytes) override;
  ErrorCode WriteOutput(const std::string& text) override;
  ErrorCode ListAvailableProcessors(std::vector<int>* processors) override;
  ErrorCode PinThreadToProcessor(int processor) override;
  ErrorCode OpenThreadClock(ThreadClock** clock) override;
  ErrorCode ReadThreadClock(ThreadClock* clock, ThreadTimes* times) override;
  std::FILE* OpenTextFile(const std::string& path, ErrorCode* error) override;

 private:
  // Forgets the faults on `queue`'s reads that are not in flight (all: its
  // close).
  void ForgetReads(const ReadQueue* queue, bool all);
  // Counts the call; the fault due on it, if any.
  const Fault* Due(Operation operation);

  // Reader threads call through it at once where nothing serialises them.
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  std::map<Operation, std::uint64_t> calls_;
  std::vector<FiredFault> fired_;
  // Queued reads a fault fell on, and their codes, until they are taken.
  std::map<const Read*, ErrorCode> doomed_;
};

}  // namespace fake
}  // namespace platform
