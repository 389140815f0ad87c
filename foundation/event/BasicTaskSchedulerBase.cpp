/*
 * Holds what the event loop works on, apart from the waiting itself: the delay queue, the socket
 * handlers and the event triggers. RunEventLoop repeats SingleStep, whose body belongs to the
 * derived class. Trigger state is a pair of parallel arrays plus a mask of waiting bits, raised by
 * TriggerEvent and lowered by HandleEventTrigger. InitializeBase has to succeed first, as it
 * creates the handler set.
 */
#include "foundation/event/BasicTaskSchedulerBase.h"

#include <new>

namespace {

const uint32_t kTopTriggerBit = 0x80000000u;

}  // namespace

BasicTaskSchedulerBase::BasicTaskSchedulerBase(SchedulerClock pfnClock) : m_delayQueue(pfnClock) {}

BasicTaskSchedulerBase::~BasicTaskSchedulerBase() { delete m_pHandlers; }

bool BasicTaskSchedulerBase::InitializeBase() {
  m_pHandlers = new (std::nothrow) HandlerSetU;
  return m_pHandlers != nullptr;
}

int64_t BasicTaskSchedulerBase::ScheduleDelayedTask(int64_t llMicroseconds, TaskFunc* pfnProc,
                                                    void* pClientData) {
  if (pfnProc == nullptr) return 0;
  TimeInterval tvDelay = TimeInterval::FromMicroseconds(llMicroseconds);
  if (tvDelay >= LONGEST_DELAY) tvDelay = LONGEST_DELAY;
  Alarm* pAlarm = new (std::nothrow) Alarm(tvDelay, pfnProc, pClientData);
  if (pAlarm == nullptr) return 0;
  int64_t llToken = pAlarm->Token();  // the alarm may run as soon as it is queued
  m_delayQueue.AddEntry(pAlarm);
  return llToken;
}

void BasicTaskSchedulerBase::UnscheduleDelayedTask(int64_t& llToken) {
  DelayQueEntry* pAlarm = m_delayQueue.RemoveEntry(llToken);
  llToken = 0;
  delete pAlarm;
}

char BasicTaskSchedulerBase::RunEventLoop(volatile char* pWatchVariable) {
  while (pWatchVariable == nullptr || *pWatchVariable == 0) SingleStep(0);
  // Reached only with a non-null pointer, since a null one keeps the loop running for good.
  return *pWatchVariable;
}

void BasicTaskSchedulerBase::AdvanceTrigger(uint32_t* puNum, uint32_t* puMask) {
  *puNum = (*puNum + 1) % MAX_NUM_EVENT_TRIGGERS;
  *puMask >>= 1;
  // The mask wraps to the top bit just as the number wraps to 0, which keeps the pair in step as
  // long as there is one trigger per mask bit.
  if (*puMask == 0) *puMask = kTopTriggerBit;
}

uint32_t BasicTaskSchedulerBase::CreateEventTrigger(TaskFunc* pfnHandler) {
  uint32_t uNum = m_uLastUsedTriggerNum;
  uint32_t uMask = m_uLastUsedTriggerMask;
  do {
    // The search goes round from the slot after the last used one and tries that one last; a null
    // handler marks a free slot, and 0 means none was free.
    AdvanceTrigger(&uNum, &uMask);
    if (m_apfnTriggeredEventHandlers[uNum] == nullptr) {
      m_apfnTriggeredEventHandlers[uNum] = pfnHandler;
      m_apTriggeredEventClientDatas[uNum] = nullptr;
      m_uLastUsedTriggerMask = uMask;
      m_uLastUsedTriggerNum = uNum;
      return uMask;
    }
  } while (uNum != m_uLastUsedTriggerNum);
  return 0;
}

void BasicTaskSchedulerBase::DeleteEventTrigger(uint32_t uTriggerId) {
  m_uTriggersAwaitingHandling &= ~uTriggerId;
  if (uTriggerId == m_uLastUsedTriggerMask) {
    m_apfnTriggeredEventHandlers[m_uLastUsedTriggerNum] = nullptr;
    m_apTriggeredEventClientDatas[m_uLastUsedTriggerNum] = nullptr;
    return;
  }
  uint32_t uMask = kTopTriggerBit;
  for (uint32_t i = 0; i < MAX_NUM_EVENT_TRIGGERS; ++i, uMask >>= 1) {
    if ((uTriggerId & uMask) != 0) {
      m_apfnTriggeredEventHandlers[i] = nullptr;
      m_apTriggeredEventClientDatas[i] = nullptr;
    }
  }
}

void BasicTaskSchedulerBase::TriggerEvent(uint32_t uTriggerId, void* pClientData) {
  if (uTriggerId == m_uLastUsedTriggerMask) {
    m_apTriggeredEventClientDatas[m_uLastUsedTriggerNum] = pClientData;
  } else {
    uint32_t uMask = kTopTriggerBit;
    for (uint32_t i = 0; i < MAX_NUM_EVENT_TRIGGERS; ++i, uMask >>= 1) {
      if ((uTriggerId & uMask) != 0) {
        m_apTriggeredEventClientDatas[i] = pClientData;
        m_uLastUsedTriggerMask = uMask;
        m_uLastUsedTriggerNum = i;
      }
    }
  }
  // Raised after the client data is stored, so the loop does not see the bit with old data.
  // Triggering again before the handler has run leads to a single call with the newer data.
  m_uTriggersAwaitingHandling |= uTriggerId;
}

void BasicTaskSchedulerBase::HandleEventTrigger() {
  uint32_t uAwaiting = m_uTriggersAwaitingHandling.load();
  if (uAwaiting == 0) return;
  if (uAwaiting == m_uLastUsedTriggerMask) {
    // Cleared before the call, so a trigger raised while the handler runs is kept for a later
    // step.
    m_uTriggersAwaitingHandling &= ~m_uLastUsedTriggerMask;
    TaskFunc* pfnHandler = m_apfnTriggeredEventHandlers[m_uLastUsedTriggerNum];
    if (pfnHandler != nullptr) pfnHandler(m_apTriggeredEventClientDatas[m_uLastUsedTriggerNum]);
    return;
  }
  uint32_t uNum = m_uLastUsedTriggerNum;
  uint32_t uMask = m_uLastUsedTriggerMask;
  do {
    AdvanceTrigger(&uNum, &uMask);
    // Starting after the last used one gives each trigger its turn: with triggers 0 and 1 waiting
    // and 0 last used, 1 runs now and 0 in a later step.
    if ((uAwaiting & uMask) != 0) {
      m_uTriggersAwaitingHandling &= ~uMask;
      m_uLastUsedTriggerMask = uMask;
      m_uLastUsedTriggerNum = uNum;
      TaskFunc* pfnHandler = m_apfnTriggeredEventHandlers[uNum];
      if (pfnHandler != nullptr) pfnHandler(m_apTriggeredEventClientDatas[uNum]);
      return;
    }
  } while (uNum != m_uLastUsedTriggerNum);
}
