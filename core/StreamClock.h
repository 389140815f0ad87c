// The clock of last-packet times and the silence watchdog: monotonic
// milliseconds, so that a step of the wall clock never closes a stream.
#pragma once

#include <stdint.h>

typedef int64_t (*StreamClockFunc)();

int64_t StreamClockNowMs();

// Tests only: replaces the clock (null restores the monotonic clock).
void SetStreamClockForTest(StreamClockFunc pfnClock);
