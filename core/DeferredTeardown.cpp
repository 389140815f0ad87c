/*
 * Moves a close or destroy to the event loop and frees records once they are idle. ScheduleRequest
 * queues a heap request that RunRequest deletes, unless a busy entry mutex makes it queue the same
 * request again. DeleteWhenIdle and RunDelete alternate through the scheduler until no call runs
 * with the record.
 */
#include "core/DeferredTeardown.h"

#include <new>

#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "core/VqcApiInternal.h"
#include "foundation/event/TaskScheduler.h"
#include "foundation/log/Log.h"

namespace {

const int64_t kRetryDelayUs = 10000;  // a retry while the entry or the record is busy

// Id, generation and pointer together tie the request to one record; once the entry holds another,
// the request is dropped.
struct TeardownRequest {
  int32_t iId;
  uint32_t uGeneration;
  VQStream* pStream;
};

TaskScheduler* Scheduler() {
  VelqonMgr* pMgr = VelqonMgr::GetInstance();
  return pMgr ? pMgr->GetScheduler() : nullptr;
}

}  // namespace

void DeferredTeardown::ScheduleRequest(VQStream* pStream) {
  TaskScheduler* pScheduler = Scheduler();
  TeardownRequest* pRequest = new (std::nothrow) TeardownRequest{
      pStream->GetId(), pStream->GetGeneration(), pStream};
  if (!pRequest || !pScheduler) {
    // Without the task the request waits for the next VQC_Open or VQC_Destroy.
    VQC_LOG(5, "VQC", "Deferred close of id[%d] could not be scheduled", pStream->GetId());
    delete pRequest;
    return;
  }
  pScheduler->ScheduleDelayedTask(0, &RunRequest, pRequest);
}

void DeferredTeardown::RunRequest(void* pArg) {
  TeardownRequest* pRequest = static_cast<TeardownRequest*>(pArg);
  VelqonMgr* pMgr = VelqonMgr::GetInstance();
  VQCObject* pEntry = pMgr->GetObject(pRequest->iId);
  if (!pEntry->Holds(pRequest->pStream, pRequest->uGeneration)) {
    delete pRequest;
    return;
  }
  // Trying instead of waiting keeps the event loop free; the next try comes after 10000 us (10
  // ms).
  if (!pEntry->GetMutex()->TryLock()) {
    pMgr->GetScheduler()->ScheduleDelayedTask(kRetryDelayUs, &RunRequest, pRequest);
    return;
  }
  VQStream* pStream = pRequest->pStream;
  // The entry may have changed between the first test and the lock, so the test is repeated under
  // the lock.
  if (pEntry->Holds(pStream, pRequest->uGeneration)) {
    // Destroy is tested first: with both requests pending, the close branch is skipped.
    if (pStream->IsDestroyForEventLoop()) {
      DestroyHandleLocked(pEntry, pStream);
    } else if (pStream->IsCloseRequested()) {
      CloseHandleLocked(pEntry, pStream);
      pStream->EndCloseRequest();
    }
  }
  pEntry->GetMutex()->Unlock();
  delete pRequest;
}

void DeferredTeardown::DeleteWhenIdle(VQStream* pStream) {
  if (pStream->CallsRunning() == 0) {
    delete pStream;
    return;
  }
  TaskScheduler* pScheduler = Scheduler();
  // Without a scheduler the record is kept rather than freed under a running call.
  if (pScheduler) pScheduler->ScheduleDelayedTask(kRetryDelayUs, &RunDelete, pStream);
}

void DeferredTeardown::RunDelete(void* pArg) { DeleteWhenIdle(static_cast<VQStream*>(pArg)); }
