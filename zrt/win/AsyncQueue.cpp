#include "AsyncQueue.h"

#include <errno.h>
#include <mswsock.h>

#include <chrono>
#include <new>

#include "AsyncSocket.h"
#include "AsyncSocketTable.h"
#include "zrt_internal.h"

namespace {

// Completion keys: a kernel completion of a socket's request, a request that
// failed when issued, a posted status, and a wake-up without an operation.
constexpr ULONG_PTR kSocketKey = 1;
constexpr ULONG_PTR kFinishedKey = 2;
constexpr ULONG_PTR kStatusKey = 3;
constexpr ULONG_PTR kWakeKey = 4;
// How long one callback may keep the poller before a standby worker takes over.
constexpr std::chrono::milliseconds kTakeOverDelay(5);

// The queue whose worker the current thread is; null on other threads.
thread_local AsyncQueue* t_pCurrentQueue = nullptr;

// An unconnected datagram socket would otherwise fail its next receive with a
// reset when a datagram it sent met a closed port, which POSIX does not report.
void IgnorePortUnreachable(SOCKET s) {
  BOOL bReport = FALSE;
  DWORD uReturned = 0;
  WSAIoctl(s, SIO_UDP_CONNRESET, &bReport, sizeof(bReport), nullptr, 0, &uReturned, nullptr, nullptr);
}

}  // namespace

void AsyncQueue::ReleaseSocket(SOCKET s) {
  std::shared_ptr<AsyncSocket> pSocket = AsyncSocketTable::Instance().Find(s);
  if (pSocket) {
    std::shared_ptr<AsyncQueue> pQueue = pSocket->Queue();
    if (pQueue) pQueue->Detach(pSocket);
  }
  AsyncSocketTable::Instance().Forget(s);
}

AsyncQueue::~AsyncQueue() {
  if (m_hPort) CloseHandle(m_hPort);
}

int AsyncQueue::Open(int) {
  if (ZRT_Init() != ZRT_OK) return ZRT_ERR_SYSTEM;
  m_hPort = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  if (!m_hPort) return ZrtSetError(ZRT_ERR_SYSTEM, static_cast<int>(GetLastError()));
  return ZRT_OK;
}

// Retires every bound socket (their pending requests complete aborted), lets
// the workers deliver what is in flight and leave, and joins them unless the
// caller is one of them.
void AsyncQueue::Shutdown() {
  std::unordered_map<const AsyncSocket*, std::shared_ptr<AsyncSocket>> mapRetired;  // released after the lock
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bClosing = true;
    for (auto& entry : m_mapBound) {
      entry.second->Retire();
      AsyncSocketTable::Instance().Remove(entry.second->Socket(), entry.second.get());
    }
    mapRetired.swap(m_mapBound);
    AsyncSocketTable::Instance().UntiePort(m_hPort);
    m_bStopping = true;
  }
  WakeAll();
  for (std::thread& thread : m_vecThreads) {
    if (t_pCurrentQueue == this) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

int AsyncQueue::Bind(SOCKET s, bool bStream) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bClosing) return ZrtSetError(ZRT_ERR_STATE, 0);
  bool bTied = false;
  std::shared_ptr<AsyncSocket> pSocket =
      AsyncSocketTable::Instance().Install(s, bStream, shared_from_this(), m_hPort, &bTied);
  if (!pSocket) return ZrtSetError(ZRT_ERR_STATE, ERROR_ALREADY_EXISTS);
  int nRet = ZRT_OK;
  if (!bTied && !CreateIoCompletionPort(reinterpret_cast<HANDLE>(s), m_hPort, kSocketKey, 0)) {
    const DWORD uErr = GetLastError();
    nRet = ZrtSetError(uErr == ERROR_INVALID_HANDLE ? ZRT_ERR_PARAM : ZRT_ERR_SYSTEM, static_cast<int>(uErr));
  } else {
    AsyncSocketTable::Instance().NoteTied(s, m_hPort);
    if (!bStream) IgnorePortUnreachable(s);
    try {
      m_mapBound[pSocket.get()] = pSocket;
      return ZRT_OK;
    } catch (const std::bad_alloc&) {
      nRet = ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
    }
  }
  pSocket->Retire();  // nothing was posted yet
  AsyncSocketTable::Instance().Remove(s, pSocket.get());
  return nRet;
}

