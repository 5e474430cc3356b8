#include "read/pacer.h"

#include <cmath>

namespace {

// Fixed, so that two runs draw the same gaps; each reader its own stream.
constexpr std::uint64_t kArrivalSeed = 0x72616e6472656164;  // "randread"

}  // namespace

ArrivalCursor::ArrivalCursor(const Pacing& pacing, std::uint32_t readers, std::uint32_t reader)
    : arrivals_(pacing.arrivals),
      gapNanoseconds_(pacing.Paced() ? 1e9 * readers / pacing.readsPerSecond : 0),
      firstNanoseconds_(pacing.Paced() ? 1e9 * reader / pacing.readsPerSecond : 0),
      generator_(kArrivalSeed + reader) {
  if (arrivals_ == Arrivals::kPoisson) {
    Advance();
    index_ = 0;
  } else {
    next_ = OffsetOf(0);
  }
}

std::int64_t ArrivalCursor::OffsetOf(std::uint64_t index) const {
  return static_cast<std::int64_t>(firstNanoseconds_ +
                                   static_cast<double>(index) * gapNanoseconds_);
}

void ArrivalCursor::Advance() {
  ++index_;
  if (arrivals_ == Arrivals::kUniform) {
    // From the index, not by adding gaps: no rounding piles up.
    next_ = OffsetOf(index_);
    return;
  }
  // A uniform draw in (0, 1] from the generator's top 53 bits, the same on
  // every platform; its logarithm's negative is an exponential gap.
  const double uniform = static_cast<double>((generator_() >> 11) + 1) * 0x1p-53;
  poissonOffset_ += -std::log(uniform) * gapNanoseconds_;
  next_ = static_cast<std::int64_t>(poissonOffset_);
}
