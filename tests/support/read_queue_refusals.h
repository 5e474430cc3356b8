// The read queue's refusals, one table run against every System (the model,
// io_uring on a loop device, the completion port under Wine): ReadQueue's
// guard refuses them before a body acts, so every body must show the same:
// the call fails with the system's code for an invalid argument and the
// queue is as it was. Header only: the Windows test binary builds it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system.h"

namespace test_support {

enum class RefusedQueueCall { Open, Submit, Take };

struct ReadQueueRefusal {
  const char* name = "";
  RefusedQueueCall call = RefusedQueueCall::Open;
  // Open: the depth asked for; which pointer is null; a slot left without
  // its memory or its bytes.
  std::uint32_t depth = 4;
  bool nullSlots = false;
  bool nullQueue = false;
  bool slotWithoutData = false;
  bool slotWithoutBytes = false;
  // Submit and Take: the reads in flight before (slots 0, 1 ...).
  std::uint32_t inFlightBefore = 0;
  // Submit: the batch, by slot (-1: a read that is not the queue's), with
  // its offsets; a null array.
  std::vector<int> batchSlots;
  std::vector<std::int64_t> batchOffsets;
  bool nullBatch = false;
  // Take: capacity and minimum; a null array of completions.
  std::uint32_t capacity = 4;
  std::uint32_t minimum = 0;
  bool nullCompleted = false;
};

inline const std::vector<ReadQueueRefusal>& ReadQueueRefusals() {
  static const std::vector<ReadQueueRefusal> table = [] {
    std::vector<ReadQueueRefusal> cases;
    const auto named = [&cases](const char* name, RefusedQueueCall call) -> ReadQueueRefusal& {
      cases.emplace_back();
      cases.back().name = name;
      cases.back().call = call;
      return cases.back();
    };
    named("OpenDepthZero", RefusedQueueCall::Open).depth = 0;
    named("OpenNullSlots", RefusedQueueCall::Open).nullSlots = true;
    named("OpenNullQueue", RefusedQueueCall::Open).nullQueue = true;
    named("OpenSlotWithoutData", RefusedQueueCall::Open).slotWithoutData = true;
    named("OpenSlotWithoutBytes", RefusedQueueCall::Open).slotWithoutBytes = true;
    ReadQueueRefusal* c = &named("SubmitReadNotTheQueues", RefusedQueueCall::Submit);
    c->batchSlots = {1, -1};
    c->batchOffsets = {4096, 8192};
    c = &named("SubmitReadInFlight", RefusedQueueCall::Submit);
    c->inFlightBefore = 1;
    c->batchSlots = {1, 0};
    c->batchOffsets = {4096, 8192};
    c = &named("SubmitReadTwiceInBatch", RefusedQueueCall::Submit);
    c->batchSlots = {2, 2};
    c->batchOffsets = {4096, 8192};
    c = &named("SubmitNegativeOffset", RefusedQueueCall::Submit);
    c->batchSlots = {1, 2};
    c->batchOffsets = {4096, -4096};
    c = &named("SubmitMoreThanDepth", RefusedQueueCall::Submit);
    c->inFlightBefore = 2;
    c->batchSlots = {2, 3, 0};
    c->batchOffsets = {4096, 8192, 12288};
    c = &named("SubmitNullBatch", RefusedQueueCall::Submit);
    c->nullBatch = true;
    c->batchSlots = {1};
    c->batchOffsets = {4096};
    c = &named("TakeMinimumAboveCapacity", RefusedQueueCall::Take);
    c->inFlightBefore = 3;
    c->capacity = 1;
    c->minimum = 2;
    c = &named("TakeMinimumAboveInFlight", RefusedQueueCall::Take);
    c->inFlightBefore = 2;
    c->minimum = 3;
    named("TakeNothingInFlight", RefusedQueueCall::Take).minimum = 1;
    c = &named("TakeIntoNull", RefusedQueueCall::Take);
    c->inFlightBefore = 1;
    c->nullCompleted = true;
    return cases;
  }();
  return table;
}

// Runs one case on `volume` (opened for queued reading) with four slots of
// 4096 bytes at `memory`: "" where the call is refused with the system's
// code for an invalid argument and the queue is as it was (the reads in
// flight before, and only they, come back; every slot takes a new read
// after), otherwise what went wrong.
inline std::string CheckReadQueueRefusal(const ReadQueueRefusal& refusal, platform::System& system,
                                         platform::Volume* volume, unsigned char* memory) {
  using platform::ErrorCode;
  using platform::Read;
  using platform::ReadQueue;
  constexpr std::uint32_t kSlotBytes = 4096;
  const ErrorCode invalid = system.InvalidArgument();
  const auto refusedWith = [invalid](const char* call, ErrorCode code) -> std::string {
    if (code == invalid) return "";
    return std::string(call) + " refused with " + std::to_string(code) + " instead of " +
           std::to_string(invalid);
  };
  Read slots[4];
  for (std::uint32_t i = 0; i < 4; ++i) {
    slots[i].data = memory + i * kSlotBytes;
    slots[i].bytesAsked = kSlotBytes;
  }
  ReadQueue* queue = nullptr;
  if (refusal.call == RefusedQueueCall::Open) {
    if (refusal.slotWithoutData) slots[2].data = nullptr;
    if (refusal.slotWithoutBytes) slots[1].bytesAsked = 0;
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
  ErrorCode code = system.OpenReadQueue(volume, slots, 4, &queue);
  if (code != 0) return "OpenReadQueue failed: " + std::to_string(code);
  std::string problem;
  std::vector<Read*> before;
  for (std::uint32_t slot = 0; slot < refusal.inFlightBefore; ++slot) {
    slots[slot].offset = std::int64_t{slot} * 65536;
    before.push_back(&slots[slot]);
  }
  code = system.SubmitReads(queue, before.data(), static_cast<std::uint32_t>(before.size()),
                            platform::Submission::kNow);
  if (code != 0) problem = "the reads before failed: " + std::to_string(code);
  Read* completed[8] = {};
  Read outsider;
  outsider.data = memory;
  outsider.bytesAsked = kSlotBytes;
  if (problem.empty() && refusal.call == RefusedQueueCall::Submit) {
    std::vector<Read*> batch;
    for (std::size_t i = 0; i < refusal.batchSlots.size(); ++i) {
      Read* read = refusal.batchSlots[i] < 0 ? &outsider : &slots[refusal.batchSlots[i]];
      // A read in flight keeps its own offset: the refusal may not touch it.
      if (read->state != platform::ReadState::kInFlight) read->offset = refusal.batchOffsets[i];
      batch.push_back(read);
    }
    code = system.SubmitReads(queue, refusal.nullBatch ? nullptr : batch.data(),
                              static_cast<std::uint32_t>(batch.size()), platform::Submission::kNow);
    problem = code == 0 ? "SubmitReads was not refused" : refusedWith("SubmitReads", code);
  } else if (problem.empty() && refusal.call == RefusedQueueCall::Take) {
    code = 0;
    const int got = system.TakeCompletedReads(queue, refusal.nullCompleted ? nullptr : completed,
                                              refusal.capacity, refusal.minimum, 1000, &code);
    problem =
        got != -1 ? "TakeCompletedReads was not refused" : refusedWith("TakeCompletedReads", code);
  }
  // What was in flight before comes back, and nothing else.
  std::uint32_t taken = 0;
  while (problem.empty() && taken < refusal.inFlightBefore) {
    const int got =
        system.TakeCompletedReads(queue, completed, 8, 1, platform::kWaitWithoutBound, &code);
    if (got < 0) problem = "taking the reads before failed: " + std::to_string(code);
    for (int i = 0; i < got; ++i) {
      const std::ptrdiff_t slot = completed[i] - slots;
      if (slot < 0 || slot >= static_cast<std::ptrdiff_t>(refusal.inFlightBefore) ||
          completed[i]->error != 0) {
        problem = "a read came back from slot " + std::to_string(slot) + " with error " +
                  std::to_string(completed[i]->error);
      }
    }
    taken += got > 0 ? static_cast<std::uint32_t>(got) : 0;
  }
  if (problem.empty() && taken != refusal.inFlightBefore) {
    problem = std::to_string(taken) + " reads came back instead of " +
              std::to_string(refusal.inFlightBefore);
  }
  // Every slot is free again: a full batch is taken, and its four come back.
  Read* all[4];
  for (std::uint32_t i = 0; i < 4; ++i) {
    slots[i].offset = std::int64_t{i} * kSlotBytes;
    all[i] = &slots[i];
  }
  if (problem.empty()) {
    code = system.SubmitReads(queue, all, 4, platform::Submission::kNow);
    if (code != 0) problem = "a full batch after the refusal failed: " + std::to_string(code);
  }
  for (taken = 0; problem.empty() && taken < 4;) {
    const int got = system.TakeCompletedReads(queue, completed, 8, 4 - taken,
                                              platform::kWaitWithoutBound, &code);
    if (got < 0) problem = "taking the full batch failed: " + std::to_string(code);
    taken += got > 0 ? static_cast<std::uint32_t>(got) : 0;
  }
  if (problem.empty() && system.TakeCompletedReads(queue, completed, 8, 0, 0, &code) != 0) {
    problem = "more reads came back than were submitted";
  }
  system.CloseReadQueue(queue);
  return problem;
}

}  // namespace test_support
