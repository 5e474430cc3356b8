// The point a run measures, decided once from the options and handed down
// whole: to the readers, the loop, the record, the report and a saved run's
// rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "volume/block_size.h"

// The part of the device read: from `start` on, `bytes` long. Not given:
// the whole device. As the options name it, `bytes` 0 is "to the end of
// the device"; once the plan lays it on the device, its length.
struct Region {
  bool given = false;
  std::int64_t start = 0;
  std::int64_t bytes = 0;
};

// How a paced point's reads are spread in time: evenly, or with
// exponential gaps drawn from a generator of fixed seed (the same pattern
// every run).
enum class Arrivals { kUniform, kPoisson };

// How reads are asked for: as fast as the device ends them (the closed
// loop), or at a rate, each read due at the time its arrivals give it.
struct Pacing {
  double readsPerSecond = 0;  // for all readers together; 0: not paced
  Arrivals arrivals = Arrivals::kUniform;

  bool Paced() const { return readsPerSecond > 0; }
};

struct Point {
  std::uint32_t blockBytes = BlockSize;  // every read's size
  std::uint32_t depth = 1;               // reads kept in flight at once, by each reader
  std::uint32_t readers = 1;             // reading threads; 1: the loop reads itself
  // The processor of each reader, by its number; empty: the scheduler's
  // choice.
  std::vector<int> processors;
  Region region;
  Pacing pacing;

  // "1M:8", "4K:32", "1536:1": the block size and depth as the options
  // write them.
  std::string Name() const;
};
