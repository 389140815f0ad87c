// Threads over pthreads; every thread created here blocks SIGPIPE.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <new>

#include "zrt.h"
#include "zrt_internal.h"

namespace {

struct ZrtThread {
  pthread_t stThread;
};

size_t RoundedStackSize(uint32_t uStackSize) {
  size_t nSize = uStackSize;
  if (nSize < static_cast<size_t>(PTHREAD_STACK_MIN)) nSize = PTHREAD_STACK_MIN;
  long lPage = sysconf(_SC_PAGESIZE);
  size_t nPage = lPage > 0 ? static_cast<size_t>(lPage) : 4096;
  return (nSize + nPage - 1) / nPage * nPage;
}

// Starts the thread with SIGPIPE added to the caller's mask, which the new
// thread inherits; the caller's own mask is restored afterwards.
int StartThread(pthread_t* pThread, const pthread_attr_t* pAttr, ZRT_ThreadFunc pfn, void* pArg) {
  sigset_t stBlock;
  sigset_t stOld;
  sigemptyset(&stBlock);
  sigaddset(&stBlock, SIGPIPE);
  int nRet = pthread_sigmask(SIG_BLOCK, &stBlock, &stOld);
  if (nRet != 0) return nRet;
  nRet = pthread_create(pThread, pAttr, pfn, pArg);
  pthread_sigmask(SIG_SETMASK, &stOld, nullptr);
  return nRet;
}

}  // namespace

ZRT_HANDLE ZRT_Thread_Create(ZRT_ThreadFunc pfn, void* pArg, uint32_t uStackSize, uint32_t /*uFlags*/) {
  if (!pfn) {
    ZrtSetError(ZRT_ERR_PARAM, 0);
    return nullptr;
  }
  ZrtThread* pThread = new (std::nothrow) ZrtThread();
  if (!pThread) {
    ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
    return nullptr;
  }
  pthread_attr_t stAttr;
  int nRet = pthread_attr_init(&stAttr);
  if (nRet == 0 && uStackSize != 0) nRet = pthread_attr_setstacksize(&stAttr, RoundedStackSize(uStackSize));
  if (nRet == 0) nRet = StartThread(&pThread->stThread, &stAttr, pfn, pArg);
  pthread_attr_destroy(&stAttr);
  if (nRet != 0) {
    delete pThread;
    ZrtSetError(ZRT_ERR_SYSTEM, nRet);
    return nullptr;
  }
  return pThread;
}

// A thread that waits for itself cannot join: it is detached instead, the
// handle is released all the same and ZRT_ERR_STATE tells the caller.
int ZRT_Thread_Wait(ZRT_HANDLE hThread) {
  ZrtThread* pThread = static_cast<ZrtThread*>(hThread);
  if (!pThread) return ZrtSetError(ZRT_ERR_PARAM, 0);
  int nResult = ZRT_OK;
  if (pthread_equal(pThread->stThread, pthread_self())) {
    pthread_detach(pThread->stThread);
    nResult = ZrtSetError(ZRT_ERR_STATE, EDEADLK);
  } else {
    int nRet = pthread_join(pThread->stThread, nullptr);
    if (nRet != 0) nResult = ZrtSetError(ZRT_ERR_SYSTEM, nRet);
  }
  delete pThread;
  return nResult;
}
