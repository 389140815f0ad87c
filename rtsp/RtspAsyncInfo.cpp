/*
 * Makes and releases the record that travels with one posted send or receive. Create binds it to
 * its owner and starts it with no owned bytes; a sender attaches a buffer afterwards, and Free
 * releases both together.
 */
#include "rtsp/RtspAsyncInfo.h"

#include <new>

RtspAsyncInfo* RtspAsyncInfo::Create(uint32_t eIoType, void* pRequest, VQStream* pStream, int32_t nManageId,
                                     uint32_t uManageGeneration, const char* pszMethod, const char* pszTag) {
  RtspAsyncInfo* pInfo = new (std::nothrow) RtspAsyncInfo();
  if (!pInfo) return nullptr;
  pInfo->Bind(eIoType, pRequest, pStream, nManageId, uManageGeneration);
  ZRT_Strncpy(pInfo->szMethod, pszMethod ? pszMethod : "", kTextSize);
  ZRT_Strncpy(pInfo->szTag, pszTag ? pszTag : "", kTextSize);
  pInfo->pOwnedData = nullptr;
  pInfo->uOwnedLen = 0;
  pInfo->bClearOwned = true;
  return pInfo;
}

void RtspAsyncInfo::Free(void* pRecord) {
  RtspAsyncInfo* pInfo = static_cast<RtspAsyncInfo*>(pRecord);
  if (!pInfo) return;
  if (pInfo->pOwnedData && pInfo->bClearOwned) {
    // The volatile pointer keeps the compiler from dropping writes to memory that is about to be
    // deleted.
    volatile char* p = pInfo->pOwnedData;
    for (uint32_t i = 0; i < pInfo->uOwnedLen; ++i) p[i] = 0;
  }
  delete[] pInfo->pOwnedData;
  delete pInfo;
}
