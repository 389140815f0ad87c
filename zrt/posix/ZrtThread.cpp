#include "ZrtThread.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include "zrt_internal.h"

namespace {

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

int ZrtThread::Start(ZRT_ThreadFunc pfn, void* pArg, uint32_t uStackSize) {
  pthread_attr_t stAttr;
  int nRet = pthread_attr_init(&stAttr);
  if (nRet == 0 && uStackSize != 0) nRet = pthread_attr_setstacksize(&stAttr, RoundedStackSize(uStackSize));
  if (nRet == 0) nRet = StartThread(&stThread, &stAttr, pfn, pArg);
  pthread_attr_destroy(&stAttr);
  return nRet == 0 ? ZRT_OK : ZrtSetError(ZRT_ERR_SYSTEM, nRet);
}

int ZrtThread::Join() {
  if (pthread_equal(stThread, pthread_self())) {
    pthread_detach(stThread);
    return ZrtSetError(ZRT_ERR_STATE, EDEADLK);
  }
  int nRet = pthread_join(stThread, nullptr);
  return nRet == 0 ? ZRT_OK : ZrtSetError(ZRT_ERR_SYSTEM, nRet);
}
