// Wake-ups (the C interface over WakeUp).
#include <errno.h>

#include <new>

#include "WakeUp.h"
#include "zrt.h"
#include "zrt_internal.h"

ZRT_HANDLE ZRT_WakeUpCreate(void) {
  WakeUp* pWake = new (std::nothrow) WakeUp();
  if (!pWake) {
    ZrtSetError(ZRT_ERR_NOMEM, ENOMEM);
    return nullptr;
  }
  if (pWake->Open() != ZRT_OK) {
    // An object that failed to open is freed here, so a non-null handle has always been opened.
    delete pWake;
    return nullptr;
  }
  return pWake;
}

int ZRT_WakeUpSignal(ZRT_HANDLE hWake) {
  if (!hWake) return ZrtSetError(ZRT_ERR_PARAM, 0);
  static_cast<WakeUp*>(hWake)->Signal();
  return ZRT_OK;
}

int ZRT_WakeUpWait(ZRT_HANDLE hWake, ZRT_WaitSocket* pSockets, uint32_t uCount, int64_t llTimeoutUs) {
  // A null pSockets is accepted when uCount is 0, which waits with no sockets listed.
  if (!hWake || (uCount > 0 && !pSockets)) return ZrtSetError(ZRT_ERR_PARAM, EINVAL);
  return static_cast<WakeUp*>(hWake)->Wait(pSockets, uCount, llTimeoutUs);
}

// Frees the object at once, so no other thread may still be inside Signal or Wait on this handle.
int ZRT_WakeUpDestroy(ZRT_HANDLE hWake) {
  if (!hWake) return ZrtSetError(ZRT_ERR_PARAM, 0);
  delete static_cast<WakeUp*>(hWake);
  return ZRT_OK;
}