int AsyncQueue::Detach(const std::shared_ptr<AsyncSocket>& pSocket) {
  std::shared_ptr<AsyncSocket> pDropped;  // released after the lock
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!pSocket->Retire()) return ZrtSetError(ZRT_ERR_STATE, 0);
  auto it = m_mapBound.find(pSocket.get());
  if (it != m_mapBound.end()) {
    pDropped = std::move(it->second);
    m_mapBound.erase(it);
  }
  AsyncSocketTable::Instance().Remove(pSocket->Socket(), pSocket.get());
  return ZRT_OK;
}

int AsyncQueue::PostStatus(AsyncOp* pOp) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bClosing) return ZrtSetError(ZRT_ERR_STATE, 0);
  NoteIssued();
  if (PostQueuedCompletionStatus(m_hPort, pOp->uBytes, kStatusKey, &pOp->stOverlapped)) return ZRT_OK;
  NoteDropped();
  return ZrtSetError(ZRT_ERR_SYSTEM, static_cast<int>(GetLastError()));
}

bool AsyncQueue::PostFinished(AsyncOp* pOp) {
  return PostQueuedCompletionStatus(m_hPort, 0, kFinishedKey, &pOp->stOverlapped) != 0;
}

// Every worker leaves once the queue stops and nothing is in flight.
bool AsyncQueue::IsDoneLocked() const { return m_bStopping && m_nInFlight.load(std::memory_order_acquire) == 0; }

// Wakes the poller out of the port and every standby worker and the monitor.
void AsyncQueue::WakeAll() {
  PostQueuedCompletionStatus(m_hPort, 0, kWakeKey, nullptr);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_condStandby.notify_all();
  m_condMonitor.notify_all();
}

void AsyncQueue::WorkerLoop() {
  t_pCurrentQueue = this;
  WorkerState self;
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!IsDoneLocked()) {
    if (!m_pPoller) m_pPoller = &self;  // the first worker, or a standby taking over from a blocked poller
    if (m_pPoller != &self) {
      ++m_nStandby;
      m_condStandby.wait(lock);
      --m_nStandby;
      continue;
    }
    m_bPolling = true;
    lock.unlock();
    DWORD uBytes = 0;
    ULONG_PTR uKey = 0;
    OVERLAPPED* pOverlapped = nullptr;
    const BOOL bOk = GetQueuedCompletionStatus(m_hPort, &uBytes, &uKey, &pOverlapped, INFINITE);
    const DWORD uSysError = bOk ? 0 : GetLastError();
    lock.lock();
    self.Step();
    m_bPolling = false;
    if (!pOverlapped) continue;  // a wake-up
    if (m_bMonitorIdle) m_condMonitor.notify_one();  // the poller is busy: watch it
    lock.unlock();
    Deliver(pOverlapped, uKey, uSysError, uBytes, self);
    lock.lock();
  }
  if (m_pPoller == &self) m_pPoller = nullptr;
  lock.unlock();
  t_pCurrentQueue = nullptr;
  WakeAll();  // the next worker sees the end too
}

// Runs the callback of one completion without any lock held.
void AsyncQueue::Deliver(OVERLAPPED* pOverlapped, ULONG_PTR uKey, DWORD uSysError, DWORD uBytes, WorkerState& self) {
  AsyncOp* pOp = AsyncOp::FromOverlapped(pOverlapped);
  if (uKey == kSocketKey) {
    pOp->pSocket->OnCompleted(pOp, uSysError, uBytes);
  } else if (uKey == kStatusKey) {
    pOp->uError = 0;
  }
  ZRT_AsyncCallback pfnCallback = pOp->pfnCallback;
  void* pContext = pOp->pContext;
  const uint32_t uError = pOp->uError;
  const uint32_t uDone = pOp->uBytes;
  delete pOp;
  self.Step();
  pfnCallback(uError, uDone, pContext);
  m_nInFlight.fetch_sub(1, std::memory_order_acq_rel);
}

// Looks at the poller every kTakeOverDelay while it runs a callback; sleeps
// while it waits in the port.
void AsyncQueue::MonitorLoop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_bStopping) {
    if (!m_pPoller || m_bPolling) {
      m_bMonitorIdle = true;
      m_condMonitor.wait(lock);
      m_bMonitorIdle = false;
      continue;
    }
    m_condMonitor.wait_for(lock, kTakeOverDelay);
    if (!m_bStopping) CheckPollerLocked();
  }
}
