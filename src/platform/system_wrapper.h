// A System that hands every operation to another one, as leveldb's
// EnvWrapper does: a layer (faults, turn-taking, a log) derives from it and
// overrides only what it adds, and stays whole when the seam grows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/system.h"

namespace platform {

// Passes each call to one target System with its arguments and result untouched, and holds no
// state but the pointer to it. A derived layer does its own work, then calls the base method or
// target() to go one step down, so layers stack by wrapping one another. Volumes, queues and
// thread clocks are the target's own objects and reach the caller unwrapped, so they must come
// back to the same target. Calls the target makes on itself bypass the layer's overrides.
class SystemWrapper : public System {
 public:
  // The target is not owned and must outlive the wrapper.
  explicit SystemWrapper(System& target) : target_(&target) {}

  System& target() const { return *target_; }

  bool ResolveVolume(const char* argument, ResolvedVolume* volume,
                     ResolveFailure* failure) override {
    return target_->ResolveVolume(argument, volume, failure);
  }
  ErrorCode OpenVolume(const std::string& devicePath, OpenFor use, Volume** volume) override {
    return target_->OpenVolume(devicePath, use, volume);
  }
  void CloseVolume(Volume* volume) override { target_->CloseVolume(volume); }
  ErrorCode ReadGeometry(Volume* volume, VolumeGeometry* geometry) override {
    return target_->ReadGeometry(volume, geometry);
  }
  ErrorCode ReadAlignment(Volume* volume, VolumeAlignment* alignment) override {
    return target_->ReadAlignment(volume, alignment);
  }
  ErrorCode ReadVolumeLength(Volume* volume, std::int64_t* lengthBytes) override {
    return target_->ReadVolumeLength(volume, lengthBytes);
  }
  // Failure is reported twice, as the returned step and in the record's error, so a layer that
  // injects one must set both.
  ReadStep ReadAt(Volume* volume, Read* read) override { return target_->ReadAt(volume, read); }
  ErrorCode DescribeVolume(Volume* volume, VolumeDescription* description) override {
    return target_->DescribeVolume(volume, description);
  }
  ErrorCode ReadIoCounters(Volume* volume, IoCounters* counters) override {
    return target_->ReadIoCounters(volume, counters);
  }
  // The Windows target finds a completed read by its index in `slots`, so a layer must pass on the
  // caller's array, not a copy.
  ErrorCode OpenReadQueue(Volume* volume, Read* slots, std::uint32_t depth,
                          ReadQueue** queue) override {
    return target_->OpenReadQueue(volume, slots, depth, queue);
  }
  // On Windows, 0 does not mean that every read started: one that ReadFile refuses comes back
  // through TakeCompletedReads with its error.
  ErrorCode SubmitReads(ReadQueue* queue, Read* const* reads, std::uint32_t count,
                        Submission when) override {
    return target_->SubmitReads(queue, reads, count, when);
  }
  // On Windows a negative `wait` has no bound, and others round up to whole milliseconds:
  // 2,500,000 ns left gives (2,500,000 + 999,999) / 1,000,000 = 3 ms.
  int TakeCompletedReads(ReadQueue* queue, Read** completed, std::uint32_t capacity,
                         std::uint32_t minimum, std::chrono::nanoseconds wait,
                         ErrorCode* error) override {
    return target_->TakeCompletedReads(queue, completed, capacity, minimum, wait,
                                       error);
  }
  // Returns how many reads are still in flight; unless it is 0, the slots' memory must stay valid.
  std::uint32_t CancelReadQueue(ReadQueue* queue, std::uint32_t waitMilliseconds) override {
    return target_->CancelReadQueue(queue, waitMilliseconds);
  }
  void CloseReadQueue(ReadQueue* queue) override { target_->CloseReadQueue(queue); }
  ErrorCode DescribeReadQueue(ReadQueue* queue, ReadQueueSetup* setup) override {
    return target_->DescribeReadQueue(queue, setup);
  }
  void* AllocateAligned(std::size_t bytes) override { return target_->AllocateAligned(bytes); }
  void FreeAligned(void* memory) override { target_->FreeAligned(memory); }
  std::int64_t NowNanoseconds() override { return target_->NowNanoseconds(); }
  void WaitMilliseconds(std::uint32_t milliseconds) override {
    target_->WaitMilliseconds(milliseconds);
  }
  // The Windows target measures `deadline` against its own NowNanoseconds, so a layer that alters
  // the clock must override this too.
  void WaitUntilNanoseconds(std::int64_t deadline) override {
    target_->WaitUntilNanoseconds(deadline);
  }
  std::int64_t WallClockNanoseconds() override { return target_->WallClockNanoseconds(); }
  bool KeyWaiting() override { return target_->KeyWaiting(); }
  void TakeKey() override { target_->TakeKey(); }
  RunSignal TakeRunSignal() override { return target_->TakeRunSignal(); }
  ErrorCode WriteOutput(const std::string& text) override { return target_->WriteOutput(text); }
  void WriteErrorLine(const std::string& line) override { target_->WriteErrorLine(line); }
  void ShowProgress(const std::string& text) override { target_->ShowProgress(text); }
  ErrorCode ListAvailableProcessors(std::vector<int>* processors) override {
    return target_->ListAvailableProcessors(processors);
  }
  ErrorCode PinThreadToProcessor(int processor) override {
    return target_->PinThreadToProcessor(processor);
  }
  ErrorCode OpenThreadClock(ThreadClock** clock) override {
    return target_->OpenThreadClock(clock);
  }
  ErrorCode ReadThreadClock(ThreadClock* clock, ThreadTimes* times) override {
    return target_->ReadThreadClock(clock, times);
  }
  void CloseThreadClock(ThreadClock* clock) override { target_->CloseThreadClock(clock); }
  std::string DescribeErrorCode(ErrorCode code) override {
    return target_->DescribeErrorCode(code);
  }
  std::string ReadMachineName() override { return target_->ReadMachineName(); }
  std::string ReadLocalTime() override { return target_->ReadLocalTime(); }
  std::FILE* OpenTextFile(const std::string& path, ErrorCode* error) override {
    return target_->OpenTextFile(path, error);
  }
  // Error codes belong to the target's platform, so a layer that refuses arguments itself can
  // return this one.
  ErrorCode InvalidArgument() override { return target_->InvalidArgument(); }

 private:
  System* target_;
};

}  // namespace platform
