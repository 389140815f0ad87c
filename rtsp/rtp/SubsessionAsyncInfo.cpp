/*
 * Allocates the context record of one socket operation and releases it together with its send
 * bytes.
 */
#include "rtsp/rtp/SubsessionAsyncInfo.h"

#include <new>

SubsessionAsyncInfo* SubsessionAsyncInfo::Create(uint32_t eIoType, CMediaSubsession* pSubsession,
                                                 VQStream* pStream, int32_t nManageId, uint32_t uManageGeneration) {
  // The empty parentheses zero the record, so pOwnedData starts null and Free can release a record
  // that never got any bytes.
  SubsessionAsyncInfo* pInfo = new (std::nothrow) SubsessionAsyncInfo();
  if (!pInfo) return nullptr;
  pInfo->Bind(eIoType, pSubsession, pStream, nManageId, uManageGeneration);
  return pInfo;
}

void SubsessionAsyncInfo::Free(void* pRecord) {
  SubsessionAsyncInfo* pInfo = static_cast<SubsessionAsyncInfo*>(pRecord);
  if (!pInfo) return;
  delete[] pInfo->pOwnedData;
  delete pInfo;
}
