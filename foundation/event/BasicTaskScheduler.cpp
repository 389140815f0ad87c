/*
 * Turns registered socket conditions and queued delays into one bounded wait per step, then
 * dispatches what the wait found. Condition masks go from the handler records into a wait array,
 * and the results return in the same order as ready conditions on those records. Dispatch resumes
 * after the socket served last, so one busy socket cannot starve the others. Delayed tasks may
 * arrive from other threads and interrupt the wait; the handler list has no lock, so changes to it
 * belong on the loop's thread.
 */
#include "foundation/event/BasicTaskScheduler.h"

#include <new>

#include "foundation/log/Log.h"

namespace {

const int32_t kMaxWaitSeconds = 1000000;
const uint32_t kFailingPollPauseUs = 10000;  // the longest sleep of a step whose wait fails

uint32_t WaitEventsOf(uint32_t uConditionSet) {
  uint32_t uEvents = 0;
  if ((uConditionSet & SOCKET_READABLE) != 0) uEvents |= ZRT_WAIT_READ;
  if ((uConditionSet & SOCKET_WRITABLE) != 0) uEvents |= ZRT_WAIT_WRITE;
  if ((uConditionSet & SOCKET_EXCEPTION) != 0) uEvents |= ZRT_WAIT_EXCEPT;
  return uEvents;
}

uint32_t ConditionsOf(uint32_t uReady) {
  uint32_t uConditions = 0;
  if ((uReady & ZRT_WAIT_READ) != 0) uConditions |= SOCKET_READABLE;
  if ((uReady & ZRT_WAIT_WRITE) != 0) uConditions |= SOCKET_WRITABLE;
  if ((uReady & ZRT_WAIT_EXCEPT) != 0) uConditions |= SOCKET_EXCEPTION;
  return uConditions;
}

// The product needs 64 bits: a capped wait of 1,000,000 seconds is already 1,000,000,000,000
// microseconds.
int64_t MicrosecondsOf(const TimeInterval& tv) {
  return static_cast<int64_t>(tv.Seconds()) * 1000000 + tv.Useconds();
}

}  // namespace

BasicTaskScheduler* BasicTaskScheduler::CreateNew(SchedulerClock pfnClock) {
  BasicTaskScheduler* pScheduler = new (std::nothrow) BasicTaskScheduler(pfnClock);
  if (pScheduler != nullptr && !pScheduler->Initialize()) {
    delete pScheduler;
    pScheduler = nullptr;
  }
  return pScheduler;
}

BasicTaskScheduler::BasicTaskScheduler(SchedulerClock pfnClock) : BasicTaskSchedulerBase(pfnClock) {}

BasicTaskScheduler::~BasicTaskScheduler() {
  if (m_hWake) ZRT_WakeUpDestroy(m_hWake);
  delete[] m_pWaitSockets;
}

bool BasicTaskScheduler::Initialize() {
  if (!InitializeBase()) return false;
  m_hWake = ZRT_WakeUpCreate();
  return m_hWake != nullptr;
}

int64_t BasicTaskScheduler::ScheduleDelayedTask(int64_t llMicroseconds, TaskFunc* pfnProc,
                                                void* pClientData) {
  int64_t llToken = BasicTaskSchedulerBase::ScheduleDelayedTask(llMicroseconds, pfnProc, pClientData);
  // A sleeping loop computed its wait without this task, so it must wake to honour an earlier due
  // time. A zero token signals nothing.
  if (llToken != 0) WakeFromOtherThread();
  return llToken;
}

void BasicTaskScheduler::UnscheduleDelayedTask(int64_t& llToken) {
  BasicTaskSchedulerBase::UnscheduleDelayedTask(llToken);
  WakeFromOtherThread();
}

void BasicTaskScheduler::WakeFromOtherThread() {
  // On the loop's own thread the next step recomputes the wait anyway. Before the first step the
  // stored id matches no running thread, so the signal is sent.
  if (m_loopThread.load(std::memory_order_relaxed) != std::this_thread::get_id()) ZRT_WakeUpSignal(m_hWake);
}

void BasicTaskScheduler::SetSocketHandler(ZRT_SOCKET iSocket, uint32_t uConditionSet,
                                          BackgroundHandlerProc* pfnHandler, void* pClientData) {
  if (iSocket == ZRT_INVALID_SOCKET) return;
  if (uConditionSet == 0) {
    m_pHandlers->ClearHandler(iSocket);
  } else {
    m_pHandlers->AssignHandler(iSocket, uConditionSet, pfnHandler, pClientData);
  }
}

void BasicTaskScheduler::MoveSocketHandler(ZRT_SOCKET iOldSocket, ZRT_SOCKET iNewSocket) {
  if (iOldSocket == ZRT_INVALID_SOCKET || iNewSocket == ZRT_INVALID_SOCKET) return;
  m_pHandlers->MoveHandler(iOldSocket, iNewSocket);
}

