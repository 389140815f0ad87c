#include "rtsp/rtp/SubsessionAsyncInfo.h"


#include <new>

#include "core/VQCObject.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"

namespace {

VQStream* EntryStream(const VQStream* pStream) {
  VelqonMgr* pMgr = VelqonMgr::GetInstance();
  VQCObject* pEntry = pMgr && pStream ? pMgr->GetObject(pStream->GetId()) : nullptr;
  return pEntry ? pEntry->GetStream() : nullptr;
}

}  // namespace

SubsessionAsyncInfo* SubsessionAsyncInfo::Create(uint32_t eIoType, CMediaSubsession* pSubsession,
                                                 VQStream* pStream, int32_t nManageId, uint32_t uManageGeneration) {
  SubsessionAsyncInfo* pInfo = new (std::nothrow) SubsessionAsyncInfo();
  if (!pInfo) return nullptr;
  pInfo->stBase.uStreamId = static_cast<uint32_t>(pStream ? pStream->GetId() : -1);
  pInfo->stBase.uManageId = static_cast<uint32_t>(nManageId);
  pInfo->stBase.eVqcIoType = eIoType;
  pInfo->stBase.uManageGeneration = uManageGeneration;
  pInfo->stBase.pRequest = pSubsession;
  pInfo->stBase.pcObject = EntryStream(pStream);
  return pInfo;
}

void SubsessionAsyncInfo::Free(void* pRecord) {
  SubsessionAsyncInfo* pInfo = static_cast<SubsessionAsyncInfo*>(pRecord);
  if (!pInfo) return;
  delete[] pInfo->pOwnedData;
  delete pInfo;
}

CompletionOwner SubsessionAsyncInfo::Owner() const {
  CompletionOwner stOwner;
  stOwner.iStreamId = static_cast<int32_t>(stBase.uStreamId);
  stOwner.pcObject = stBase.pcObject;
  stOwner.nManageId = static_cast<int32_t>(stBase.uManageId);
  stOwner.uManageGeneration = stBase.uManageGeneration;
  return stOwner;
}
