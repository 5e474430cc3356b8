// What the measuring loop asks of a reader, whichever reads: the
// synchronous reader (one positioned read at a time) and the queued reader
// (-q reads in flight). The loop takes the reader as a template argument, so
// that a block costs no virtual call; IsReader checks the contract where
// the loop is built.
//
//   bool Start()                 allocates its memory (and opens its queue);
//                                false on a failure, which Failure() says
//   bool TakeBatch(ReadBatch*)   the reads that ended together, none maybe
//                                (a wait lasts kLongestWaitMilliseconds at
//                                most); false on a failure
//   void VoidReadsInFlight()     a stop spans the reads in flight: none of
//                                them is handed over
//   std::uint32_t Finish(ms)     cancels what is in flight and waits up to
//                                `ms`; how many the device kept
//   std::uint32_t ReadsInFlight()
//   std::uint64_t UncountedBytes(mark)   the bytes in flight, and those of
//                                voided reads that ended since `mark`
//   std::uint64_t VoidedBytes()  the mark for UncountedBytes
//   bool DescribeSetup(platform::ReadQueueSetup*)   false without a queue
//   const StepFailure& Failure()
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/system.h"
#include "read/read_batch.h"
#include "volume/step_failure.h"

template <typename Reader, typename = void>
struct IsReader : std::false_type {};

template <typename Reader>
struct IsReader<
    Reader,
    std::enable_if_t<
        std::is_same_v<decltype(std::declval<Reader&>().Start()), bool> &&
        std::is_same_v<decltype(std::declval<Reader&>().TakeBatch(std::declval<ReadBatch*>())),
                       bool> &&
        std::is_same_v<decltype(std::declval<Reader&>().VoidReadsInFlight()), void> &&
        std::is_same_v<decltype(std::declval<Reader&>().Finish(std::uint32_t{})), std::uint32_t> &&
        std::is_same_v<decltype(std::declval<const Reader&>().ReadsInFlight()), std::uint32_t> &&
        std::is_same_v<decltype(std::declval<const Reader&>().UncountedBytes(std::uint64_t{})),
                       std::uint64_t> &&
        std::is_same_v<decltype(std::declval<const Reader&>().VoidedBytes()), std::uint64_t> &&
        std::is_same_v<decltype(std::declval<const Reader&>().DescribeSetup(
                           std::declval<platform::ReadQueueSetup*>())),
                       bool> &&
        std::is_same_v<decltype(std::declval<const Reader&>().Failure()), const StepFailure&>>>
    : std::true_type {};
