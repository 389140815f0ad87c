#include "AsyncQueue.h"

#include <errno.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <new>
#include <system_error>

#include "AsyncSocket.h"
#include "AsyncSocketTable.h"
#include "zrt_internal.h"

namespace {

constexpr uint64_t kWakeToken = ~0ULL;
constexpr uint64_t kRescueToken = ~0ULL - 1;
constexpr int kMaxEvents = 16;
constexpr int kMaxWorkers = 256;
// How long work queued from inside a callback may wait for that callback to
// return before an idle worker takes it (the callback may block).
constexpr long kRescueDelayNs = 2 * 1000 * 1000;

// The queue whose worker the current thread is; null on other threads.
thread_local AsyncQueue* t_pCurrentQueue = nullptr;

struct QueueRegistry {
  std::mutex mutex;
  std::unordered_map<const void*, std::shared_ptr<AsyncQueue>> mapQueues;
};

QueueRegistry& Registry() {
  // Never destroyed: queues may outlive static destruction.
  static QueueRegistry* s_pRegistry = new QueueRegistry();
  return *s_pRegistry;
}

void BlockSigpipe() {
  sigset_t stSet;
  sigemptyset(&stSet);
  sigaddset(&stSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &stSet, nullptr);
}

void SignalEventFd(int iFd) {
  uint64_t ullOne = 1;
  ssize_t n;
  do {
    n = write(iFd, &ullOne, sizeof(ullOne));
  } while (n < 0 && errno == EINTR);
}

void DrainFd(int iFd) {
  uint64_t ullCount;
  ssize_t n;
  do {
    n = read(iFd, &ullCount, sizeof(ullCount));
  } while (n < 0 && errno == EINTR);
}

int AddToEpoll(int iEpollFd, int iFd, uint64_t ullToken) {
  epoll_event stEvent;
  stEvent.events = EPOLLIN | EPOLLET;
  stEvent.data.u64 = ullToken;
  return epoll_ctl(iEpollFd, EPOLL_CTL_ADD, iFd, &stEvent);
}

// Runs the callbacks of finished operations, in order, without any lock held.
void Deliver(AsyncOpList& listDone) {
  while (AsyncOp* pOp = listDone.PopFront()) {
    ZRT_AsyncCallback pfnCallback = pOp->pfnCallback;
    void* pContext = pOp->pContext;
    uint32_t uError = pOp->uError;
    uint32_t uBytes = pOp->uBytes;
    delete pOp;
    pfnCallback(uError, uBytes, pContext);
  }
}

}  // namespace

ZRT_HANDLE AsyncQueue::Create(int nThreads) {
  if (nThreads < 1 || nThreads > kMaxWorkers) {
    ZrtSetError(ZRT_ERR_PARAM, EINVAL);
    return nullptr;
  }
  std::shared_ptr<AsyncQueue> pQueue;
  try {
    pQueue.reset(new AsyncQueue());
  } catch (const std::bad_alloc&) {
    ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
    return nullptr;
  }
  if (pQueue->Open() != ZRT_OK) return nullptr;
  if (pQueue->StartWorkers(nThreads) != ZRT_OK) {
    pQueue->Shutdown();
    return nullptr;
  }
  try {
    QueueRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.mapQueues[pQueue.get()] = pQueue;
  } catch (const std::bad_alloc&) {
    pQueue->Shutdown();
    ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
    return nullptr;
  }
  return pQueue.get();
}

std::shared_ptr<AsyncQueue> AsyncQueue::Find(ZRT_HANDLE hQueue) {
  QueueRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.mapQueues.find(hQueue);
  return it == registry.mapQueues.end() ? nullptr : it->second;
}

int AsyncQueue::Destroy(ZRT_HANDLE hQueue) {
  std::shared_ptr<AsyncQueue> pQueue;
  {
    QueueRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.mapQueues.find(hQueue);
    if (it == registry.mapQueues.end()) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
    pQueue = std::move(it->second);
    registry.mapQueues.erase(it);
  }
  pQueue->Shutdown();
  return ZRT_OK;
}

void AsyncQueue::ReleaseSocket(int iSockFd) {
  std::shared_ptr<AsyncSocket> pSocket = AsyncSocketTable::Instance().Find(iSockFd);
  if (!pSocket) return;
  std::shared_ptr<AsyncQueue> pQueue = pSocket->Queue();
  if (pQueue) pQueue->Detach(pSocket);
}

