// Threads over _beginthreadex.
#include "zrt.h"  // first: the Windows headers in their order

#include <errno.h>
#include <process.h>

#include <new>

#include "zrt_internal.h"

namespace {

struct ZrtThread {
  HANDLE hThread = nullptr;
  DWORD uId = 0;
  ZRT_ThreadFunc pfn = nullptr;
  void* pArg = nullptr;
};

unsigned __stdcall ThreadMain(void* pParam) {
  ZrtThread* pThread = static_cast<ZrtThread*>(pParam);
  pThread->pfn(pThread->pArg);
  return 0;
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
  pThread->pfn = pfn;
  pThread->pArg = pArg;
  // Started suspended, so that the id is stored before the body can run.
  unsigned uId = 0;
  uintptr_t hThread = _beginthreadex(nullptr, uStackSize, ThreadMain, pThread, CREATE_SUSPENDED, &uId);
  if (hThread == 0) {
    int iErr = errno;
    delete pThread;
    ZrtSetError(ZRT_ERR_SYSTEM, iErr);
    return nullptr;
  }
  pThread->hThread = reinterpret_cast<HANDLE>(hThread);
  pThread->uId = uId;
  ResumeThread(pThread->hThread);
  return pThread;
}

// A thread that waits for itself cannot join: its handle is closed (the
// thread runs on) and ZRT_ERR_STATE tells the caller.
int ZRT_Thread_Wait(ZRT_HANDLE hThread) {
  ZrtThread* pThread = static_cast<ZrtThread*>(hThread);
  if (!pThread) return ZrtSetError(ZRT_ERR_PARAM, 0);
  int nResult = ZRT_OK;
  if (pThread->uId == GetCurrentThreadId()) {
    nResult = ZrtSetError(ZRT_ERR_STATE, ERROR_POSSIBLE_DEADLOCK);
  } else if (WaitForSingleObject(pThread->hThread, INFINITE) != WAIT_OBJECT_0) {
    nResult = ZrtSetError(ZRT_ERR_SYSTEM, static_cast<int>(GetLastError()));
  }
  CloseHandle(pThread->hThread);
  delete pThread;
  return nResult;
}
