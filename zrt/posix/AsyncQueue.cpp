#include "AsyncQueue.h"

#include <errno.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <new>

#include "AsyncSocket.h"
#include "AsyncSocketTable.h"
#include "zrt_internal.h"

namespace {

constexpr uint64_t kWakeToken = ~0ULL;
constexpr int kMaxEvents = 64;
// How long one callback may keep the poller before a standby worker takes
// over the polling (the callback may block). Longer than the kernel's tick
// (4 ms at 250 Hz): a timer due after the next tick is armed and disarmed
// without reprogramming the timer hardware, which on a virtual machine costs
// an exit each time, around every busy period.
constexpr long kTakeOverDelayNs = 5 * 1000 * 1000;

// The queue whose worker the current thread is; null on other threads.
thread_local AsyncQueue* t_pCurrentQueue = nullptr;

void BlockSigpipe() {
  sigset_t stSet;
  sigemptyset(&stSet);
  sigaddset(&stSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &stSet, nullptr);
}

void DrainFd(int iFd) {
  uint64_t ullCount;
  ssize_t n;
  do {
    n = read(iFd, &ullCount, sizeof(ullCount));
  } while (n < 0 && errno == EINTR);
}

}  // namespace

void AsyncQueue::ReleaseSocket(int iSockFd) {
  std::shared_ptr<AsyncSocket> pSocket = AsyncSocketTable::Instance().Find(iSockFd);
  if (!pSocket) return;
  std::shared_ptr<AsyncQueue> pQueue = pSocket->Queue();
  if (pQueue) pQueue->Detach(pSocket);
}

AsyncQueue::~AsyncQueue() {
  while (AsyncOp* pOp = m_listDone.PopFront()) delete pOp;  // only when no worker ever ran
  if (m_iEpollFd >= 0) close(m_iEpollFd);
  if (m_iWatchFd >= 0) close(m_iWatchFd);
}

// The epoll set with the wake-up in it, and the monitor's timer when a worker
// may be added.
int AsyncQueue::Open(int nWorkers) {
  if (nWorkers > 1) {
    m_iWatchFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (m_iWatchFd < 0) return ZrtSetError(ZRT_ERR_SYSTEM, errno);
  }
  m_iEpollFd = epoll_create1(EPOLL_CLOEXEC);
  if (m_iEpollFd < 0) return ZrtSetError(ZRT_ERR_SYSTEM, errno);
  int nRet = m_wake.Open();
  if (nRet != ZRT_OK) return nRet;
  epoll_event stEvent;
  stEvent.events = EPOLLIN | EPOLLET;
  stEvent.data.u64 = kWakeToken;
  if (epoll_ctl(m_iEpollFd, EPOLL_CTL_ADD, m_wake.Fd(), &stEvent) != 0) return ZrtSetError(ZRT_ERR_SYSTEM, errno);
  return ZRT_OK;
}

// Retires every bound socket (their pending operations complete aborted), lets
// the workers drain what is queued and leave, and joins them unless the caller
// is one of them.
void AsyncQueue::Shutdown() {
  std::unordered_map<const AsyncSocket*, std::shared_ptr<AsyncSocket>> mapRetired;  // released after the lock
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bClosing = true;
    for (auto& entry : m_mapBound) {
      entry.second->Retire(m_listDone);
      AsyncSocketTable::Instance().Remove(entry.second->SockFd(), entry.second.get());
    }
    mapRetired.swap(m_mapBound);
    m_bStopping = true;
    m_condStandby.notify_all();
    SetWatchTimer(1);  // the monitor's last tick: it leaves
  }
  m_wake.Signal();
  for (std::thread& thread : m_vecThreads) {
    if (t_pCurrentQueue == this) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

int AsyncQueue::Bind(int iSockFd, bool bStream) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bClosing) return ZrtSetError(ZRT_ERR_STATE, 0);
  std::shared_ptr<AsyncSocket> pSocket = AsyncSocketTable::Instance().Install(iSockFd, bStream, shared_from_this());
  if (!pSocket) return ZrtSetError(ZRT_ERR_STATE, EEXIST);
  int nRet = ZRT_OK;
  if (!pSocket->Register()) {
    nRet = ZrtSetError(errno == EBADF || errno == EPERM ? ZRT_ERR_PARAM : ZRT_ERR_SYSTEM, errno);
  } else {
    try {
      m_mapBound[pSocket.get()] = pSocket;
      return ZRT_OK;
    } catch (const std::bad_alloc&) {
      nRet = ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
    }
  }
  AsyncOpList listNone;  // nothing was posted yet
  pSocket->Retire(listNone);
  AsyncSocketTable::Instance().Remove(iSockFd, pSocket.get());
  return nRet;
}

