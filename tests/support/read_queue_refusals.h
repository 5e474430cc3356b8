// The read queue's argument refusals over the system seam, one table run
// against every body (the stand-in, io_uring on a loop device, the
// completion port under Wine): ReadQueue's checks refuse them before a body
// acts, so every body must show the same. Header only: the Windows test
// binary builds it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system.h"

namespace test_support {

enum class RefusedQueueCall { kOpen, kSubmit, kTake, kDescribe };

// A read of a batch: which slot (kStranger: a Read of no queue's), where.
struct BatchRead {
  std::uint32_t slot = 0;
  std::int64_t offset = 0;
};
inline constexpr std::uint32_t kStranger = 0xFFFFFFFF;

struct ReadQueueRefusal {
  const char* name = "";
  RefusedQueueCall call = RefusedQueueCall::kOpen;
  // Open: the depth asked for, which pointer is null, a slot left without
  // its memory or its bytes.
  std::uint32_t depth = 4;
  bool nullSlots = false;
  bool nullQueue = false;
  bool slotWithoutData = false;
  bool slotWithoutBytes = false;
  // Submit and Take: the reads in flight before (slots 0, 1 ...).
  std::uint32_t inFlightBefore = 0;
  // Submit: the batch.
  std::vector<BatchRead> batch;
  // Take: capacity and minimum; a null array of completions.
  std::uint32_t capacity = 4;
  std::uint32_t minimum = 0;
  bool nullCompleted = false;
};

inline ReadQueueRefusal NamedRefusal(const char* name, RefusedQueueCall call) {
  ReadQueueRefusal refusal;
  refusal.name = name;
  refusal.call = call;
  return refusal;
}

inline const std::vector<ReadQueueRefusal>& ReadQueueRefusals() {
  static const std::vector<ReadQueueRefusal> table = [] {
    std::vector<ReadQueueRefusal> cases;
    ReadQueueRefusal c = NamedRefusal("OpenDepthZero", RefusedQueueCall::kOpen);
    c.depth = 0;
    cases.push_back(c);
    c = NamedRefusal("OpenNullSlots", RefusedQueueCall::kOpen);
    c.nullSlots = true;
    cases.push_back(c);
    c = NamedRefusal("OpenNullQueue", RefusedQueueCall::kOpen);
    c.nullQueue = true;
    cases.push_back(c);
    c = NamedRefusal("OpenSlotWithoutData", RefusedQueueCall::kOpen);
    c.slotWithoutData = true;
    cases.push_back(c);
    c = NamedRefusal("OpenSlotWithoutBytes", RefusedQueueCall::kOpen);
    c.slotWithoutBytes = true;
    cases.push_back(c);
    c = NamedRefusal("SubmitReadNotTheQueues", RefusedQueueCall::kSubmit);
    c.batch = {{1, 4096}, {kStranger, 8192}};
    cases.push_back(c);
    c = NamedRefusal("SubmitReadInFlight", RefusedQueueCall::kSubmit);
    c.inFlightBefore = 1;
    c.batch = {{1, 4096}, {0, 8192}};
    cases.push_back(c);
    c = NamedRefusal("SubmitReadTwiceInBatch", RefusedQueueCall::kSubmit);
    c.batch = {{2, 4096}, {2, 8192}};
    cases.push_back(c);
    c = NamedRefusal("SubmitNegativeOffset", RefusedQueueCall::kSubmit);
    c.batch = {{1, 4096}, {2, -4096}};
    cases.push_back(c);
    c = NamedRefusal("SubmitMoreThanDepth", RefusedQueueCall::kSubmit);
    c.inFlightBefore = 2;
    c.batch = {{2, 4096}, {3, 8192}, {0, 12288}};
    cases.push_back(c);
    c = NamedRefusal("TakeMinimumAboveCapacity", RefusedQueueCall::kTake);
    c.inFlightBefore = 3;
    c.capacity = 1;
    c.minimum = 2;
    cases.push_back(c);
    c = NamedRefusal("TakeMinimumAboveInFlight", RefusedQueueCall::kTake);
    c.inFlightBefore = 2;
    c.minimum = 3;
    cases.push_back(c);
    c = NamedRefusal("TakeNothingInFlight", RefusedQueueCall::kTake);
    c.minimum = 1;
    cases.push_back(c);
    c = NamedRefusal("TakeIntoNull", RefusedQueueCall::kTake);
    c.inFlightBefore = 1;
    c.nullCompleted = true;
    cases.push_back(c);
    c = NamedRefusal("DescribeIntoNull", RefusedQueueCall::kDescribe);
    cases.push_back(c);
    return cases;
  }();
  return table;
}

inline std::string ReadQueueRefusalName(const ReadQueueRefusal& refusal) { return refusal.name; }

// Runs one case on `volume` (opened for queued reads, 64 KiB or more) with
// `memory` (5 x 4096 bytes: 4 slots, and a read of no queue's): "" when the call is refused with the
// system's code for an invalid argument and the queue is as it was (the
// reads in flight before, and only they, come back, each still the reader's
// record; every slot takes a new read after), otherwise what went wrong.
inline std::string CheckReadQueueRefusal(platform::System& system,
                                         const ReadQueueRefusal& refusal,
                                         platform::Volume* volume, unsigned char* memory) {
  using platform::ErrorCode;
  using platform::Read;
  using platform::ReadQueue;
  using platform::ReadState;
  const ErrorCode invalid = system.InvalidArgument();
  const auto refusedWith = [invalid](const char* call, ErrorCode code) -> std::string {
    if (code == invalid) return "";
    return std::string(call) + " refused with " + std::to_string(code) + " instead of " +
           std::to_string(invalid);
  };
  Read slots[4];
  for (std::uint32_t i = 0; i < 4; ++i) {
    slots[i].data = memory + std::size_t{i} * 4096;
    slots[i].bytesAsked = 4096;
  }
  ReadQueue* queue = nullptr;
  if (refusal.call == RefusedQueueCall::kOpen) {
    if (refusal.slotWithoutData) slots[2].data = nullptr;
    if (refusal.slotWithoutBytes) slots[3].bytesAsked = 0;
    const ErrorCode code =
        system.OpenReadQueue(volume, refusal.nullSlots ? nullptr : slots, refusal.depth,
                             refusal.nullQueue ? nullptr : &queue);
    if (code == 0) {
      system.CloseReadQueue(queue);
      return "OpenReadQueue was not refused";
    }
    if (queue != nullptr) return "a refused OpenReadQueue set the queue";
    return refusedWith("OpenReadQueue", code);
  }
  if (const ErrorCode code = system.OpenReadQueue(volume, slots, 4, &queue)) {
    return "OpenReadQueue failed: " + std::to_string(code);
  }
  std::string problem;
  std::vector<Read*> before;
  for (std::uint32_t slot = 0; slot < refusal.inFlightBefore; ++slot) {
    slots[slot].offset = std::int64_t{slot} * 65536;
    before.push_back(&slots[slot]);
  }
  if (const ErrorCode code =
          system.SubmitReads(queue, before.data(), static_cast<std::uint32_t>(before.size()),
                             platform::Submission::kNow)) {
    problem = "the reads before failed: " + std::to_string(code);
  }
  Read stranger;
  stranger.data = memory + 4 * 4096;
  stranger.bytesAsked = 4096;
  Read* completed[8] = {};
  if (problem.empty()) {
    switch (refusal.call) {
      case RefusedQueueCall::kSubmit: {
        std::vector<Read*> batch;
        for (const BatchRead& read : refusal.batch) {
          Read* record = read.slot == kStranger ? &stranger : &slots[read.slot];
          if (record->state != ReadState::kInFlight) record->offset = read.offset;
          batch.push_back(record);
        }
        const ErrorCode code = system.SubmitReads(queue, batch.data(),
                                                  static_cast<std::uint32_t>(batch.size()),
                                                  platform::Submission::kNow);
        problem = code == 0 ? "SubmitReads was not refused" : refusedWith("SubmitReads", code);
        // A refused batch leaves no mark.
        for (std::uint32_t slot = refusal.inFlightBefore; problem.empty() && slot < 4; ++slot) {
          if (slots[slot].state == ReadState::kInFlight) {
            problem = "a refused batch left slot " + std::to_string(slot) + " in flight";
          }
        }
        break;
      }
      case RefusedQueueCall::kTake: {
        ErrorCode code = 0;
        if (system.TakeCompletedReads(queue, refusal.nullCompleted ? nullptr : completed,
                                      refusal.capacity, refusal.minimum, std::chrono::milliseconds(1000), &code) != -1) {
          problem = "TakeCompletedReads was not refused";
        } else {
          problem = refusedWith("TakeCompletedReads", code);
        }
        break;
      }
      case RefusedQueueCall::kDescribe: {
        const ErrorCode code = system.DescribeReadQueue(queue, nullptr);
        problem = code == 0 ? "DescribeReadQueue was not refused"
                            : refusedWith("DescribeReadQueue", code);
        break;
      }
      case RefusedQueueCall::kOpen:
        break;
    }
  }
  if (problem.empty() && queue->inFlight != refusal.inFlightBefore) {
    problem = "the refusal left " + std::to_string(queue->inFlight) + " in flight instead of " +
              std::to_string(refusal.inFlightBefore);
  }
  // What was in flight before comes back, and nothing else.
  std::uint32_t taken = 0;
  while (problem.empty() && taken < refusal.inFlightBefore) {
    ErrorCode code = 0;
    const int got =
        system.TakeCompletedReads(queue, completed, 8, 1, platform::kWaitWithoutBound, &code);
    if (got < 0) problem = "taking the reads before failed: " + std::to_string(code);
    for (int i = 0; i < got; ++i) {
      const Read* read = completed[i];
      if (read < slots || read >= slots + refusal.inFlightBefore || read->error != 0 ||
          read->bytesRead != 4096 || read->state != ReadState::kEnded) {
        problem = "a read came back that was not one of those before, or not whole";
      }
    }
    taken += got > 0 ? static_cast<std::uint32_t>(got) : 0;
  }
  if (problem.empty() && taken != refusal.inFlightBefore) {
    problem = std::to_string(taken) + " reads came back instead of " +
              std::to_string(refusal.inFlightBefore);
  }
  // Every slot takes a read again: a full batch, and its four come back.
  Read* all[4];
  for (std::uint32_t i = 0; i < 4; ++i) {
    slots[i].offset = std::int64_t{i} * 4096;
    all[i] = &slots[i];
  }
  if (problem.empty()) {
    if (const ErrorCode code = system.SubmitReads(queue, all, 4, platform::Submission::kNow)) {
      problem = "a full batch after the refusal failed: " + std::to_string(code);
    }
  }
  for (taken = 0; problem.empty() && taken < 4;) {
    ErrorCode code = 0;
    const int got = system.TakeCompletedReads(queue, completed, 8, 4 - taken,
                                              platform::kWaitWithoutBound, &code);
    if (got < 0) problem = "taking the full batch failed: " + std::to_string(code);
    taken += got > 0 ? static_cast<std::uint32_t>(got) : 0;
  }
  ErrorCode code = 0;
  if (problem.empty() && system.TakeCompletedReads(queue, completed, 8, 0, std::chrono::nanoseconds::zero(), &code) != 0) {
    problem = "more reads came back than were submitted";
  }
  system.CloseReadQueue(queue);
  return problem;
}

}  // namespace test_support
