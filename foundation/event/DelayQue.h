// The queue of delayed entries, ordered by due time. Each entry holds only its
// delta from the entry before it, so time passing touches only the head. The
// queue is its own sentinel entry (delta ETERNITY). Safe to use from any
// thread; a due entry runs after the queue's lock is released.
#pragma once

#include <stdint.h>

#include "foundation/event/DelayQueEntry.h"
#include "zrt.h"

typedef int64_t (*SchedulerClock)();  // monotonic microseconds; null = the real monotonic clock

class DelayQue : public DelayQueEntry {
 public:
  explicit DelayQue(SchedulerClock pfnClock = nullptr);
  // Deletes every remaining entry without running it.
  ~DelayQue() override;

  void AddEntry(DelayQueEntry* pEntry);
  // Unlinks and returns the entry with this token; null when none is queued.
  DelayQueEntry* RemoveEntry(int64_t llToken);
  TimeInterval TimeToNextAlarm();
  // Runs the head entry if it is due (at most one per call).
  void HandleAlarm();

  // The real clock: the runtime's monotonic microseconds.
  static int64_t MonotonicMicroseconds();

 private:
  DelayQueEntry* Head() const { return m_pNext; }
  void Unlink(DelayQueEntry* pEntry);
  // Takes the time elapsed since the last call off the head entries. A clock
  // that went back is only recorded.
  void Synchronize();

  SchedulerClock m_pfnClock;
  int64_t m_llLastSyncTime;
  ZRT_Mutex m_mutex;
};
