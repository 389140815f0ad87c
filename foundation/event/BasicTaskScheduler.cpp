/*
 * Runs the steps of the event loop. WaitForSockets sleeps in ppoll() and leaves the outcome of the
 * wait in the handler records; HandleReadySocket then serves one of them, followed by a trigger
 * and the delay queue. Objects come from CreateNew, since a step needs the handler set, the poll
 * array and the eventfd that Initialize sets up. Other threads reach a sleeping loop through the
 * eventfd, which the task methods signal.
 */
#include "foundation/event/BasicTaskScheduler.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "foundation/log/Log.h"

namespace {

const int32_t kMaxWaitSeconds = 1000000;
const uint32_t kFailingPollPauseUs = 10000;  // the longest sleep of a step whose poll() fails

short PollEventsOf(uint32_t uConditionSet) {
  short sEvents = 0;
  if ((uConditionSet & SOCKET_READABLE) != 0) sEvents |= POLLIN;
  if ((uConditionSet & SOCKET_WRITABLE) != 0) sEvents |= POLLOUT;
  if ((uConditionSet & SOCKET_EXCEPTION) != 0) sEvents |= POLLPRI;
  return sEvents;
}

// Ready conditions as select() reports them: a hang-up or an error makes a
// socket readable, an error makes it writable, a closed descriptor reports
// everything so that its owner sees the failure.
uint32_t ConditionsOf(short sRevents, uint32_t uConditionSet) {
  uint32_t uReady = 0;
  if ((sRevents & POLLNVAL) != 0) return uConditionSet;
  if ((sRevents & (POLLIN | POLLHUP | POLLERR)) != 0) uReady |= SOCKET_READABLE;
  if ((sRevents & (POLLOUT | POLLERR)) != 0) uReady |= SOCKET_WRITABLE;
  if ((sRevents & POLLPRI) != 0) uReady |= SOCKET_EXCEPTION;
  // poll() reports errors unasked, so conditions the handler did not register are masked out:
  // POLLERR with only SOCKET_WRITABLE registered yields SOCKET_WRITABLE alone.
  return uReady & uConditionSet;
}

timespec ToTimespec(const TimeInterval& tv) {
  timespec stWait;
  stWait.tv_sec = tv.Seconds();
  stWait.tv_nsec = static_cast<long>(tv.Useconds()) * 1000;
  return stWait;
}

void SignalEventFd(int iFd) {
  uint64_t ullOne = 1;
  ssize_t n;
  do {
    // The eventfd does not block: if its counter is full the write fails, but the wake-up is
    // already pending then.
    n = write(iFd, &ullOne, sizeof(ullOne));
  } while (n < 0 && errno == EINTR);
}

void DrainEventFd(int iFd) {
  uint64_t ullCount;
  ssize_t n;
  do {
    // One read takes the whole count back to zero, so several signals cost a single wake-up.
    n = read(iFd, &ullCount, sizeof(ullCount));
  } while (n < 0 && errno == EINTR);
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
  if (m_iWakeFd >= 0) close(m_iWakeFd);
  delete[] m_pPollFds;
}

// The poll set always has room for the eventfd.
bool BasicTaskScheduler::Initialize() {
  if (!InitializeBase() || !EnsurePollCapacity(1)) return false;
  m_iWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return m_iWakeFd >= 0;
}

int64_t BasicTaskScheduler::ScheduleDelayedTask(int64_t llMicroseconds, TaskFunc* pfnProc,
                                                void* pClientData) {
  int64_t llToken = BasicTaskSchedulerBase::ScheduleDelayedTask(llMicroseconds, pfnProc, pClientData);
  // The loop may be asleep until a later task; waking it makes it work out the wait anew. A token
  // of 0 means nothing was queued.
  if (llToken != 0) WakeFromOtherThread();
  return llToken;
}

void BasicTaskScheduler::UnscheduleDelayedTask(int64_t& llToken) {
  BasicTaskSchedulerBase::UnscheduleDelayedTask(llToken);
  WakeFromOtherThread();
}

void BasicTaskScheduler::WakeFromOtherThread() {
  // Before the first step the stored id matches no running thread, so the signal is sent and stays
  // in the eventfd until the first wait.
  if (m_loopThread.load(std::memory_order_relaxed) != std::this_thread::get_id()) SignalEventFd(m_iWakeFd);
}

void BasicTaskScheduler::SetSocketHandler(int iSocket, uint32_t uConditionSet,
                                          BackgroundHandlerProc* pfnHandler, void* pClientData) {
  if (iSocket < 0) return;
  if (uConditionSet == 0) {
    m_pHandlers->ClearHandler(iSocket);
  } else {
    m_pHandlers->AssignHandler(iSocket, uConditionSet, pfnHandler, pClientData);
  }
}

void BasicTaskScheduler::MoveSocketHandler(int iOldSocket, int iNewSocket) {
  if (iOldSocket < 0 || iNewSocket < 0) return;
  m_pHandlers->MoveHandler(iOldSocket, iNewSocket);
}

TimeInterval BasicTaskScheduler::WaitTime(const TimeInterval& tvToNextAlarm, uint32_t uMaxDelayTime) {
  TimeInterval tvWait = tvToNextAlarm;
  if (tvWait.Seconds() > kMaxWaitSeconds) tvWait = TimeInterval(kMaxWaitSeconds, tvWait.Useconds());
  if (uMaxDelayTime > 0) {
    TimeInterval tvMax(static_cast<int32_t>(uMaxDelayTime / 1000000),
                       static_cast<int32_t>(uMaxDelayTime % 1000000));
    // With the next alarm in 5 s and a maximum of 1500000, the wait becomes 1 s and 500000 us.
    if (tvWait >= tvMax && tvWait != tvMax) tvWait = tvMax;
  }
  return tvWait;
}

void BasicTaskScheduler::SingleStep(uint32_t uMaxDelayTime) {
  // Stored first, so that callbacks run by this step can schedule tasks without signalling their
  // own loop. A task added elsewhere after the wait was worked out leaves the eventfd signalled,
  // and the poll returns at once.
  m_loopThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  WaitForSockets(WaitTime(m_delayQueue.TimeToNextAlarm(), uMaxDelayTime));
  HandleReadySocket();
  HandleEventTrigger();
  m_delayQueue.HandleAlarm();
}

bool BasicTaskScheduler::EnsurePollCapacity(uint32_t uCount) {
  if (uCount <= m_uPollCapacity) return true;
  // The contents are not copied, as each wait fills the array anew; if the allocation fails, the
  // old array and its capacity stay valid.
  pollfd* pNew = new (std::nothrow) pollfd[uCount];
  if (pNew == nullptr) return false;
  delete[] m_pPollFds;
  m_pPollFds = pNew;
  m_uPollCapacity = uCount;
  return true;
}

// The eventfd follows the handlers' descriptors in the poll set.
void BasicTaskScheduler::WaitForSockets(const TimeInterval& tvWait) {
  uint32_t uCount = m_pHandlers->Count();
  if (!EnsurePollCapacity(uCount + 1)) uCount = 0;  // no memory for the set: wait for a wake-up only

  HandlerIteratorU iter(*m_pHandlers);
  HandlerDescU* pHandler;
  // Slot i belongs to the i-th handler of the iteration; the loop after the poll relies on the
  // same order to hand the results back.
  for (uint32_t i = 0; i < uCount && (pHandler = iter.Next()) != nullptr; ++i) {
    m_pPollFds[i].fd = pHandler->m_iSocketNum;
    m_pPollFds[i].events = PollEventsOf(pHandler->m_uConditionSet);
    m_pPollFds[i].revents = 0;
  }

  m_pPollFds[uCount].fd = m_iWakeFd;
  m_pPollFds[uCount].events = POLLIN;
  m_pPollFds[uCount].revents = 0;

  timespec stWait = ToTimespec(tvWait);
  int iResult = ppoll(m_pPollFds, uCount + 1, &stWait, nullptr);
  if (iResult < 0) {
    int iError = errno;
    if (iError != EINTR) {
      if (!m_bPollFailing) VQC_LOG(5, "VQC", "poll() fails, errno[%d]", iError);
      m_bPollFailing = true;
      // Short sleeps while the wait fails: no wake-up reaches the loop then.
      timespec stPause = ToTimespec(WaitTime(tvWait, kFailingPollPauseUs));
      nanosleep(&stPause, nullptr);
    }
    // The loop below then clears the conditions in every record, so none left from an earlier step
    // is acted on.
    uCount = 0;
  } else {
    m_bPollFailing = false;
    if (m_pPollFds[uCount].revents != 0) DrainEventFd(m_iWakeFd);
  }

  iter.Reset();
  for (uint32_t i = 0; (pHandler = iter.Next()) != nullptr; ++i) {
    pHandler->m_uReadyConditions =
        i < uCount ? ConditionsOf(m_pPollFds[i].revents, pHandler->m_uConditionSet) : 0;
  }
}

bool BasicTaskScheduler::RunReadyHandler(HandlerIteratorU& iter) {
  HandlerDescU* pHandler;
  while ((pHandler = iter.Next()) != nullptr) {
    if (pHandler->m_uReadyConditions != 0 && pHandler->m_pfnHandlerProc != nullptr) {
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
  // Resumes after the socket served last so that a busy one cannot starve the others: with
  // handlers in the order 3, 5, 7 and 5 served last, 7 is tried first, then 3 and 5. If that
  // record is gone, the search starts at the beginning.
  if (m_iLastHandledSocketNum >= 0) {
    HandlerDescU* pHandler;
    while ((pHandler = iter.Next()) != nullptr) {
      if (pHandler->m_iSocketNum == m_iLastHandledSocketNum) break;
    }
    if (pHandler == nullptr) {
      m_iLastHandledSocketNum = -1;
      iter.Reset();
    }
  }
  if (RunReadyHandler(iter)) return;
  if (m_iLastHandledSocketNum >= 0) {
    iter.Reset();
    if (!RunReadyHandler(iter)) m_iLastHandledSocketNum = -1;
  }
}
