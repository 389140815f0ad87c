// The parts of the completion queue that both platforms share: the registry
// of live queues, thread start and the monitor's takeover of the polling.
#include <errno.h>

#include <new>
#include <system_error>

#include "AsyncQueue.h"
#include "zrt_internal.h"

namespace {

constexpr int kMaxWorkers = 256;

struct QueueRegistry {
  std::mutex mutex;
  std::unordered_map<const void*, std::shared_ptr<AsyncQueue>> mapQueues;
};

QueueRegistry& Registry() {
  // Never destroyed: queues may outlive static destruction.
  static QueueRegistry* s_pRegistry = new QueueRegistry();
  return *s_pRegistry;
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
  if (pQueue->Open(nThreads) != ZRT_OK) return nullptr;
  if (pQueue->StartThreads(nThreads) != ZRT_OK) {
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

// The first worker, and the monitor when a worker may be added; the others
// start when a takeover needs them.
int AsyncQueue::StartThreads(int nWorkers) {
  m_nMaxWorkers = nWorkers;
  try {
    // Never reallocated: Shutdown walks it while no thread is added any more.
    m_vecThreads.reserve(static_cast<size_t>(nWorkers) + 1);
  } catch (const std::bad_alloc&) {
    return ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
  }
  if (nWorkers > 1) {
    int nRet = StartThread(&AsyncQueue::MonitorLoop);
    if (nRet != ZRT_OK) return nRet;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  return StartWorkerLocked();
}

// Adds a worker (it takes the poller's role when nobody holds it).
int AsyncQueue::StartWorkerLocked() {
  int nRet = StartThread(&AsyncQueue::WorkerLoop);
  if (nRet == ZRT_OK) ++m_nWorkers;
  return nRet;
}

// Runs the loop on a new thread, in a slot reserved in m_vecThreads.
int AsyncQueue::StartThread(void (AsyncQueue::*pfnLoop)()) {
  try {
    m_vecThreads.emplace_back([pSelf = shared_from_this(), pfnLoop] { (pSelf.get()->*pfnLoop)(); });
  } catch (const std::system_error& e) {
    return ZrtSetError(ZRT_ERR_SYSTEM, e.code().value());
  } catch (const std::bad_alloc&) {
    return ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
  }
  return ZRT_OK;
}

// Moves the polling to a standby worker, started now when none stands by,
// when the busy poller made no step between the monitor's last two looks,
// i.e. for one to two delays.
void AsyncQueue::CheckPollerLocked() {
  if (!m_pPoller || m_bPolling || !m_watch.IsStalled(m_pPoller)) return;
  if (m_nStandby == 0 && (m_nWorkers == m_nMaxWorkers || StartWorkerLocked() != ZRT_OK)) return;
  m_pPoller = nullptr;
  m_watch.Forget();
  m_condStandby.notify_one();
}
