// The queued reads' argument refusals, one table run against every body
// (the fake, io_uring on a loop device, the completion port under Wine):
// the seam refuses them before any body sees them, so every body must show
// the same. Header only: the Windows test binary builds it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace test_support {

enum class RefusedCall { Open, Submit, Take, Describe };

struct QueueRefusal {
  const char* name = "";
  RefusedCall call = RefusedCall::Open;
  // Open: the depth and block asked for, and which pointer is null.
  std::uint32_t depth = 4;
  std::uint32_t blockBytes = 4096;
  bool nullBuffer = false;
  bool nullQueue = false;
  // Submit and Take: the reads in flight before (into slots 0, 1 ...).
  std::uint32_t inFlightBefore = 0;
  // Submit: the batch (slot, offset).
  std::vector<platform::QueuedRead> batch;
  // Take: capacity and minimum; a null array of completions.
  std::uint32_t capacity = 4;
  std::uint32_t minimum = 0;
  bool nullCompleted = false;
};

inline QueueRefusal Named(const char* name, RefusedCall call) {
  QueueRefusal refusal;
  refusal.name = name;
  refusal.call = call;
  return refusal;
}

inline const std::vector<QueueRefusal>& QueueRefusals() {
  static const std::vector<QueueRefusal> table = [] {
    std::vector<QueueRefusal> cases;
    auto add = [&cases](QueueRefusal refusal) { cases.push_back(std::move(refusal)); };
    QueueRefusal c = Named("OpenDepthZero", RefusedCall::Open);
    c.depth = 0;
    add(c);
    c = Named("OpenBlockZero", RefusedCall::Open);
    c.blockBytes = 0;
    add(c);
    c = Named("OpenNullBuffer", RefusedCall::Open);
    c.nullBuffer = true;
    add(c);
    c = Named("OpenNullQueue", RefusedCall::Open);
    c.nullQueue = true;
    add(c);
    c = Named("SubmitSlotOutOfRange", RefusedCall::Submit);
    c.batch = {{4096, 1}, {8192, 4}};
    add(c);
    c = Named("SubmitSlotInFlight", RefusedCall::Submit);
    c.inFlightBefore = 1;
    c.batch = {{4096, 1}, {8192, 0}};
    add(c);
    c = Named("SubmitSlotTwiceInBatch", RefusedCall::Submit);
    c.batch = {{4096, 2}, {8192, 2}};
    add(c);
    c = Named("SubmitNegativeOffset", RefusedCall::Submit);
    c.batch = {{4096, 1}, {-4096, 2}};
    add(c);
    c = Named("SubmitMoreThanDepth", RefusedCall::Submit);
    c.inFlightBefore = 2;
    c.batch = {{4096, 2}, {8192, 3}, {12288, 0}};
    add(c);
    c = Named("TakeMinimumAboveCapacity", RefusedCall::Take);
    c.inFlightBefore = 3;
    c.capacity = 1;
    c.minimum = 2;
    add(c);
    c = Named("TakeMinimumAboveInFlight", RefusedCall::Take);
    c.inFlightBefore = 2;
    c.minimum = 3;
    add(c);
    c = Named("TakeNothingInFlight", RefusedCall::Take);
    c.minimum = 1;
    add(c);
    c = Named("TakeIntoNull", RefusedCall::Take);
    c.inFlightBefore = 1;
    c.nullCompleted = true;
    add(c);
    c = Named("DescribeIntoNull", RefusedCall::Describe);
    add(c);
    return cases;
  }();
  return table;
}

inline std::string QueueRefusalName(const QueueRefusal& refusal) { return refusal.name; }

