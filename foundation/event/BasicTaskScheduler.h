// The scheduler that waits on the runtime's wake-up: each step sleeps until
// the next task is due, a socket is ready or another thread schedules or
// withdraws a task (it signals the wake-up), then runs at most one socket
// handler, one event trigger and one task.
#pragma once

#include <stdint.h>

#include <atomic>
#include <thread>

#include "foundation/event/BasicTaskSchedulerBase.h"
#include "zrt.h"

class BasicTaskScheduler : public BasicTaskSchedulerBase {
 public:
  // Null on allocation failure. pfnClock null: the real monotonic clock.
  static BasicTaskScheduler* CreateNew(SchedulerClock pfnClock = nullptr);
  ~BasicTaskScheduler() override;

  // As the base's; called from a thread other than the loop's, they wake the loop.
  int64_t ScheduleDelayedTask(int64_t llMicroseconds, TaskFunc* pfnProc, void* pClientData) override;
  void UnscheduleDelayedTask(int64_t& llToken) override;
  void SetSocketHandler(ZRT_SOCKET iSocket, uint32_t uConditionSet, BackgroundHandlerProc* pfnHandler,
                        void* pClientData) override;
  void MoveSocketHandler(ZRT_SOCKET iOldSocket, ZRT_SOCKET iNewSocket) override;
  void SingleStep(uint32_t uMaxDelayTime = 0) override;

  // The wait of one step: seconds capped at 1,000,000, then cut to the
  // maximum delay in microseconds when that is non-zero and shorter.
  static TimeInterval WaitTime(const TimeInterval& tvToNextAlarm, uint32_t uMaxDelayTime);

 private:
  explicit BasicTaskScheduler(SchedulerClock pfnClock);
  bool Initialize();
  // Signals the wake-up unless called on the thread that runs the steps.
  void WakeFromOtherThread();
  // Waits; afterwards every handler record holds the conditions found ready.
  void WaitForSockets(const TimeInterval& tvWait);
  bool EnsureWaitCapacity(uint32_t uCount);
  // Runs the first ready handler from the iterator's position; false when none.
  bool RunReadyHandler(HandlerIteratorU& iter);
  void HandleReadySocket();

  ZRT_WaitSocket* m_pWaitSockets = nullptr;
  uint32_t m_uWaitCapacity = 0;
  bool m_bPollFailing = false;
  ZRT_HANDLE m_hWake = nullptr;
  std::atomic<std::thread::id> m_loopThread{};  // the thread of the latest step
};
