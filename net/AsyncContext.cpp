/*
 * Stamps a posted operation with the identity of its stream and registry entry, and hands that
 * identity back when the operation completes, so a changed owner can be noticed.
 */
#include "net/AsyncContext.h"

#include "core/VQCObject.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"

namespace {

// The record the handle entry of the stream holds now, or null.
VQStream* EntryStream(const VQStream* pStream) {
  VelqonMgr* pMgr = VelqonMgr::GetInstance();
  // The lookup goes by handle id, and a missing manager, stream or entry yields null.
  VQCObject* pEntry = pMgr && pStream ? pMgr->GetObject(pStream->GetId()) : nullptr;
  return pEntry ? pEntry->GetStream() : nullptr;
}

}  // namespace

void AsyncContext::Bind(uint32_t eIoType, void* pRequest, const VQStream* pStream, int32_t nManageId,
                        uint32_t uManageGeneration) {
  stBase.uStreamId = static_cast<uint32_t>(pStream ? pStream->GetId() : -1);
  stBase.uManageId = static_cast<uint32_t>(nManageId);
  stBase.eVqcIoType = eIoType;
  stBase.uManageGeneration = uManageGeneration;
  stBase.pRequest = pRequest;
  stBase.pcObject = EntryStream(pStream);
}

CompletionOwner AsyncContext::Owner() const {
  CompletionOwner stOwner;
  // The cast restores the sign: -1 was stored as 0xFFFFFFFF and comes back as -1.
  stOwner.iStreamId = static_cast<int32_t>(stBase.uStreamId);
  stOwner.pcObject = stBase.pcObject;
  stOwner.nManageId = static_cast<int32_t>(stBase.uManageId);
  stOwner.uManageGeneration = stBase.uManageGeneration;
  return stOwner;
}
