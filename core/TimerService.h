// Periodic timers for the host and the library: a table of 600 slots, each
// running timer served by a thread of its own (on a monotonic timerfd on
// Linux, a waitable timer on Windows), or on Windows, when asked for, by the
// system's multimedia timer.
#pragma once

#include <stdint.h>

typedef void (*TimerCallback)(uint32_t uTimerId, void* pUser);

const uint32_t kTimerSlotCount = 600;
const uint32_t kTimerFailed = 0xFFFFFFFFu;

// Starts a timer whose callback runs about 1 ms from now and then every
// uPeriodMs, on the timer's own thread. Stores the slot index in *puTimerId
// and returns 0, or 0xFFFFFFFF (null id pointer, table full, system failure);
// *pbTableFull, when given, tells whether the refusal was a full table.
// With bUseMultimediaTimer on Windows the system's multimedia timer calls it
// on the system's timer thread, first after one period; where that timer
// cannot be had (always on Linux) a timer thread serves it.
uint32_t TimerSetTimer(TimerCallback pfnCallback, void* pUser, uint32_t uPeriodMs, uint32_t* puTimerId,
                       int32_t bUseMultimediaTimer, bool* pbTableFull = nullptr);

// Stops the timer and frees its slot: 0. Once it returns, the callback is not
// called again. From inside the timer's own callback it returns at once and
// the thread ends after that callback. An unknown id logs and gives 0.
int32_t TimerKillTimer(uint32_t uTimerId);