int AsyncQueue::Detach(const std::shared_ptr<AsyncSocket>& pSocket) {
  std::shared_ptr<AsyncSocket> pDropped;  // released after the lock
  bool bWake = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    AsyncOpList listAborted;
    if (!pSocket->Retire(listAborted)) return ZrtSetError(ZRT_ERR_STATE, 0);
    auto it = m_mapBound.find(pSocket.get());
    if (it != m_mapBound.end()) {
      pDropped = std::move(it->second);
      m_mapBound.erase(it);
    }
    AsyncSocketTable::Instance().Remove(pSocket->SockFd(), pSocket.get());
    if (!listAborted.IsEmpty()) {
      m_listDone.Splice(listAborted);
      bWake = NoteQueuedLocked();
    }
  }
  Wake(bWake);
  return ZRT_OK;
}

int AsyncQueue::PostStatus(AsyncOp* pOp) {
  bool bWake = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bClosing) return ZrtSetError(ZRT_ERR_STATE, 0);
    m_listDone.PushBack(pOp);
    bWake = NoteQueuedLocked();
  }
  Wake(bWake);
  return ZRT_OK;
}

bool AsyncQueue::PushService(std::shared_ptr<AsyncSocket> pSocket) {
  bool bWake = false;
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dequeWork.push_back(SocketWork{std::move(pSocket), 0, false});
    bWake = NoteQueuedLocked();
  } catch (const std::bad_alloc&) {
    return false;
  }
  Wake(bWake);
  return true;
}

// Queued work needs the poller woken only while it waits in epoll: a busy
// poller (or helper) runs the lists empty before it polls again.
bool AsyncQueue::NoteQueuedLocked() {
  if (!m_bPolling || m_bWakePending) return false;
  m_bWakePending = true;
  return true;
}

void AsyncQueue::Wake(bool bWake) {
  if (bWake) m_wake.Signal();
}

void AsyncQueue::WorkerLoop() {
  BlockSigpipe();
  t_pCurrentQueue = this;
  WorkerState self;
  AsyncOpList listDone;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (RunNext(lock, self, listDone)) {
    }
    if (m_pPoller == &self) m_pPoller = nullptr;
  }
  t_pCurrentQueue = nullptr;
}

// One step of a worker, entered and left with the lock held: a finished
// operation, a socket's work, a wait in epoll as the poller, or a wait as a
// standby. False once the queue stops and nothing is left.
bool AsyncQueue::RunNext(std::unique_lock<std::mutex>& lock, WorkerState& self, AsyncOpList& listDone) {
  if (!m_pPoller) {
    m_pPoller = &self;  // the first worker, or a standby taking over from a blocked poller
    WatchPollerLocked(true);
  }
  if (AsyncOp* pOp = m_listDone.PopFront()) {
    lock.unlock();
    listDone.PushBack(pOp);
    Deliver(listDone, self);
    lock.lock();
  } else if (!m_dequeWork.empty()) {
    SocketWork work = std::move(m_dequeWork.front());
    m_dequeWork.pop_front();
    lock.unlock();
    RunWork(work, self, listDone);
    lock.lock();
  } else if (m_bStopping) {
    return false;
  } else if (m_pPoller == &self) {
    Poll(lock, self, listDone);
  } else {
    ++m_nStandby;
    m_condStandby.wait(lock);
    --m_nStandby;
  }
  return true;
}

