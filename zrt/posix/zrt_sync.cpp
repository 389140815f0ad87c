// Re-entrant mutexes, condition variables and the semaphores' lock over
// pthreads. Timed waits take relative milliseconds and run on the monotonic
// clock.
#include <errno.h>

#include <new>

#include "SemLock.h"
#include "zrt.h"
#include "zrt_internal.h"

namespace {

struct ZrtMutex {
  pthread_mutex_t stMutex;
};

struct ZrtCond {
  pthread_cond_t stCond;
};

int InitRecursiveMutex(pthread_mutex_t* pMutex) {
  pthread_mutexattr_t stAttr;
  int nRet = pthread_mutexattr_init(&stAttr);
  if (nRet != 0) return nRet;
  nRet = pthread_mutexattr_settype(&stAttr, PTHREAD_MUTEX_RECURSIVE);
  if (nRet == 0) nRet = pthread_mutex_init(pMutex, &stAttr);
  pthread_mutexattr_destroy(&stAttr);
  return nRet;
}

int InitMonotonicCond(pthread_cond_t* pCond) {
  pthread_condattr_t stAttr;
  int nRet = pthread_condattr_init(&stAttr);
  if (nRet != 0) return nRet;
  nRet = pthread_condattr_setclock(&stAttr, CLOCK_MONOTONIC);
  if (nRet == 0) nRet = pthread_cond_init(pCond, &stAttr);
  pthread_condattr_destroy(&stAttr);
  return nRet;
}

int SystemResult(int nRet) { return nRet == 0 ? ZRT_OK : ZrtSetError(ZRT_ERR_SYSTEM, nRet); }

}  // namespace

// ---- ZRT_Mutex ---------------------------------------------------------------

ZRT_Mutex::~ZRT_Mutex() {}

void ZRT_Mutex::Lock() { pthread_mutex_lock(&m_stMutex); }

void ZRT_Mutex::Unlock() { pthread_mutex_unlock(&m_stMutex); }

bool ZRT_Mutex::TryLock() { return pthread_mutex_trylock(&m_stMutex) == 0; }

// ---- mutex handles -----------------------------------------------------------

ZRT_HANDLE ZRT_MutexCreate(uint32_t /*uFlags*/) {
  ZrtMutex* pMutex = new (std::nothrow) ZrtMutex();
  if (!pMutex) {
    ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
    return nullptr;
  }
  int nRet = InitRecursiveMutex(&pMutex->stMutex);
  if (nRet != 0) {
    delete pMutex;
    ZrtSetError(ZRT_ERR_SYSTEM, nRet);
    return nullptr;
  }
  return pMutex;
}

int ZRT_MutexLock(ZRT_HANDLE hMutex) {
  if (!hMutex) return ZrtSetError(ZRT_ERR_PARAM, 0);
  return SystemResult(pthread_mutex_lock(&static_cast<ZrtMutex*>(hMutex)->stMutex));
}

int ZRT_MutexUnlock(ZRT_HANDLE hMutex) {
  if (!hMutex) return ZrtSetError(ZRT_ERR_PARAM, 0);
  return SystemResult(pthread_mutex_unlock(&static_cast<ZrtMutex*>(hMutex)->stMutex));
}

int ZRT_MutexDestroy(ZRT_HANDLE hMutex) {
  ZrtMutex* pMutex = static_cast<ZrtMutex*>(hMutex);
  if (!pMutex) return ZrtSetError(ZRT_ERR_PARAM, 0);
  int nRet = pthread_mutex_destroy(&pMutex->stMutex);
  if (nRet != 0) return ZrtSetError(ZRT_ERR_STATE, nRet);  // still locked: kept
  delete pMutex;
  return ZRT_OK;
}

// ---- condition variables -----------------------------------------------------

ZRT_HANDLE ZRT_CondCreate(void) {
  ZrtCond* pCond = new (std::nothrow) ZrtCond();
  if (!pCond) {
    ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
    return nullptr;
  }
  int nRet = InitMonotonicCond(&pCond->stCond);
  if (nRet != 0) {
    delete pCond;
    ZrtSetError(ZRT_ERR_SYSTEM, nRet);
    return nullptr;
  }
  return pCond;
}

int ZRT_CondSignal(ZRT_HANDLE hCond) {
  if (!hCond) return ZrtSetError(ZRT_ERR_PARAM, 0);
  return SystemResult(pthread_cond_signal(&static_cast<ZrtCond*>(hCond)->stCond));
}

int ZRT_CondBroadcast(ZRT_HANDLE hCond) {
  if (!hCond) return ZrtSetError(ZRT_ERR_PARAM, 0);
  return SystemResult(pthread_cond_broadcast(&static_cast<ZrtCond*>(hCond)->stCond));
}

// Like every condition wait this may wake without a signal: callers re-check
// their predicate.
int ZRT_CondTimedWait(ZRT_HANDLE hCond, ZRT_HANDLE hMutex, uint32_t uMs) {
  if (!hCond || !hMutex) return ZrtSetError(ZRT_ERR_PARAM, 0);
  const timespec stDeadline = ZrtMonotonicDeadline(uMs);
  int nRet = pthread_cond_timedwait(&static_cast<ZrtCond*>(hCond)->stCond,
                                    &static_cast<ZrtMutex*>(hMutex)->stMutex, &stDeadline);
  if (nRet == 0) return ZRT_OK;
  if (nRet == ETIMEDOUT) return ZrtSetError(ZRT_ERR_TIMEOUT, ETIMEDOUT);
  return ZrtSetError(ZRT_ERR_SYSTEM, nRet);
}

int ZRT_CondDestroy(ZRT_HANDLE hCond) {
  ZrtCond* pCond = static_cast<ZrtCond*>(hCond);
  if (!pCond) return ZrtSetError(ZRT_ERR_PARAM, 0);
  pthread_cond_destroy(&pCond->stCond);
  delete pCond;
  return ZRT_OK;
}

// ---- the semaphores' lock --------------------------------------------------

int SemLock::Init() {
  int nRet = pthread_mutex_init(&m_stMutex, nullptr);
  if (nRet != 0) return nRet;
  nRet = InitMonotonicCond(&m_stCond);
  if (nRet != 0) {
    pthread_mutex_destroy(&m_stMutex);
    return nRet;
  }
  m_bReady = true;
  return 0;
}

SemLock::~SemLock() {
  if (!m_bReady) return;
  pthread_cond_destroy(&m_stCond);
  pthread_mutex_destroy(&m_stMutex);
}

SemLock::Deadline SemLock::DeadlineIn(uint32_t uMs) { return ZrtMonotonicDeadline(uMs); }
