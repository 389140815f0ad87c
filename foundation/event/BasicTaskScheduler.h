// The scheduler that waits in poll(): each step sleeps until the next task is
// due (at most 10 ms, because of its own tick task) or a socket is ready,
// then runs at most one socket handler, one event trigger and one task.
#pragma once

#include <poll.h>
#include <stdint.h>

#include "foundation/event/BasicTaskSchedulerBase.h"

class BasicTaskScheduler : public BasicTaskSchedulerBase {
 public:
  enum : int64_t { TICK_MICROSECONDS = 10000 };

  // Null on allocation failure. pfnClock null: the real monotonic clock.
  static BasicTaskScheduler* CreateNew(SchedulerClock pfnClock = nullptr);
  ~BasicTaskScheduler() override;

  void SetSocketHandler(int iSocket, uint32_t uConditionSet, BackgroundHandlerProc* pfnHandler,
                        void* pClientData) override;
  void MoveSocketHandler(int iOldSocket, int iNewSocket) override;
  void SingleStep(uint32_t uMaxDelayTime = 0) override;

  // The wait of one step: seconds capped at 1,000,000, then cut to the
  // maximum delay in microseconds when that is non-zero and shorter.
  static TimeInterval WaitTime(const TimeInterval& tvToNextAlarm, uint32_t uMaxDelayTime);

 private:
  explicit BasicTaskScheduler(SchedulerClock pfnClock);
  bool Initialize();
  static void TickTask(void* pClientData);
  void ScheduleTick();
  // Waits; afterwards every handler record holds the conditions found ready.
  void WaitForSockets(const TimeInterval& tvWait);
  bool EnsurePollCapacity(uint32_t uCount);
  // Runs the first ready handler from the iterator's position; false when none.
  bool RunReadyHandler(HandlerIteratorU& iter);
  void HandleReadySocket();

  pollfd* m_pPollFds = nullptr;
  uint32_t m_uPollCapacity = 0;
  bool m_bTickScheduled = false;
  bool m_bPollFailing = false;
};