// Waits in epoll without the lock, then queues what it reported.
void AsyncQueue::Poll(std::unique_lock<std::mutex>& lock, WorkerState& self, AsyncOpList& listDone) {
  m_bPolling = true;
  WatchPollerLocked(false);
  lock.unlock();
  epoll_event aEvents[kMaxEvents];
  SocketWork aWork[kMaxEvents];
  int nEvents = epoll_wait(m_iEpollFd, aEvents, kMaxEvents, -1);
  bool bWoken = false;
  int nWork = CollectEvents(aEvents, nEvents, aWork, bWoken);
  lock.lock();
  self.Step();
  m_bPolling = false;
  if (bWoken) m_bWakePending = false;  // read first, then allow a new signal
  WatchPollerLocked(true);
  QueueEventsLocked(aWork, nWork, lock, self, listDone);
}

// The live sockets of the events; tells whether the wake signal was among
// them (and reads it).
int AsyncQueue::CollectEvents(const epoll_event* pEvents, int nEvents, SocketWork* pWork, bool& bWoken) {
  int nWork = 0;
  for (int i = 0; i < nEvents; ++i) {
    uint64_t ullToken = pEvents[i].data.u64;
    if (ullToken == kWakeToken) {
      m_wake.Drain();
      bWoken = true;
      continue;
    }
    std::shared_ptr<AsyncSocket> pSocket = AsyncSocketTable::Instance().Find(
        static_cast<int>(ullToken & 0xFFFFFFFFu), static_cast<uint32_t>(ullToken >> 32));
    if (pSocket) pWork[nWork++] = SocketWork{std::move(pSocket), pEvents[i].events, true};
  }
  return nWork;
}

// Queues the reported sockets behind what waits already, so that a standby
// worker can take them over; runs them here when memory runs out.
void AsyncQueue::QueueEventsLocked(SocketWork* pWork, int nWork, std::unique_lock<std::mutex>& lock,
                                   WorkerState& self, AsyncOpList& listDone) {
  int nQueued = 0;
  try {
    for (; nQueued < nWork; ++nQueued) m_dequeWork.push_back(std::move(pWork[nQueued]));
  } catch (const std::bad_alloc&) {
    lock.unlock();
    for (int i = nQueued; i < nWork; ++i) RunWork(pWork[i], self, listDone);
    lock.lock();
  }
}

void AsyncQueue::RunWork(SocketWork& work, WorkerState& self, AsyncOpList& listDone) {
  self.Step();
  if (work.bEvent) {
    work.pSocket->OnEvents(work.uEvents, listDone);
  } else {
    work.pSocket->Service(listDone);
  }
  work.pSocket.reset();
  Deliver(listDone, self);
}

// Runs the callbacks of finished operations, in order, without any lock held.
void AsyncQueue::Deliver(AsyncOpList& listDone, WorkerState& self) {
  while (AsyncOp* pOp = listDone.PopFront()) {
    ZRT_AsyncCallback pfnCallback = pOp->pfnCallback;
    void* pContext = pOp->pContext;
    uint32_t uError = pOp->uError;
    uint32_t uBytes = pOp->uBytes;
    delete pOp;
    self.Step();
    pfnCallback(uError, uBytes, pContext);
  }
}

// Ticks the monitor every kTakeOverDelayNs while the poller is busy; no ticks
// while it waits in epoll. After the last tick of a stopping queue, none.
void AsyncQueue::WatchPollerLocked(bool bBusy) {
  if (m_iWatchFd < 0 || bBusy == m_bWatching || m_bStopping) return;
  m_bWatching = bBusy;
  SetWatchTimer(bBusy ? kTakeOverDelayNs : 0);
}

void AsyncQueue::SetWatchTimer(long lPeriodNs) {
  if (m_iWatchFd < 0) return;
  itimerspec stSpec = {};
  stSpec.it_value.tv_nsec = lPeriodNs;
  stSpec.it_interval.tv_nsec = lPeriodNs;
  timerfd_settime(m_iWatchFd, 0, &stSpec, nullptr);
}

void AsyncQueue::MonitorLoop() {
  for (;;) {
    DrainFd(m_iWatchFd);  // blocks until the next tick
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStopping) return;
    CheckPollerLocked();
  }
}
