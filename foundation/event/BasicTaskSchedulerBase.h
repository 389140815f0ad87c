// The parts of a scheduler that do not depend on how it waits: the delay
// queue, the event triggers and the event loop. The loop runs on one thread;
// tasks may be scheduled from any (the delay queue locks itself), and the
// mask of triggers awaiting handling is atomic.
#pragma once

#include <stdint.h>

#include <atomic>

#include "foundation/event/DelayQue.h"
#include "foundation/event/HandlerSet.h"
#include "foundation/event/TaskScheduler.h"

class BasicTaskSchedulerBase : public TaskScheduler {
 public:
  enum { MAX_NUM_EVENT_TRIGGERS = 32 };

  ~BasicTaskSchedulerBase() override;

  int64_t ScheduleDelayedTask(int64_t llMicroseconds, TaskFunc* pfnProc, void* pClientData) override;
  void UnscheduleDelayedTask(int64_t& llToken) override;
  char RunEventLoop(volatile char* pWatchVariable = nullptr) override;
  uint32_t CreateEventTrigger(TaskFunc* pfnHandler) override;
  void DeleteEventTrigger(uint32_t uTriggerId) override;
  void TriggerEvent(uint32_t uTriggerId, void* pClientData = nullptr) override;

  // One pass of the loop; waits at most uMaxDelayTime microseconds (0 = no limit).
  virtual void SingleStep(uint32_t uMaxDelayTime = 0) = 0;

 protected:
  explicit BasicTaskSchedulerBase(SchedulerClock pfnClock);
  // Allocates the handler set; false on failure.
  bool InitializeBase();
  // Runs at most one awaiting trigger.
  void HandleEventTrigger();

  DelayQue m_delayQueue;
  HandlerSetU* m_pHandlers = nullptr;
  ZRT_SOCKET m_iLastHandledSocketNum = ZRT_INVALID_SOCKET;
  std::atomic<uint32_t> m_uTriggersAwaitingHandling{0};
  uint32_t m_uLastUsedTriggerMask = 1;
  TaskFunc* m_apfnTriggeredEventHandlers[MAX_NUM_EVENT_TRIGGERS] = {};
  void* m_apTriggeredEventClientDatas[MAX_NUM_EVENT_TRIGGERS] = {};
  uint32_t m_uLastUsedTriggerNum = MAX_NUM_EVENT_TRIGGERS - 1;

 private:
  // Steps from (*puNum, *puMask) to the next trigger number: number mod 32,
  // mask shifted right and wrapping from bit 0 to 0x80000000.
  static void AdvanceTrigger(uint32_t* puNum, uint32_t* puMask);
};
