// The wait for --start-at's moment: after the point is set up (its handles,
// buffers, queue and reader threads), before the loop's first clock reading.
#pragma once

#include <cstdint>

#include "platform/system.h"
#include "report/reporter.h"

// How often keys and signals are looked at while the moment is far.
constexpr std::uint32_t kStartWaitStepMilliseconds = 10;

// Waits until the wall clock reads `moment` (UTC nanoseconds since 1970),
// looking at keys and signals every kStartWaitStepMilliseconds, the last
// step to the moment itself as closely as the system's timers wait (to
// tens of microseconds on Linux). True at the moment, with
// `*startedAt` the wall clock then; false where a key (taken) or SIGINT or
// SIGTERM came first, with `*ending` which. A stop and continue (Ctrl+Z)
// meanwhile changes nothing: nothing was being measured.
bool AwaitStartMoment(platform::System& system, std::int64_t moment, std::int64_t* startedAt,
                      RunEnding* ending);