TimeInterval BasicTaskScheduler::WaitTime(const TimeInterval& tvToNextAlarm, uint32_t uMaxDelayTime) {
  TimeInterval tvWait = tvToNextAlarm;
  // Only the seconds are cut: 1,500,000 s and 250 us become 1,000,000 s and 250 us.
  if (tvWait.Seconds() > kMaxWaitSeconds) tvWait = TimeInterval(kMaxWaitSeconds, tvWait.Useconds());
  if (uMaxDelayTime > 0) {
    TimeInterval tvMax(static_cast<int32_t>(uMaxDelayTime / 1000000),
                       static_cast<int32_t>(uMaxDelayTime % 1000000));
    if (tvWait >= tvMax && tvWait != tvMax) tvWait = tvMax;
  }
  return tvWait;
}

void BasicTaskScheduler::SingleStep(uint32_t uMaxDelayTime) {
  m_loopThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  WaitForSockets(WaitTime(m_delayQueue.TimeToNextAlarm(), uMaxDelayTime));
  HandleReadySocket();
  HandleEventTrigger();
  m_delayQueue.HandleAlarm();
}

bool BasicTaskScheduler::EnsureWaitCapacity(uint32_t uCount) {
  if (uCount <= m_uWaitCapacity) return true;
  ZRT_WaitSocket* pNew = new (std::nothrow) ZRT_WaitSocket[uCount];
  if (pNew == nullptr) return false;
  // The old array goes only once the new one exists, so a failed allocation leaves it usable. Its
  // contents are not copied because each wait refills them.
  delete[] m_pWaitSockets;
  m_pWaitSockets = pNew;
  m_uWaitCapacity = uCount;
  return true;
}

void BasicTaskScheduler::WaitForSockets(const TimeInterval& tvWait) {
  uint32_t uCount = m_pHandlers->Count();
  if (!EnsureWaitCapacity(uCount)) uCount = 0;  // no memory for the set: wait for a wake-up only

  HandlerIteratorU iter(*m_pHandlers);
  HandlerDescU* pHandler;
  for (uint32_t i = 0; i < uCount && (pHandler = iter.Next()) != nullptr; ++i) {
    m_pWaitSockets[i].s = pHandler->m_iSocketNum;
    m_pWaitSockets[i].uEvents = WaitEventsOf(pHandler->m_uConditionSet);
  }

  if (ZRT_WakeUpWait(m_hWake, m_pWaitSockets, uCount, MicrosecondsOf(tvWait)) < 0) {
    if (!m_bPollFailing) VQC_LOG(5, "VQC", "poll() fails, errno[%d]", static_cast<int>(ZRT_GetSystemLastError()));
    // The sleep is rounded up to whole milliseconds, so 1 us left sleeps 1 ms rather than
    // spinning, 10,000 us sleeps 10 ms, and a task already due does not sleep.
    m_bPollFailing = true;
    // Short sleeps while the wait fails: no wake-up reaches the loop then.
    ZRT_Sleep(static_cast<uint32_t>((MicrosecondsOf(WaitTime(tvWait, kFailingPollPauseUs)) + 999) / 1000));
  } else {
    m_bPollFailing = false;
  }

  // Array slot i belongs to the i-th record only because the list is unchanged between the two
  // walks. Records beyond uCount get 0, which clears conditions left from an earlier step.
  iter.Reset();
  for (uint32_t i = 0; (pHandler = iter.Next()) != nullptr; ++i) {
    pHandler->m_uReadyConditions = i < uCount ? ConditionsOf(m_pWaitSockets[i].uReady) : 0;
  }
}

bool BasicTaskScheduler::RunReadyHandler(HandlerIteratorU& iter) {
  HandlerDescU* pHandler;
  while ((pHandler = iter.Next()) != nullptr) {
    if (pHandler->m_uReadyConditions != 0 && pHandler->m_pfnHandlerProc != nullptr) {
      // Stored before the call, since the record may be gone when the handler returns.
      m_iLastHandledSocketNum = pHandler->m_iSocketNum;
      // The handler may remove its own record: nothing of it is used afterwards.
      pHandler->m_pfnHandlerProc(pHandler->m_pClientData, static_cast<int>(pHandler->m_uReadyConditions));
      return true;
    }
  }
  return false;
}

void BasicTaskScheduler::HandleReadySocket() {
  HandlerIteratorU iter(*m_pHandlers);
  // Move the iterator just past the socket served last. With 7, 5, 3 all ready and 5 served last,
  // this step runs 3 and the next wraps round to 7. If that socket's record was removed or
  // renumbered, the search starts again from the front.
  if (m_iLastHandledSocketNum != ZRT_INVALID_SOCKET) {
    HandlerDescU* pHandler;
    while ((pHandler = iter.Next()) != nullptr) {
      if (pHandler->m_iSocketNum == m_iLastHandledSocketNum) break;
    }
    if (pHandler == nullptr) {
      m_iLastHandledSocketNum = ZRT_INVALID_SOCKET;
      iter.Reset();
    }
  }
  if (RunReadyHandler(iter)) return;
  // The second pass covers the records up to and including the last served one, so a lone ready
  // socket runs on every step. Without a remembered socket the first pass already saw the whole
  // list.
  if (m_iLastHandledSocketNum != ZRT_INVALID_SOCKET) {
    iter.Reset();
    if (!RunReadyHandler(iter)) m_iLastHandledSocketNum = ZRT_INVALID_SOCKET;
  }
}
