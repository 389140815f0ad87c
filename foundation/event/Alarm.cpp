/*
 * Runs the task before the base handler, which ends the alarm's life; a null function is skipped.
 */
#include "foundation/event/Alarm.h"

Alarm::Alarm(const TimeInterval& tvDelay, TaskFunc* pfnProc, void* pClientData)
    : DelayQueEntry(tvDelay), m_pfnProc(pfnProc), m_pClientData(pClientData) {}

void Alarm::HandleTimeout() {
  if (m_pfnProc != nullptr) m_pfnProc(m_pClientData);
  DelayQueEntry::HandleTimeout();
}
