// Counting semaphores (the C interface and ZRT_Sema over the platform's
// SemLock). Timed waits take relative milliseconds and run on the monotonic
// clock.
#include "zrt.h"  // first: the Windows headers in their order

#include <errno.h>

#include <new>

#include "SemLock.h"
#include "zrt_internal.h"

namespace {

const uint32_t kSemMaxCount = 0x7FFFFFFF;

struct ZrtSem {
  SemLock lock;
  uint32_t uCount = 0;
};

}  // namespace

ZRT_HANDLE ZRT_SemCreate(uint32_t uInitial) {
  if (uInitial > kSemMaxCount) {
    ZrtSetError(ZRT_ERR_PARAM, EINVAL);
    return nullptr;
  }
  ZrtSem* pSem = new (std::nothrow) ZrtSem();
  if (!pSem) {
    ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
    return nullptr;
  }
  int nRet = pSem->lock.Init();
  if (nRet != 0) {
    delete pSem;
    ZrtSetError(ZRT_ERR_SYSTEM, nRet);
    return nullptr;
  }
  pSem->uCount = uInitial;
  return pSem;
}

int ZRT_SemPost(ZRT_HANDLE hSem) {
  ZrtSem* pSem = static_cast<ZrtSem*>(hSem);
  if (!pSem) return ZrtSetError(ZRT_ERR_PARAM, 0);
  // Signalled under the lock: a waiter may destroy the semaphore as soon as
  // its wait returns, so nothing touches it after the unlock.
  pSem->lock.Lock();
  bool bFull = pSem->uCount >= kSemMaxCount;
  if (!bFull) {
    ++pSem->uCount;
    pSem->lock.Signal();
  }
  pSem->lock.Unlock();
  return bFull ? ZrtSetError(ZRT_ERR_STATE, SemLock::kFullErrno) : ZRT_OK;
}

int ZRT_SemWait(ZRT_HANDLE hSem) {
  ZrtSem* pSem = static_cast<ZrtSem*>(hSem);
  if (!pSem) return ZrtSetError(ZRT_ERR_PARAM, 0);
  pSem->lock.Lock();
  while (pSem->uCount == 0) pSem->lock.Wait();
  --pSem->uCount;
  pSem->lock.Unlock();
  return ZRT_OK;
}

int ZRT_SemTimedWait(ZRT_HANDLE hSem, uint32_t uMs) {
  ZrtSem* pSem = static_cast<ZrtSem*>(hSem);
  if (!pSem) return ZrtSetError(ZRT_ERR_PARAM, 0);
  const SemLock::Deadline deadline = SemLock::DeadlineIn(uMs);
  pSem->lock.Lock();
  while (pSem->uCount == 0 && pSem->lock.WaitUntil(deadline)) {
  }
  bool bTaken = pSem->uCount > 0;
  if (bTaken) --pSem->uCount;
  pSem->lock.Unlock();
  return bTaken ? ZRT_OK : ZrtSetError(ZRT_ERR_TIMEOUT, SemLock::kTimeoutErrno);
}

int ZRT_SemDestroy(ZRT_HANDLE hSem) {
  ZrtSem* pSem = static_cast<ZrtSem*>(hSem);
  if (!pSem) return ZrtSetError(ZRT_ERR_PARAM, 0);
  delete pSem;
  return ZRT_OK;
}

// ---- ZRT_Sema -------------------------------------------------------------------

ZRT_Sema::ZRT_Sema(uint32_t uInitial) : m_hSem(ZRT_SemCreate(uInitial)) {}

ZRT_Sema::~ZRT_Sema() { ZRT_SemDestroy(m_hSem); }

int ZRT_Sema::Post() { return ZRT_SemPost(m_hSem); }

int ZRT_Sema::Wait() { return ZRT_SemWait(m_hSem); }

int ZRT_Sema::TimedWait(uint32_t uMs) { return ZRT_SemTimedWait(m_hSem, uMs); }
