// Threads (the C interface over the platform's ZrtThread).
#include "zrt.h"  // first: the Windows headers in their order

#include <errno.h>

#include <new>

#include "ZrtThread.h"
#include "zrt_internal.h"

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
  if (pThread->Start(pfn, pArg, uStackSize) != ZRT_OK) {
    delete pThread;
    return nullptr;
  }
  return pThread;
}

// A thread that waits for itself cannot join: ZRT_ERR_STATE tells the caller,
// and the handle is released all the same.
int ZRT_Thread_Wait(ZRT_HANDLE hThread) {
  ZrtThread* pThread = static_cast<ZrtThread*>(hThread);
  if (!pThread) return ZrtSetError(ZRT_ERR_PARAM, 0);
  int nResult = pThread->Join();
  delete pThread;
  return nResult;
}
