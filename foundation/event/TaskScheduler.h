// The event loop's interface: delayed tasks, socket handlers and event triggers.
#pragma once

#include <stdint.h>

#include "foundation/event/Alarm.h"
#include "zrt.h"

typedef void BackgroundHandlerProc(void* pClientData, int iMask);

// Socket condition bits.
enum { SOCKET_READABLE = 2, SOCKET_WRITABLE = 4, SOCKET_EXCEPTION = 8 };

class TaskScheduler {
 public:
  virtual ~TaskScheduler();
  TaskScheduler(const TaskScheduler&) = delete;
  TaskScheduler& operator=(const TaskScheduler&) = delete;

  // Runs pfnProc(pClientData) on the event loop after the delay (negative
  // counts as 0). Returns the task's token, or 0 when it could not be queued.
  virtual int64_t ScheduleDelayedTask(int64_t llMicroseconds, TaskFunc* pfnProc, void* pClientData) = 0;
  // Withdraws the task (nothing when it is not queued) and sets the token to 0.
  virtual void UnscheduleDelayedTask(int64_t& llToken) = 0;
  // Withdraws the task and schedules a new one, storing its token.
  virtual void RescheduleDelayedTask(int64_t& llToken, int64_t llMicroseconds, TaskFunc* pfnProc,
                                     void* pClientData);

  // Socket handlers and triggers belong to the event-loop thread.
  virtual void SetSocketHandler(ZRT_SOCKET iSocket, uint32_t uConditionSet, BackgroundHandlerProc* pfnHandler,
                                void* pClientData) = 0;
  virtual void MoveSocketHandler(ZRT_SOCKET iOldSocket, ZRT_SOCKET iNewSocket) = 0;
  // Steps until the watch variable is non-null and non-zero; returns its value.
  // The variable is read between steps: another thread stops the loop by
  // scheduling a task that sets it, which also wakes the loop.
  virtual char RunEventLoop(volatile char* pWatchVariable = nullptr) = 0;
  // A free trigger id (one bit), or 0 when all 32 are taken.
  virtual uint32_t CreateEventTrigger(TaskFunc* pfnHandler) = 0;
  virtual void DeleteEventTrigger(uint32_t uTriggerId) = 0;
  virtual void TriggerEvent(uint32_t uTriggerId, void* pClientData = nullptr) = 0;

  // Stops the process.
  [[noreturn]] virtual void InternalError();

 protected:
  TaskScheduler() = default;
};
