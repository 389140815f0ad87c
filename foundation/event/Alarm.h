// A delayed task: a function and its client data, run once when due.
#pragma once

#include "foundation/event/DelayQueEntry.h"

typedef void TaskFunc(void* pClientData);

class Alarm : public DelayQueEntry {
 public:
  Alarm(const TimeInterval& tvDelay, TaskFunc* pfnProc, void* pClientData);

  // Runs the task, then deletes the alarm.
  void HandleTimeout() override;

 private:
  TaskFunc* m_pfnProc;
  void* m_pClientData;
};
