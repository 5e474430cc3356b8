// The whole program's console in one transcript: standard output, standard
// error and the status line in the order the program wrote them, over any
// system it forwards the rest to (the stand-in's, through RealSystem()).
#pragma once

#include <string>
#include <vector>

#include "platform/system.h"

class ConsoleTranscript final : public platform::System {
 public:
  explicit ConsoleTranscript(platform::System& base) : base_(base) {}

  // "out: 12.000000 MB/s\n", "err: printf() failed: 28", "status: randread:
  // profile 1 of 2, 1M:8, 2 s left", "status: " (cleared).
  std::vector<std::string> entries;
  // The status line's calls alone, in order.
  std::vector<std::string> StatusCalls() const {
    std::vector<std::string> calls;
    for (const std::string& entry : entries) {
      if (entry.rfind("status: ", 0) == 0) calls.push_back(entry.substr(8));
    }
    return calls;
  }

  platform::ErrorCode WriteOutput(const std::string& text) override {
    entries.push_back("out: " + text);
    return base_.WriteOutput(text);
  }
  void WriteErrorLine(const std::string& line) override {
    entries.push_back("err: " + line);
    base_.WriteErrorLine(line);
  }
  void ShowProgress(const std::string& text) override {
    entries.push_back("status: " + text);
    base_.ShowProgress(text);
  }

  bool ResolveVolume(const char* argument, platform::ResolvedVolume* volume,
                     platform::ResolveFailure* failure) override {
    return base_.ResolveVolume(argument, volume, failure);
  }
  platform::ErrorCode OpenVolume(const std::string& devicePath, platform::OpenFor use,
                                 platform::Volume** volume) override {
    return base_.OpenVolume(devicePath, use, volume);
  }
  void CloseVolume(platform::Volume* volume) override { base_.CloseVolume(volume); }
  platform::ErrorCode ReadGeometry(platform::Volume* volume,
                                   platform::VolumeGeometry* geometry) override {
    return base_.ReadGeometry(volume, geometry);
  }
  platform::ErrorCode ReadAlignment(platform::Volume* volume,
                                    platform::VolumeAlignment* alignment) override {
    return base_.ReadAlignment(volume, alignment);
  }
  platform::ErrorCode ReadVolumeLength(platform::Volume* volume,
                                       std::int64_t* lengthBytes) override {
    return base_.ReadVolumeLength(volume, lengthBytes);
  }
  platform::ReadStep ReadAt(platform::Volume* volume, platform::Read* read) override {
    return base_.ReadAt(volume, read);
  }
  platform::ErrorCode DescribeVolume(platform::Volume* volume,
                                     platform::VolumeDescription* description) override {
    return base_.DescribeVolume(volume, description);
  }
  platform::ErrorCode ReadIoCounters(platform::Volume* volume,
                                     platform::IoCounters* counters) override {
    return base_.ReadIoCounters(volume, counters);
  }
  platform::ErrorCode OpenReadQueue(platform::Volume* volume, platform::Read* slots,
                                    std::uint32_t depth, platform::ReadQueue** queue) override {
    return base_.OpenReadQueue(volume, slots, depth, queue);
  }
  platform::ErrorCode SubmitReads(platform::ReadQueue* queue, platform::Read* const* reads,
                                  std::uint32_t count, platform::Submission when) override {
    return base_.SubmitReads(queue, reads, count, when);
  }
  int TakeCompletedReads(platform::ReadQueue* queue, platform::Read** completed,
                         std::uint32_t capacity, std::uint32_t minimum,
                         std::uint32_t waitMilliseconds, platform::ErrorCode* error) override {
    return base_.TakeCompletedReads(queue, completed, capacity, minimum, waitMilliseconds, error);
  }
  std::uint32_t CancelReadQueue(platform::ReadQueue* queue,
                                std::uint32_t waitMilliseconds) override {
    return base_.CancelReadQueue(queue, waitMilliseconds);
  }
  void CloseReadQueue(platform::ReadQueue* queue) override { base_.CloseReadQueue(queue); }
  platform::ErrorCode DescribeReadQueue(platform::ReadQueue* queue,
                                        platform::ReadQueueSetup* setup) override {
    return base_.DescribeReadQueue(queue, setup);
  }
  void* AllocateAligned(std::size_t bytes) override { return base_.AllocateAligned(bytes); }
  void FreeAligned(void* memory) override { base_.FreeAligned(memory); }
  std::int64_t NowNanoseconds() override { return base_.NowNanoseconds(); }
  void WaitMilliseconds(std::uint32_t milliseconds) override {
    base_.WaitMilliseconds(milliseconds);
  }
  bool KeyWaiting() override { return base_.KeyWaiting(); }
  void TakeKey() override { base_.TakeKey(); }
  platform::RunSignal TakeRunSignal() override { return base_.TakeRunSignal(); }
  platform::ErrorCode ListAvailableProcessors(std::vector<int>* processors) override {
    return base_.ListAvailableProcessors(processors);
  }
  platform::ErrorCode PinThreadToProcessor(int processor) override {
    return base_.PinThreadToProcessor(processor);
  }
  platform::ErrorCode OpenThreadClock(platform::ThreadClock** clock) override {
    return base_.OpenThreadClock(clock);
  }
  platform::ErrorCode ReadThreadClock(platform::ThreadClock* clock,
                                      platform::ThreadTimes* times) override {
    return base_.ReadThreadClock(clock, times);
  }
  void CloseThreadClock(platform::ThreadClock* clock) override { base_.CloseThreadClock(clock); }
  std::string DescribeErrorCode(platform::ErrorCode code) override {
    return base_.DescribeErrorCode(code);
  }
  std::string ReadMachineName() override { return base_.ReadMachineName(); }
  std::string ReadLocalTime() override { return base_.ReadLocalTime(); }
  std::FILE* OpenTextFile(const std::string& path, platform::ErrorCode* error) override {
    return base_.OpenTextFile(path, error);
  }
  platform::ErrorCode InvalidArgument() override { return base_.InvalidArgument(); }

 private:
  platform::System& base_;
};
