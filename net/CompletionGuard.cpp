/*
 * Ties one completion to a scope: construction locks the mutex of the poster's registry id and
 * settles once whether the poster is live, and destruction frees the record and unlocks. An early
 * return in the constructor leaves the mutex pointer null and the verdict false, yet the
 * destructor still frees a non-null record.
 */
#include "net/CompletionGuard.h"

#include "core/VQCObject.h"
#include "core/VelqonMgr.h"
#include "foundation/log/Log.h"
#include "net/Manage.h"

namespace {
const char* const kTag = "VQC";
}

CompletionGuard::CompletionGuard(void* pRecord, const CompletionOwner& stOwner, RecordFreeFunc pfnFree)
    : m_pRecord(pRecord), m_pfnFree(pfnFree) {
  if (!pRecord) {
    VQC_LOG(5, kTag, "pAsyncInfo is NULL");
    return;
  }
  Manage* pManage = Manage::Object();
  if (!pManage) {
    VQC_LOG(5, kTag, "[id:%d]Manage::Object is NULL", stOwner.iStreamId);
    return;
  }
  if (stOwner.nManageId < 0 || stOwner.nManageId >= Manage::kMaxIds) {
    VQC_LOG(5, kTag, "[id:%d]nManageId:%d invalid", stOwner.iStreamId, stOwner.nManageId);
    return;
  }
  m_pMutex = pManage->getMutex(stOwner.nManageId);
  m_pMutex->Lock();
  m_bLive = CheckOwner(stOwner);
}

CompletionGuard::~CompletionGuard() {
  if (m_pRecord && m_pfnFree) m_pfnFree(m_pRecord);
  if (m_pMutex) m_pMutex->Unlock();
}

void* CompletionGuard::TakeRecord() {
  void* pRecord = m_pRecord;
  // Clearing the pointer is what makes the destructor skip the free; a second call returns null.
  m_pRecord = nullptr;
  return pRecord;
}

bool CompletionGuard::EntryHolds(int32_t iStreamId, const VQStream* pcObject) {
  VelqonMgr* pMgr = VelqonMgr::GetInstance();
  VQCObject* pEntry = pMgr ? pMgr->GetObject(iStreamId) : nullptr;
  // Two null pointers do not count as a match.
  return pEntry && pcObject && pEntry->GetStream() == pcObject;
}

bool CompletionGuard::CheckOwner(const CompletionOwner& stOwner) {
  // With iStreamId -1 the generation test alone decides; from 0 upward both tests must pass.
  if (stOwner.iStreamId >= 0 && !EntryHolds(stOwner.iStreamId, stOwner.pcObject)) {
    VQC_LOG(2, kTag, "[id:%d]pObject != pAsyncInfo->pcObject:[%p], nManageId:%d", stOwner.iStreamId,
            static_cast<const void*>(stOwner.pcObject), stOwner.nManageId);
    return false;
  }
  Manage* pManage = Manage::Object();
  if (!pManage->IsOwnedBy(stOwner.nManageId, stOwner.uManageGeneration)) {
    VQC_LOG(2, kTag, "[id:%d]nManageId:%d no longer in use (generation %u, now %u, used %d)", stOwner.iStreamId,
            stOwner.nManageId, stOwner.uManageGeneration, pManage->GetGeneration(stOwner.nManageId),
            pManage->isUsed(stOwner.nManageId));
    return false;
  }
  return true;
}
