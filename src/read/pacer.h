// A paced reader's schedule: when each of its reads is due, how many are
// due and not yet sent (its backlog), from its share of the run's rate.
#pragma once

#include <cstdint>
#include <random>

#include "read/point.h"

// A read that goes out more than this after its due time went out late:
// the pacing's own resolution, what a wait for a due time may overshoot by.
inline constexpr std::int64_t kPacingResolutionNanoseconds = 100000;

// The shortest wait of a queued paced reader with a free slot: the reads
// that fall due within it go out together at its end, and the reads that
// end in it are taken together, so that a high rate costs a system call a
// few reads, not one each. Well within the resolution.
inline constexpr std::int64_t kPacingQuantumNanoseconds = 10000;

// The due times of one reader's reads, in order, as offsets from the
// moment its pacing started. Reader k of n paced evenly is due at
// (i * n + k) / rate: the readers' reads together are evenly spaced.
// Poisson: exponential gaps of the reader's mean, drawn from a generator
// seeded by the reader's number, so that every run draws the same ones.
class ArrivalCursor {
 public:
  ArrivalCursor(const Pacing& pacing, std::uint32_t readers, std::uint32_t reader);

  // The next read's due time, from the start.
  std::int64_t Peek() const { return next_; }
  void Advance();

 private:
  std::int64_t OffsetOf(std::uint64_t index) const;

  Arrivals arrivals_;
  double gapNanoseconds_;     // the mean gap between this reader's reads
  double firstNanoseconds_;   // uniform: the reader's phase
  std::uint64_t index_ = 0;   // of the read due next
  double poissonOffset_ = 0;  // Poisson: the sum of the gaps drawn
  std::mt19937_64 generator_;
  std::int64_t next_ = 0;
};

class Pacer {
 public:
  Pacer(const Pacing& pacing, std::uint32_t readers, std::uint32_t reader)
      : paced_(pacing.Paced()), sent_(pacing, readers, reader), arrived_(sent_) {}

  bool Paced() const { return paced_; }
  // The schedule's reads are due from `now` on.
  void Start(std::int64_t now) { origin_ = now; }
  // The next read's due time, on the clock.
  std::int64_t NextDue() const { return origin_ + sent_.Peek(); }
  // That read goes out: its due time.
  std::int64_t TakeDue() {
    const std::int64_t due = NextDue();
    sent_.Advance();
    ++sentCount_;
    return due;
  }
  // Reads due by `now` that have not gone out.
  std::uint64_t BacklogAt(std::int64_t now) {
    while (origin_ + arrived_.Peek() <= now) {
      arrived_.Advance();
      ++arrivedCount_;
    }
    return arrivedCount_ > sentCount_ ? arrivedCount_ - sentCount_ : 0;
  }
  // After a stop, which no read was due in: those due and not sent are
  // dropped, and the schedule goes on from `now`.
  void Resume(std::int64_t now) {
    BacklogAt(now);
    while (sentCount_ < arrivedCount_) {
      sent_.Advance();
      ++sentCount_;
    }
    origin_ += now - NextDue();
  }

 private:
  bool paced_;
  ArrivalCursor sent_;     // the next read to go out
  ArrivalCursor arrived_;  // the next read to fall due
  std::uint64_t sentCount_ = 0;
  std::uint64_t arrivedCount_ = 0;
  std::int64_t origin_ = 0;
};
