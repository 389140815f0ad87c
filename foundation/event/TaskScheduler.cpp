/*
 * Builds rescheduling from the two virtual calls, withdrawing first because the new token
 * overwrites the one that identifies the old task.
 */
#include "foundation/event/TaskScheduler.h"

#include <stdlib.h>

TaskScheduler::~TaskScheduler() = default;

void TaskScheduler::RescheduleDelayedTask(int64_t& llToken, int64_t llMicroseconds, TaskFunc* pfnProc,
                                          void* pClientData) {
  UnscheduleDelayedTask(llToken);
  llToken = ScheduleDelayedTask(llMicroseconds, pfnProc, pClientData);
}

void TaskScheduler::InternalError() { abort(); }
