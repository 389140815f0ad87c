/*
 * Keeps due times as a chain of differences, so an entry is due when its own delta and those
 * before it have run down to zero. Insertion, queries and alarm handling first bring the head
 * deltas up to date with the clock, under the mutex.
 */
#include "foundation/event/DelayQue.h"

DelayQue::DelayQue(SchedulerClock pfnClock)
    : DelayQueEntry(ETERNITY), m_pfnClock(pfnClock != nullptr ? pfnClock : MonotonicMicroseconds) {
  m_llLastSyncTime = m_pfnClock();
}

DelayQue::~DelayQue() {
  while (Head() != this) {
    DelayQueEntry* pEntry = Head();
    Unlink(pEntry);
    delete pEntry;
  }
}

int64_t DelayQue::MonotonicMicroseconds() { return static_cast<int64_t>(ZRT_GetTimeTickUs()); }

void DelayQue::AddEntry(DelayQueEntry* pEntry) {
  ZRT_Guard guard(m_mutex);
  // The new delay counts from now, so the stored deltas must be brought to now as well.
  Synchronize();
  DelayQueEntry* pCur = Head();
  // With deltas 3, 2 (due at 3 and 5), a delay of 4 becomes 1 after the first entry and the next
  // delta drops to 1. Equal due times keep insertion order.
  while (pCur != this && pEntry->m_tvDeltaTimeRemaining >= pCur->m_tvDeltaTimeRemaining) {
    pEntry->m_tvDeltaTimeRemaining -= pCur->m_tvDeltaTimeRemaining;
    pCur = pCur->m_pNext;
  }
  if (pCur != this) pCur->m_tvDeltaTimeRemaining -= pEntry->m_tvDeltaTimeRemaining;

  pEntry->m_pNext = pCur;
  pEntry->m_pPrev = pCur->m_pPrev;
  pCur->m_pPrev->m_pNext = pEntry;
  pCur->m_pPrev = pEntry;
}

DelayQueEntry* DelayQue::RemoveEntry(int64_t llToken) {
  ZRT_Guard guard(m_mutex);
  for (DelayQueEntry* pCur = Head(); pCur != this; pCur = pCur->m_pNext) {
    if (pCur->m_llToken == llToken) {
      Unlink(pCur);
      return pCur;
    }
  }
  return nullptr;
}

TimeInterval DelayQue::TimeToNextAlarm() {
  ZRT_Guard guard(m_mutex);
  if (Head()->m_tvDeltaTimeRemaining == ZERO) return ZERO;
  Synchronize();
  return Head()->m_tvDeltaTimeRemaining;
}

void DelayQue::HandleAlarm() {
  ZRT_Guard guard(m_mutex);
  DelayQueEntry* pHead = Head();
  if (pHead == this) return;
  if (pHead->m_tvDeltaTimeRemaining != ZERO) Synchronize();
  if (pHead->m_tvDeltaTimeRemaining != ZERO) return;
  Unlink(pHead);
  // The task may schedule or withdraw tasks, which takes this mutex. Its own entry is already
  // unlinked, so its token finds nothing.
  guard.Release();
  pHead->HandleTimeout();
}

// The sentinel's delta stays ETERNITY: walks stop at the sentinel itself.
void DelayQue::Unlink(DelayQueEntry* pEntry) {
  // The successor inherits the delta and keeps its due time: removing the first of 3, 2 leaves 5.
  if (pEntry->m_pNext != this) pEntry->m_pNext->m_tvDeltaTimeRemaining += pEntry->m_tvDeltaTimeRemaining;
  pEntry->m_pPrev->m_pNext = pEntry->m_pNext;
  pEntry->m_pNext->m_pPrev = pEntry->m_pPrev;
  pEntry->m_pNext = pEntry;
  pEntry->m_pPrev = pEntry;
}

void DelayQue::Synchronize() {
  int64_t llNow = m_pfnClock();
  if (llNow < m_llLastSyncTime) {
    m_llLastSyncTime = llNow;
    return;
  }
  TimeInterval tvElapsed = TimeInterval::FromMicroseconds(llNow - m_llLastSyncTime);
  m_llLastSyncTime = llNow;
  DelayQueEntry* pCur = Head();
  // An elapsed 4 turns deltas 3, 2 into 0, 1. Several entries may reach zero together; each waits
  // for its own HandleAlarm call.
  while (pCur != this && tvElapsed >= pCur->m_tvDeltaTimeRemaining) {
    tvElapsed -= pCur->m_tvDeltaTimeRemaining;
    pCur->m_tvDeltaTimeRemaining = ZERO;
    pCur = pCur->m_pNext;
  }
  if (pCur != this) pCur->m_tvDeltaTimeRemaining -= tvElapsed;
}