AsyncQueue::~AsyncQueue() {
  while (AsyncOp* pOp = m_listDone.PopFront()) delete pOp;  // only when no worker ever ran
  if (m_iEpollFd >= 0) close(m_iEpollFd);
  if (m_iWakeFd >= 0) close(m_iWakeFd);
  if (m_iRescueFd >= 0) close(m_iRescueFd);
}

int AsyncQueue::Open() {
  m_iEpollFd = epoll_create1(EPOLL_CLOEXEC);
  if (m_iEpollFd < 0) return ZrtSetError(ZRT_ERR_SYSTEM, errno);
  m_iWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_iWakeFd < 0) return ZrtSetError(ZRT_ERR_SYSTEM, errno);
  m_iRescueFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (m_iRescueFd < 0) return ZrtSetError(ZRT_ERR_SYSTEM, errno);
  if (AddToEpoll(m_iEpollFd, m_iWakeFd, kWakeToken) != 0 || AddToEpoll(m_iEpollFd, m_iRescueFd, kRescueToken) != 0) {
    return ZrtSetError(ZRT_ERR_SYSTEM, errno);
  }
  return ZRT_OK;
}

int AsyncQueue::StartWorkers(int nThreads) {
  try {
    m_vecWorkers.reserve(static_cast<size_t>(nThreads));
    for (int i = 0; i < nThreads; ++i) {
      m_vecWorkers.emplace_back([pSelf = shared_from_this()] { pSelf->WorkerLoop(); });
    }
  } catch (const std::system_error& e) {
    return ZrtSetError(ZRT_ERR_SYSTEM, e.code().value());
  } catch (const std::bad_alloc&) {
    return ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
  }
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
  }
  SignalEventFd(m_iWakeFd);
  for (std::thread& worker : m_vecWorkers) {
    if (t_pCurrentQueue == this) {
      worker.detach();
    } else if (worker.joinable()) {
      worker.join();
    }
  }
}

int AsyncQueue::Bind(int iSockFd, bool bStream) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bClosing) return ZrtSetError(ZRT_ERR_STATE, 0);
  std::shared_ptr<AsyncSocket> pSocket = AsyncSocketTable::Instance().Install(iSockFd, bStream, shared_from_this());
  if (!pSocket) return ZrtSetError(ZRT_ERR_STATE, EEXIST);
  // Registered disarmed: a side is armed only when an operation waits on it.
  epoll_event stEvent;
  stEvent.events = EPOLLONESHOT;
  stEvent.data.u64 = pSocket->Token();
  int nRet = ZRT_OK;
  if (epoll_ctl(m_iEpollFd, EPOLL_CTL_ADD, iSockFd, &stEvent) != 0) {
    nRet = ZrtSetError(errno == EBADF || errno == EPERM ? ZRT_ERR_PARAM : ZRT_ERR_SYSTEM, errno);
  } else {
    try {
      m_mapBound[pSocket.get()] = pSocket;
      return ZRT_OK;
    } catch (const std::bad_alloc&) {
      epoll_ctl(m_iEpollFd, EPOLL_CTL_DEL, iSockFd, nullptr);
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
  bool bArmRescue = false;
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
      NoteQueuedLocked(true, bWake, bArmRescue);
    }
  }
  Wake(bWake, bArmRescue);
  return ZRT_OK;
}

int AsyncQueue::PostCompletion(AsyncOp* pOp) {
  bool bWake = false;
  bool bArmRescue = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bClosing) return ZrtSetError(ZRT_ERR_STATE, 0);
    m_listDone.PushBack(pOp);
    NoteQueuedLocked(true, bWake, bArmRescue);
  }
  Wake(bWake, bArmRescue);
  return ZRT_OK;
}

bool AsyncQueue::PushService(std::shared_ptr<AsyncSocket> pSocket) {
  bool bWake = false;
  bool bArmRescue = false;
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dequeWork.push_back(SocketWork{std::move(pSocket), 0, false});
    NoteQueuedLocked(true, bWake, bArmRescue);
  } catch (const std::bad_alloc&) {
    return false;
  }
  Wake(bWake, bArmRescue);
  return true;
}

// Decides how newly queued work gets run. Work queued by one of our own workers
// (from a callback) is normally run by that worker when the callback returns,
// so no other worker is woken for it; the rescue timer covers a callback that
// blocks.
void AsyncQueue::NoteQueuedLocked(bool bMayDefer, bool& bWake, bool& bArmRescue) {
  if (m_nIdle == 0) return;
  if (bMayDefer && t_pCurrentQueue == this) {
    if (!m_bRescueArmed) m_bRescueArmed = bArmRescue = true;
  } else if (!m_bWakePending) {
    m_bWakePending = bWake = true;
  }
}

