#include "core/MsgHandler.h"

#include <string.h>

#include <new>

#include "core/ProtocolTable.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "foundation/event/TaskScheduler.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "vqc.h"

const char kStreamClosedText[] = "Timeout or Error Happened, Please Close Connection";
const uint32_t kStreamClosedTextLen = sizeof(kStreamClosedText) - 1;
const char kTrackClosedText[] = "Media Track Close";
const uint32_t kTrackClosedTextLen = sizeof(kTrackClosedText) - 1;

namespace {

const int64_t kRetryDelayUs = 10000;      // a retry while another thread holds the entry
const int64_t kOndemandDelayUs = 1000000;  // an RTSP end of play reaches the host a second later
const uint32_t kAnnounceTextMax = 4095;

// The argument of a deferred task. It names the record and its generation as
// well as the id, so that a task never acts on a re-created handle, and the
// open it belongs to, so that a close never ends a later session.
struct DeferredMessage {
  int32_t iId;
  uint32_t uGeneration;
  uint32_t uOpenSeq;
  VQStream* pStream;
  uint32_t uTextLen;
  char szText[kAnnounceTextMax + 1];
};

void StreamClose(void* pArg);
void OndemandPlayOverClose(void* pArg);
void OnRecvRtspANNOUNCE(void* pArg);

TaskScheduler* Scheduler() {
  VelqonMgr* pMgr = VelqonMgr::GetInstance();
  return pMgr ? pMgr->GetScheduler() : nullptr;
}

// Schedules the handle's one deferred task; while one is pending the message is dropped.
void Defer(VQStream* pStream, TaskFunc* pfnTask, int64_t llDelayUs, const void* pText,
           uint32_t uTextLen) {
  if (!pStream->ClaimPendingTask()) return;
  TaskScheduler* pScheduler = Scheduler();
  DeferredMessage* pMsg = new (std::nothrow) DeferredMessage();
  if (!pMsg || !pScheduler) {
    delete pMsg;
    pStream->ClearPendingTask();
    return;
  }
  pMsg->iId = pStream->GetId();
  pMsg->uGeneration = pStream->GetGeneration();
  pMsg->uOpenSeq = pStream->GetOpenSeq();
  pMsg->pStream = pStream;
  pMsg->uTextLen = uTextLen < kAnnounceTextMax ? uTextLen : kAnnounceTextMax;
  if (pMsg->uTextLen > 0) memcpy(pMsg->szText, pText, pMsg->uTextLen);
  pStream->SetPendingTaskToken(pScheduler->ScheduleDelayedTask(llDelayUs, pfnTask, pMsg));
}

// The task's entry, locked, while it still holds the task's record; otherwise
// null, with the argument freed or, when another thread holds the entry mutex,
// the task scheduled again after a retry delay.
VQCObject* LockTaskEntry(DeferredMessage* pMsg, TaskFunc* pfnSelf) {
  VelqonMgr* pMgr = VelqonMgr::GetInstance();
  VQCObject* pEntry = pMgr ? pMgr->GetObject(pMsg->iId) : nullptr;
  if (!pEntry || !pEntry->Holds(pMsg->pStream, pMsg->uGeneration)) {
    delete pMsg;
    return nullptr;
  }
  if (!pEntry->GetMutex()->TryLock()) {
    Scheduler()->ScheduleDelayedTask(kRetryDelayUs, pfnSelf, pMsg);
    return nullptr;
  }
  if (!pEntry->Holds(pMsg->pStream, pMsg->uGeneration)) {
    pEntry->GetMutex()->Unlock();
    delete pMsg;
    return nullptr;
  }
  return pEntry;
}

// As LockTaskEntry, for a close task: only while the same open is still
// running. The status is tested under the lock, so that a close posted while
// the host thread is still inside VQC_Open is carried out once it returns.
VQCObject* LockOpenTaskEntry(DeferredMessage* pMsg, TaskFunc* pfnSelf) {
  VQCObject* pEntry = LockTaskEntry(pMsg, pfnSelf);
  if (!pEntry) return nullptr;
  if (!pEntry->IsOpen() || pMsg->pStream->GetOpenSeq() != pMsg->uOpenSeq) {
    pEntry->GetMutex()->Unlock();
    delete pMsg;
    return nullptr;
  }
  return pEntry;
}

void StreamClose(void* pArg) {
  DeferredMessage* pMsg = static_cast<DeferredMessage*>(pArg);
  if (!pMsg) return;
  VQCObject* pEntry = LockOpenTaskEntry(pMsg, &StreamClose);
  if (!pEntry) return;
  VQC_LOG(2, "VQC", "[id:%d]StreamClose", pMsg->iId);
  VQC_Close(pMsg->iId);
  MaskedUrl masked(pMsg->pStream->GetUrl());
  VQC_LOG(2, "VQC", "VQC_Close for stream close message,id[%d],Url[%s]", pMsg->iId, masked.Get());
  pMsg->pStream->NotifyHost(VQC_MSG_CLOSED, kStreamClosedText, kStreamClosedTextLen);
  pEntry->GetMutex()->Unlock();
  delete pMsg;
}

void OndemandPlayOverClose(void* pArg) {
  DeferredMessage* pMsg = static_cast<DeferredMessage*>(pArg);
  if (!pMsg) return;
  VQCObject* pEntry = LockOpenTaskEntry(pMsg, &OndemandPlayOverClose);
  if (!pEntry) return;
  VQC_LOG(2, "VQC", "[id:%d]OndemandPlayOverClose", pMsg->iId);
  VQC_Close(pMsg->iId);
  VQC_LOG(2, "VQC", "VQC_Close for ondemand play over message,id[%d]", pMsg->iId);
  pMsg->pStream->NotifyHost(VQC_MSG_COMPLETE, kTrackClosedText, kTrackClosedTextLen);
  pEntry->GetMutex()->Unlock();
  delete pMsg;
}

void OnRecvRtspANNOUNCE(void* pArg) {
  DeferredMessage* pMsg = static_cast<DeferredMessage*>(pArg);
  if (!pMsg) return;
  VQCObject* pEntry = LockTaskEntry(pMsg, &OnRecvRtspANNOUNCE);
  if (!pEntry) return;
  VQC_LOG(2, "VQC", "RTSP ANNOUCE,id[%d]", pMsg->iId);
  if (pMsg->pStream->GetOpenSeq() == pMsg->uOpenSeq) pMsg->pStream->ClearPendingTask();
  pMsg->pStream->NotifyHost(VQC_MSG_ANNOUNCE, pMsg->szText, pMsg->uTextLen);
  pEntry->GetMutex()->Unlock();
  delete pMsg;
}

// Applies the protocol's policy to message 1 or 2; false when the host is to be told.
bool ApplyEndPolicy(VQStream* pStream, ProtocolRecord::EndPolicy ePolicy, TaskFunc* pfnTask) {
  switch (ePolicy) {
    case ProtocolRecord::kCloseStream:
      Defer(pStream, pfnTask, 0, nullptr, 0);
      return true;
    case ProtocolRecord::kCloseAfterDelay:
      Defer(pStream, pfnTask, kOndemandDelayUs, nullptr, 0);
      return true;
    default:
      return false;
  }
}

void HandleCloseMessage(int32_t iId, VQStream* pStream, void* pData, uint32_t uLen) {
  VQC_LOG(2, "VQC", "Receive stream close message id[%d]", iId);
  const ProtocolRecord* pRecord = ProtocolTable::Find(pStream->GetProtocol());
  if (pRecord && ApplyEndPolicy(pStream, pRecord->eOnClosed, &StreamClose)) return;
  VQC_LOG(2, "VQC", "stream close callback");
  pStream->NotifyHost(VQC_MSG_CLOSED, pData, uLen);
}

void HandleEndMessage(int32_t iId, VQStream* pStream, void* pData, uint32_t uLen) {
  VQC_LOG(2, "VQC", "Receive ondemand play over message id[%d]", iId);
  const ProtocolRecord* pRecord = ProtocolTable::Find(pStream->GetProtocol());
  if (pRecord && ApplyEndPolicy(pStream, pRecord->eOnComplete, &OndemandPlayOverClose)) return;
  VQC_LOG(2, "VQC", "ondemand play over callback");
  pStream->NotifyHost(VQC_MSG_COMPLETE, pData, uLen);
}

void HandleAnnounceMessage(int32_t iId, VQStream* pStream, void* pData, uint32_t uLen) {
  if (pStream->GetProtocol() != VQC_PROTOCOL_RTSP) return;
  VQC_LOG(2, "VQC", "Receive ANNOUNCE id[%d]", iId);
  if (!pData && uLen > 0) {
    VQC_LOG(5, "VQC", "ANNOUNCE without text, length %u, id[%d]", uLen, iId);
    return;
  }
  Defer(pStream, &OnRecvRtspANNOUNCE, 0, pData, uLen);
}

}  // namespace

void MsgHandler(int32_t iId, uint32_t uMsgType, void* pData, uint32_t uLen, void* pUser) {
  VQStream* pStream = static_cast<VQStream*>(pUser);
  if (!pStream) return;
  VQStream::CallScope scope(pStream);
  switch (uMsgType) {
    case VQC_MSG_CLOSED:
      HandleCloseMessage(iId, pStream, pData, uLen);
      break;
    case VQC_MSG_COMPLETE:
      HandleEndMessage(iId, pStream, pData, uLen);
      break;
    case VQC_MSG_ANNOUNCE:
      HandleAnnounceMessage(iId, pStream, pData, uLen);
      break;
    case VQC_MSG_RTP_PORTS:
    case VQC_MSG_NO_PORT:
    case VQC_MSG_STATUS:
    case VQC_MSG_CONN_INFO:
      pStream->NotifyHost(uMsgType, pData, uLen);
      break;
    default:
      VQC_LOG(2, "VQC", "Receive Massage id[%d],type[%u],conten[%u]", iId, uMsgType, uLen);
  }
}
