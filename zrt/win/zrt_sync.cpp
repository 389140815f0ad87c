// Re-entrant mutexes and condition variables over slim reader/writer locks
// and condition variables. Timed waits take relative milliseconds; the system
// measures them on its monotonic clock.
#include "zrt.h"  // first: the Windows headers in their order

#include <errno.h>

#include <new>

#include "zrt_internal.h"

namespace {

// A handle mutex: the same re-entrant lock as ZRT_Mutex, with its parts
// reachable for the condition wait.
struct ZrtMutex {
  SRWLOCK stLock = SRWLOCK_INIT;
  std::atomic<DWORD> uOwner{0};
  uint32_t uDepth = 0;
};

struct ZrtCond {
  CONDITION_VARIABLE stCond = CONDITION_VARIABLE_INIT;
};

void LockReentrant(SRWLOCK* pLock, std::atomic<DWORD>* pOwner, uint32_t* pDepth) {
  const DWORD uSelf = GetCurrentThreadId();
  if (pOwner->load(std::memory_order_relaxed) == uSelf) {
    ++*pDepth;
    return;
  }
  AcquireSRWLockExclusive(pLock);
  pOwner->store(uSelf, std::memory_order_relaxed);
  *pDepth = 1;
}

bool TryLockReentrant(SRWLOCK* pLock, std::atomic<DWORD>* pOwner, uint32_t* pDepth) {
  const DWORD uSelf = GetCurrentThreadId();
  if (pOwner->load(std::memory_order_relaxed) == uSelf) {
    ++*pDepth;
    return true;
  }
  if (!TryAcquireSRWLockExclusive(pLock)) return false;
  pOwner->store(uSelf, std::memory_order_relaxed);
  *pDepth = 1;
  return true;
}

// False when the caller does not hold the lock.
bool UnlockReentrant(SRWLOCK* pLock, std::atomic<DWORD>* pOwner, uint32_t* pDepth) {
  if (pOwner->load(std::memory_order_relaxed) != GetCurrentThreadId()) return false;
  if (--*pDepth == 0) {
    pOwner->store(0, std::memory_order_relaxed);
    ReleaseSRWLockExclusive(pLock);
  }
  return true;
}

}  // namespace

// ---- ZRT_Mutex ---------------------------------------------------------------

ZRT_Mutex::~ZRT_Mutex() {}

void ZRT_Mutex::Lock() { LockReentrant(&m_stLock, &m_uOwner, &m_uDepth); }

void ZRT_Mutex::Unlock() { UnlockReentrant(&m_stLock, &m_uOwner, &m_uDepth); }

bool ZRT_Mutex::TryLock() { return TryLockReentrant(&m_stLock, &m_uOwner, &m_uDepth); }

// ---- mutex handles -----------------------------------------------------------

ZRT_HANDLE ZRT_MutexCreate(uint32_t /*uFlags*/) {
  ZrtMutex* pMutex = new (std::nothrow) ZrtMutex();
  if (!pMutex) ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
  return pMutex;
}

int ZRT_MutexLock(ZRT_HANDLE hMutex) {
  ZrtMutex* pMutex = static_cast<ZrtMutex*>(hMutex);
  if (!pMutex) return ZrtSetError(ZRT_ERR_PARAM, 0);
  LockReentrant(&pMutex->stLock, &pMutex->uOwner, &pMutex->uDepth);
  return ZRT_OK;
}

int ZRT_MutexUnlock(ZRT_HANDLE hMutex) {
  ZrtMutex* pMutex = static_cast<ZrtMutex*>(hMutex);
  if (!pMutex) return ZrtSetError(ZRT_ERR_PARAM, 0);
  if (!UnlockReentrant(&pMutex->stLock, &pMutex->uOwner, &pMutex->uDepth)) {
    return ZrtSetError(ZRT_ERR_SYSTEM, ERROR_NOT_OWNER);
  }
  return ZRT_OK;
}

// A mutex still held (by any thread) is kept.
int ZRT_MutexDestroy(ZRT_HANDLE hMutex) {
  ZrtMutex* pMutex = static_cast<ZrtMutex*>(hMutex);
  if (!pMutex) return ZrtSetError(ZRT_ERR_PARAM, 0);
  if (!TryAcquireSRWLockExclusive(&pMutex->stLock)) return ZrtSetError(ZRT_ERR_STATE, ERROR_BUSY);
  ReleaseSRWLockExclusive(&pMutex->stLock);
  delete pMutex;
  return ZRT_OK;
}

// ---- condition variables -----------------------------------------------------

ZRT_HANDLE ZRT_CondCreate(void) {
  ZrtCond* pCond = new (std::nothrow) ZrtCond();
  if (!pCond) ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
  return pCond;
}

int ZRT_CondSignal(ZRT_HANDLE hCond) {
  if (!hCond) return ZrtSetError(ZRT_ERR_PARAM, 0);
  WakeConditionVariable(&static_cast<ZrtCond*>(hCond)->stCond);
  return ZRT_OK;
}

int ZRT_CondBroadcast(ZRT_HANDLE hCond) {
  if (!hCond) return ZrtSetError(ZRT_ERR_PARAM, 0);
  WakeAllConditionVariable(&static_cast<ZrtCond*>(hCond)->stCond);
  return ZRT_OK;
}

// Like every condition wait this may wake without a signal: callers re-check
// their predicate. The mutex is held once: its owner is cleared for the wait.
int ZRT_CondTimedWait(ZRT_HANDLE hCond, ZRT_HANDLE hMutex, uint32_t uMs) {
  ZrtCond* pCond = static_cast<ZrtCond*>(hCond);
  ZrtMutex* pMutex = static_cast<ZrtMutex*>(hMutex);
  if (!pCond || !pMutex) return ZrtSetError(ZRT_ERR_PARAM, 0);
  const DWORD uSelf = GetCurrentThreadId();
  if (pMutex->uOwner.load(std::memory_order_relaxed) != uSelf || pMutex->uDepth != 1) {
    return ZrtSetError(ZRT_ERR_STATE, ERROR_NOT_OWNER);
  }
  pMutex->uOwner.store(0, std::memory_order_relaxed);
  pMutex->uDepth = 0;
  const DWORD uWait = uMs == INFINITE ? INFINITE - 1 : uMs;
  const bool bSignalled = SleepConditionVariableSRW(&pCond->stCond, &pMutex->stLock, uWait, 0) != 0;
  const DWORD uErr = bSignalled ? 0 : GetLastError();
  pMutex->uOwner.store(uSelf, std::memory_order_relaxed);
  pMutex->uDepth = 1;
  if (bSignalled) return ZRT_OK;
  if (uErr == ERROR_TIMEOUT) return ZrtSetError(ZRT_ERR_TIMEOUT, ERROR_TIMEOUT);
  return ZrtSetError(ZRT_ERR_SYSTEM, static_cast<int>(uErr));
}

int ZRT_CondDestroy(ZRT_HANDLE hCond) {
  ZrtCond* pCond = static_cast<ZrtCond*>(hCond);
  if (!pCond) return ZrtSetError(ZRT_ERR_PARAM, 0);
  delete pCond;
  return ZRT_OK;
}