void AsyncQueue::Wake(bool bWake, bool bArmRescue) {
  if (bWake) SignalEventFd(m_iWakeFd);
  if (bArmRescue) {
    itimerspec stSpec = {};
    stSpec.it_value.tv_nsec = kRescueDelayNs;
    timerfd_settime(m_iRescueFd, 0, &stSpec, nullptr);
  }
}

// Read the signal first, then allow a new one: a signal sent after the read
// wakes a worker again.
void AsyncQueue::ClearWakeSignal() {
  DrainFd(m_iWakeFd);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bWakePending = false;
}

void AsyncQueue::ClearRescueTimer() {
  DrainFd(m_iRescueFd);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bRescueArmed = false;
}

void AsyncQueue::WorkerLoop() {
  BlockSigpipe();
  t_pCurrentQueue = this;
  AsyncOpList listDone;
  epoll_event aEvents[kMaxEvents];
  for (;;) {
    SocketWork work;
    bool bHaveWork = false;
    bool bWake = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (AsyncOp* pOp = m_listDone.PopFront()) {
        listDone.PushBack(pOp);
      } else if (!m_dequeWork.empty()) {
        work = std::move(m_dequeWork.front());
        m_dequeWork.pop_front();
        bHaveWork = true;
      } else if (m_bStopping) {
        break;
      } else {
        ++m_nIdle;
      }
      // More queued than this worker can take now: pass it on.
      bool bMore = !m_listDone.IsEmpty() || !m_dequeWork.empty();
      if (bMore && m_nIdle > 0 && !m_bWakePending) m_bWakePending = bWake = true;
    }
    Wake(bWake, false);
    if (bHaveWork) RunWork(work, listDone);
    if (!listDone.IsEmpty()) {
      Deliver(listDone);
      continue;
    }
    if (bHaveWork) continue;
    int nEvents = epoll_wait(m_iEpollFd, aEvents, kMaxEvents, -1);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      --m_nIdle;
    }
    if (nEvents > 0) HandleEvents(aEvents, nEvents, listDone);
  }
  SignalEventFd(m_iWakeFd);  // pass the stop on to a worker still waiting
  t_pCurrentQueue = nullptr;
}

void AsyncQueue::HandleEvents(const epoll_event* pEvents, int nEvents, AsyncOpList& listDone) {
  SocketWork aWork[kMaxEvents];
  int nWork = 0;
  for (int i = 0; i < nEvents; ++i) {
    uint64_t ullToken = pEvents[i].data.u64;
    if (ullToken == kWakeToken) {
      ClearWakeSignal();
    } else if (ullToken == kRescueToken) {
      ClearRescueTimer();
    } else {
      std::shared_ptr<AsyncSocket> pSocket = AsyncSocketTable::Instance().Find(
          static_cast<int>(ullToken & 0xFFFFFFFFu), static_cast<uint32_t>(ullToken >> 32));
      if (pSocket) aWork[nWork++] = SocketWork{std::move(pSocket), pEvents[i].events, true};
    }
  }
  DistributeEvents(aWork, nWork, listDone);
}

// Runs the first socket's readiness here and hands the others to other
// workers (or runs them here too when they cannot be queued).
void AsyncQueue::DistributeEvents(SocketWork* pWork, int nWork, AsyncOpList& listDone) {
  int nQueued = 1;
  if (nWork > 1) {
    bool bWake = false;
    bool bArmRescue = false;
    try {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (; nQueued < nWork; ++nQueued) m_dequeWork.push_back(std::move(pWork[nQueued]));
      NoteQueuedLocked(false, bWake, bArmRescue);
    } catch (const std::bad_alloc&) {
      // The rest stays here.
    }
    Wake(bWake, bArmRescue);
  }
  for (int i = 0; i < nWork; ++i) {
    if (i > 0 && i < nQueued) continue;
    RunWork(pWork[i], listDone);
    Deliver(listDone);
  }
}

void AsyncQueue::RunWork(SocketWork& work, AsyncOpList& listDone) {
  if (work.bEvent) {
    work.pSocket->OnEvents(work.uEvents, listDone);
  } else {
    work.pSocket->Service(listDone);
  }
  work.pSocket.reset();
}
