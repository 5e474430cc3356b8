// A batch of reads counted into a record: the one loop's and each reader
// thread's alike.
#pragma once

#include <cstdint>

#include "read/read_batch.h"
#include "record/run_record.h"

// A batch's reads into a record's interval in progress and its parts.
inline void RecordBatch(RunStatistics* statistics, const ReadBatch& batch) {
  if (batch.paced) {
    for (std::uint32_t i = 0; i < batch.count; ++i) RecordPacedBlock(statistics, *batch.reads[i]);
    statistics->current.pacing.backlog = batch.backlog;
    RecordBatchTime(statistics, batch.chargedNanoseconds);
    return;
  }
  for (std::uint32_t i = 0; i < batch.count; ++i) {
    const platform::Read& read = *batch.reads[i];
    RecordBlock(statistics, read.offset, read.bytesRead, read.bytesAsked, read.nanoseconds,
                read.zeroFilled);
  }
  RecordBatchTime(statistics, batch.chargedNanoseconds);
}