// Runs one case on `device` with `buffer` (4 slots of 4096 bytes): "" when
// the call is refused with `invalidCode` and the queue is as it was (the
// reads in flight before, and only they, come back; every slot takes a new
// read after), otherwise what went wrong.
inline std::string CheckQueueRefusal(const QueueRefusal& refusal, HANDLE device, void* buffer,
                                     DWORD invalidCode) {
  using platform::CompletedRead;
  using platform::QueuedRead;
  using platform::SlotQueue;
  const auto refusedWith = [invalidCode](const char* call) -> std::string {
    const DWORD code = platform::GetLastError();
    if (code == invalidCode) return "";
    return std::string(call) + " refused with " + std::to_string(code) + " instead of " +
           std::to_string(invalidCode);
  };
  SlotQueue* queue = nullptr;
  if (refusal.call == RefusedCall::Open) {
    if (platform::OpenReadQueue(device, refusal.depth, refusal.nullBuffer ? nullptr : buffer,
                                refusal.blockBytes, refusal.nullQueue ? nullptr : &queue)) {
      platform::CloseReadQueue(queue);
      return "OpenReadQueue was not refused";
    }
    if (queue != nullptr) return "a refused OpenReadQueue set the queue";
    return refusedWith("OpenReadQueue");
  }
  if (!platform::OpenReadQueue(device, 4, buffer, 4096, &queue)) {
    return "OpenReadQueue failed: " + std::to_string(platform::GetLastError());
  }
  std::string problem;
  std::vector<QueuedRead> before;
  for (std::uint32_t slot = 0; slot < refusal.inFlightBefore; ++slot) {
    before.push_back(QueuedRead{std::int64_t{slot} * 65536, slot});
  }
  if (!platform::SubmitReads(queue, before.data(), static_cast<std::uint32_t>(before.size()))) {
    problem = "the reads before failed: " + std::to_string(platform::GetLastError());
  }
  CompletedRead completed[8];
  if (problem.empty()) {
    switch (refusal.call) {
      case RefusedCall::Submit:
        if (platform::SubmitReads(queue, refusal.batch.data(),
                                  static_cast<std::uint32_t>(refusal.batch.size()))) {
          problem = "SubmitReads was not refused";
        } else {
          problem = refusedWith("SubmitReads");
        }
        break;
      case RefusedCall::Take:
        if (platform::TakeCompletedReads(queue, refusal.nullCompleted ? nullptr : completed,
                                         refusal.capacity, refusal.minimum) != -1) {
          problem = "TakeCompletedReads was not refused";
        } else {
          problem = refusedWith("TakeCompletedReads");
        }
        break;
      case RefusedCall::Describe:
        if (platform::DescribeReadQueue(queue, nullptr)) {
          problem = "DescribeReadQueue was not refused";
        } else {
          problem = refusedWith("DescribeReadQueue");
        }
        break;
      case RefusedCall::Open:
        break;
    }
  }
  // What was in flight before comes back, and nothing else.
  std::uint32_t taken = 0;
  while (problem.empty() && taken < refusal.inFlightBefore) {
    const int got = platform::TakeCompletedReads(queue, completed, 8, 1);
    if (got < 0) problem = "taking the reads before failed: " + std::to_string(platform::GetLastError());
    for (int i = 0; i < got; ++i) {
      if (completed[i].slot >= refusal.inFlightBefore || completed[i].error != 0) {
        problem = "a read came back from slot " + std::to_string(completed[i].slot) +
                  " with error " + std::to_string(completed[i].error);
      }
    }
    taken += got > 0 ? static_cast<std::uint32_t>(got) : 0;
  }
  if (problem.empty() && taken != refusal.inFlightBefore) {
    problem = std::to_string(taken) + " reads came back instead of " +
              std::to_string(refusal.inFlightBefore);
  }
  // Every slot is free again: a full batch is taken, and its four come back.
  const QueuedRead all[] = {{0, 0}, {4096, 1}, {8192, 2}, {12288, 3}};
  if (problem.empty() && !platform::SubmitReads(queue, all, 4)) {
    problem = "a full batch after the refusal failed: " + std::to_string(platform::GetLastError());
  }
  for (taken = 0; problem.empty() && taken < 4;) {
    const int got = platform::TakeCompletedReads(queue, completed, 8, 4 - taken);
    if (got < 0) problem = "taking the full batch failed: " + std::to_string(platform::GetLastError());
    taken += got > 0 ? static_cast<std::uint32_t>(got) : 0;
  }
  if (problem.empty() && platform::TakeCompletedReads(queue, completed, 8, 0) != 0) {
    problem = "more reads came back than were submitted";
  }
  platform::CloseReadQueue(queue);
  return problem;
}

}  // namespace test_support
