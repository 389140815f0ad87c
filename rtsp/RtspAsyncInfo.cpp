#include "rtsp/RtspAsyncInfo.h"

#include <string.h>

#include <new>

#include "core/VQCObject.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"

namespace {

// The record the handle entry of the stream holds now, or null.
VQStream* EntryStream(const VQStream* pStream) {
  VelqonMgr* pMgr = VelqonMgr::GetInstance();
  VQCObject* pEntry = pMgr && pStream ? pMgr->GetObject(pStream->GetId()) : nullptr;
  return pEntry ? pEntry->GetStream() : nullptr;
}

}  // namespace

RtspAsyncInfo* RtspAsyncInfo::Create(uint32_t eIoType, void* pRequest, VQStream* pStream, int32_t nManageId,
                                     uint32_t uManageGeneration, const char* pszMethod, const char* pszTag) {
  RtspAsyncInfo* pInfo = new (std::nothrow) RtspAsyncInfo();
  if (!pInfo) return nullptr;
  memset(&pInfo->stBase, 0, sizeof(pInfo->stBase));
  pInfo->stBase.uStreamId = static_cast<uint32_t>(pStream ? pStream->GetId() : -1);
  pInfo->stBase.uManageId = static_cast<uint32_t>(nManageId);
  pInfo->stBase.eVqcIoType = eIoType;
  pInfo->stBase.pRequest = pRequest;
  pInfo->stBase.pcObject = EntryStream(pStream);
  pInfo->uManageGeneration = uManageGeneration;
  ZRT_Strncpy(pInfo->szMethod, pszMethod ? pszMethod : "", kTextSize);
  ZRT_Strncpy(pInfo->szTag, pszTag ? pszTag : "", kTextSize);
  pInfo->pOwnedData = nullptr;
  pInfo->uOwnedLen = 0;
  return pInfo;
}

void RtspAsyncInfo::Free(void* pRecord) {
  RtspAsyncInfo* pInfo = static_cast<RtspAsyncInfo*>(pRecord);
  if (!pInfo) return;
  if (pInfo->pOwnedData) {
    // A request's text may carry credentials.
    volatile char* p = pInfo->pOwnedData;
    for (uint32_t i = 0; i < pInfo->uOwnedLen; ++i) p[i] = 0;
    delete[] pInfo->pOwnedData;
  }
  delete pInfo;
}

CompletionOwner RtspAsyncInfo::Owner() const {
  CompletionOwner stOwner;
  stOwner.iStreamId = static_cast<int32_t>(stBase.uStreamId);
  stOwner.pcObject = stBase.pcObject;
  stOwner.nManageId = static_cast<int32_t>(stBase.uManageId);
  stOwner.uManageGeneration = uManageGeneration;
  return stOwner;
}
