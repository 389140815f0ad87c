#include "ZrtThread.h"

#include <errno.h>
#include <process.h>

#include "zrt_internal.h"

namespace {

unsigned __stdcall ThreadMain(void* pParam) {
  ZrtThread* pThread = static_cast<ZrtThread*>(pParam);
  pThread->pfn(pThread->pArg);
  return 0;
}

}  // namespace

int ZrtThread::Start(ZRT_ThreadFunc pfnBody, void* pBodyArg, uint32_t uStackSize) {
  pfn = pfnBody;
  pArg = pBodyArg;
  // Started suspended, so that the id is stored before the body can run.
  unsigned uNewId = 0;
  uintptr_t uHandle = _beginthreadex(nullptr, uStackSize, ThreadMain, this, CREATE_SUSPENDED, &uNewId);
  if (uHandle == 0) return ZrtSetError(ZRT_ERR_SYSTEM, errno);
  hThread = reinterpret_cast<HANDLE>(uHandle);
  uId = uNewId;
  ResumeThread(hThread);
  return ZRT_OK;
}

int ZrtThread::Join() {
  int nResult = ZRT_OK;
  if (uId == GetCurrentThreadId()) {
    nResult = ZrtSetError(ZRT_ERR_STATE, ERROR_POSSIBLE_DEADLOCK);
  } else if (WaitForSingleObject(hThread, INFINITE) != WAIT_OBJECT_0) {
    nResult = ZrtSetError(ZRT_ERR_SYSTEM, static_cast<int>(GetLastError()));
  }
  CloseHandle(hThread);
  return nResult;
}
