// The exported VQC_ functions: argument checks, the handle's entry lock, and
// the hand-over to the stream record or the manager. No exception leaves them.
#include <inttypes.h>
#include <string.h>

#include <new>

#include "core/DeferredTeardown.h"
#include "core/HandleScope.h"
#include "core/TimerService.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "core/Version.h"
#include "core/VqcApiInternal.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "vqc.h"

namespace {

const size_t kMaxUrlLen = 4096;
const int32_t kMaxProtocol = VQC_PROTOCOL_MMSH;

// Control characters in a URL would reach request lines and log lines.
bool IsUrlAcceptable(const char* pszUrl) {
  // Looks at most one character past the limit: 4096 characters pass, while a result of 4097 means
  // too long, and the rest of an overlong string is never read.
  size_t uLen = strnlen(pszUrl, kMaxUrlLen + 1);
  if (uLen > kMaxUrlLen) return false;
  for (size_t i = 0; i < uLen; ++i) {
    // Where char is signed, bytes from 0x80 up (as in UTF-8 text) would be negative and fail the
    // test against 0x20; the cast prevents that.
    unsigned char c = static_cast<unsigned char>(pszUrl[i]);
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// The stream of the handle when this thread runs inside one of its callbacks
// (the record then lives at least until the callback returns), else null.
VQStream* StreamOfRunningCallback(int32_t iId) {
  VQStream* pStream = VelqonMgr::GetInstance()->GetObject(iId)->GetStream();
  return pStream && pStream->IsInHostCallback() ? pStream : nullptr;
}

// A close asked for from inside a callback of the stream: the module is still
// running that callback, so the work moves to the event loop and the host
// hears nothing more from the stream.
int32_t DeferClose(int32_t iId, VQStream* pStream) {
  pStream->RequestClose();
  DeferredTeardown::ScheduleRequest(pStream);
  VQC_LOG(2, "VQC", "id[%d] close from inside its callback, carried out on the event loop", iId);
  return 0;
}

// A destroy from inside a callback of the stream: the teardown moves to the
// event loop, as the module is still running that callback. Returns once the
// stream's callbacks on other threads have returned; none starts any more.
int32_t DestroyFromCallback(int32_t iId, VQStream* pStream) {
  if (!pStream->ClaimDestroy(VQStream::kDestroyByEventLoop)) {
    VQC_LOG(4, "VQC", "id[%d] destroy already under way", iId);
    return VQC_ERR_NO_STREAM;
  }
  DeferredTeardown::ScheduleRequest(pStream);
  VQC_LOG(2, "VQC", "id[%d] destroy from inside its callback, carried out on the event loop", iId);
  pStream->WaitForOtherHostCallbacks();
  return 0;
}

// A destroy outside the stream's callbacks: once no callback runs any more,
// with the entry mutex released meanwhile (a callback may be waiting for it).
int32_t DestroyHandle(HandleScope& scope) {
  int32_t nRet = scope.Lock();
  if (nRet == 0) nRet = scope.CheckStream();
  if (nRet != 0) return nRet;
  VQStream* pStream = scope.Stream();
  if (!pStream->ClaimDestroy(VQStream::kDestroyByCaller)) {
    VQC_LOG(4, "VQC", "id[%d] destroy already under way", pStream->GetId());
    return VQC_ERR_NO_STREAM;
  }
  scope.Unlock();
  pStream->WaitForOtherHostCallbacks();
  // Only the claim's holder unbinds the record: the entry still holds it.
  nRet = scope.Lock();
  return nRet != 0 ? nRet : DestroyHandleLocked(scope.Entry(), pStream);
}

// A close asked for from a callback is finished before the stream opens again.
void FinishRequestedClose(VQCObject* pEntry, VQStream* pStream) {
  if (!pStream->IsCloseRequested()) return;
  if (pEntry->IsOpen()) CloseHandleLocked(pEntry, pStream);
  pStream->EndCloseRequest();
}

// Serves both open functions, VQC_Open with offset 0. The scope belongs to the caller and so
// outlives every step here, including a close at the end.
int32_t OpenHandle(HandleScope& scope, VQC_DataCallBack pfnData, void* pUser, int64_t llOffset) {
  int32_t nRet = scope.Enter();
  if (nRet != 0) return nRet;
  FinishRequestedClose(scope.Entry(), scope.Stream());
  // The entry is not marked open until Open has returned. A VQC_Close made from a callback in
  // between recognises the open in progress by this flag.
  scope.Stream()->SetOpening(true);
  nRet = scope.Stream()->Open(pfnData, pUser, llOffset);
  // Set before the opening flag drops, so a successful open is at no moment seen as neither open
  // nor opening.
  if (nRet == 0) scope.Entry()->SetStatus(VQCObject::kStatusOpen);
  scope.Stream()->SetOpening(false);
  // A callback of the open may have asked for a close: it is done before the open returns.
  FinishRequestedClose(scope.Entry(), scope.Stream());
  VQC_LOG(2, "VQC", "VQC open End Ret=[%x], id[%d]", static_cast<uint32_t>(nRet),
          scope.Stream()->GetId());
  // The result of Open alone: if a callback asked for a close, the caller can get 0 for a handle
  // that is already closed again.
  return nRet;
}

}  // namespace

// The caller must hold the entry lock. The entry is marked closed even when Close reports an
// error, so a further VQC_Close finds nothing open and returns 0; the error reaches only this
// caller.
int32_t CloseHandleLocked(VQCObject* pEntry, VQStream* pStream) {
  int32_t nRet = pStream->Close();
  pEntry->SetStatus(VQCObject::kStatusClosed);
  VQC_LOG(2, "VQC", "VQC Close end, id[%d]", pStream->GetId());
  return nRet;
}

int32_t DestroyHandleLocked(VQCObject*, VQStream* pStream) {
  // Copied first because the log line at the end needs the id after the stream has been handed
  // over for deletion.
  const int32_t iId = pStream->GetId();
  int32_t nRet = pStream->Destroy();
  // A failure is logged and returned but does not stop the teardown: the handle is released either
  // way.
  if (nRet != 0) VQC_LOG(5, "VQC", "VQStream Destroy failed,id[%d]", iId);
  // Comes before the deletion so that later calls cannot reach the dying stream through its entry.
  pStream->UnbindFromEntry();
  // From here on the stream may be gone and must not be touched.
  DeferredTeardown::DeleteWhenIdle(pStream);
  VQC_LOG(2, "VQC", "VQC_Destroy End id[%d]", iId);
  return nRet;
}

// Returns the new handle id, zero or above, or an error code; the codes have the top bit set and
// so are negative as int32_t. The checks run before start-up, so a refused argument does not bring
// the manager up.
int32_t VQC_Create(const char* szUrl, int32_t iProtocol) try {
  char szVersion[128];
  VQC_GetVersion(szVersion, sizeof(szVersion));
  VQC_LOG(2, "VQC", "VQC Version:%s", szVersion);
  if (!szUrl) {
    VQC_LOG(5, "VQC", "Parameter is null,iProtocol:%d", iProtocol);
    return VQC_ERR_PARAM;
  }
  // Built after the null check and used for both log lines, so the URL is logged only in its
  // masked form.
  MaskedUrl masked(szUrl);
  VQC_LOG(1, "VQC", "VQC Create Start szUrl=%s", masked.Get());
  // VQC_PROTOCOL_AUTO_EX is tested by itself, so it is accepted whether or not it lies between 0
  // and kMaxProtocol.
  if ((iProtocol < 0 || iProtocol > kMaxProtocol) && iProtocol != VQC_PROTOCOL_AUTO_EX) {
    VQC_LOG(5, "VQC", "Parameter is invalid,pro[%d]", iProtocol);
    return VQC_ERR_PARAM;
  }
  if (!IsUrlAcceptable(szUrl)) {
    VQC_LOG(5, "VQC", "Url refused: longer than %zu or with control characters", kMaxUrlLen);
    return VQC_ERR_PARAM;
  }
  // A test without the mutex that spares later creates the lock; Init_Inter repeats it under the
  // mutex.
  if (!VelqonMgr::IsInitialised()) {
    int32_t nRet = VelqonMgr::Init_Inter();
    if (nRet != 0) {
      VQC_LOG(2, "VQC", "VQC_Create Init_Inter err");
      return nRet;
    }
  }
  VQC_LOG(2, "VQC", "VelqonMgr init End, id: %d", 0);
  VQStream* pStream = new (std::nothrow) VQStream();
  if (!pStream) {
    VQC_LOG(5, "VQC", "New VQStream failed");
    return VQC_ERR_CREATE;
  }
  int32_t nRet = pStream->Create(iProtocol, szUrl);
  // Tested with < 0, not != 0, because a positive result is a valid id. After a failure the host
  // has received no id, so the stream is deleted directly instead of through DeleteWhenIdle.
  if (nRet < 0) {
    VQC_LOG(5, "VQC", "VQC_Create pcVqStream Create failed,iProtocol=%d, iRet[%x]", iProtocol,
            static_cast<uint32_t>(nRet));
    delete pStream;
    return nRet;
  }
  VQC_LOG(1, "VQC", "VQC Create End, id: %d, szUrl=%s", nRet, masked.Get());
  return nRet;
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_Destroy(int32_t iId) try {
  VQC_LOG(2, "VQC", "VQC Destory Start, id[%d]", iId);
  HandleScope scope(iId, __LINE__, __func__);
  int32_t nRet = scope.CheckId();
  if (nRet == 0) nRet = scope.CheckStarted();
  if (nRet != 0) return nRet;
  VQStream* pInCallback = StreamOfRunningCallback(iId);
  if (pInCallback) return DestroyFromCallback(iId, pInCallback);
  return DestroyHandle(scope);
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_Open(int32_t iId, VQC_DataCallBack pfnData, void* pUser) try {
  VQC_LOG(2, "VQC", "VQC Open Start, id[%d]", iId);
  HandleScope scope(iId, __LINE__, __func__);
  return OpenHandle(scope, pfnData, pUser, 0);
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_OpenEx(int32_t iId, VQC_DataCallBack pfnData, void* pUser, int64_t llOffset) try {
  VQC_LOG(2, "VQC", "VQC Open Start, id[%d],llOffset:%" PRId64, iId, llOffset);
  HandleScope scope(iId, __LINE__, __func__);
  return OpenHandle(scope, pfnData, pUser, llOffset);
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_Close(int32_t iId) try {
  VQC_LOG(2, "VQC", "VQC Close start id[%d]", iId);
  HandleScope scope(iId, __LINE__, __func__);
  int32_t nRet = scope.CheckId();
  if (nRet == 0) nRet = scope.CheckStarted();
  if (nRet != 0) return nRet;
  VQCObject* pEntry = VelqonMgr::GetInstance()->GetObject(iId);
  VQStream* pStream = pEntry->GetStream();
  // An open still in progress counts: a callback of it may ask for the close.
  const bool bOpenOrOpening = pEntry->IsOpen() || (pStream && pStream->IsOpening());
  VQStream* pInCallback = StreamOfRunningCallback(iId);
  if (pInCallback && pInCallback->IsDestroyRequested()) return VQC_ERR_NO_STREAM;
  if (bOpenOrOpening && pInCallback) return DeferClose(iId, pInCallback);
  if (!pEntry->IsOpen() && pStream && pStream->IsOpening()) {
    // Another thread is opening the handle: the open sees the request and
    // ends its waits (HTTP at once, the others by their time-out), and the
    // handle is closed before VQC_Open returns, or on the event loop.
    pStream->RequestClose();
    DeferredTeardown::ScheduleRequest(pStream);
    VQC_LOG(2, "VQC", "id[%d] close while the handle opens, carried out once the open ends", iId);
    return 0;
  }
  if (!pEntry->IsOpen()) {
    VQC_LOG(4, "VQC", "VQC Close end, id[%d] 1 stats:%u", iId, pEntry->GetStatus());
    return 0;
  }
  nRet = scope.Lock();
  if (nRet != 0) return nRet;
  if (!pEntry->IsOpen()) {
    VQC_LOG(4, "VQC", "VQC Close end, id[%d] 2 stats:%u", iId, pEntry->GetStatus());
    return 0;
  }
  nRet = scope.CheckStream();
  if (nRet != 0) return nRet;
  return CloseHandleLocked(pEntry, scope.Stream());
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_SetMsgCallBack(int32_t iId, VQC_MsgCallBack pfnMsg, void* pUser) try {
  HandleScope scope(iId, __LINE__, __func__);
  int32_t nRet = scope.Enter();
  // The stream may be used only after Enter has returned 0; the other per-handle setters keep the
  // same order.
  return nRet != 0 ? nRet : scope.Stream()->SetMsgCallBack(pfnMsg, pUser);
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_SetErrorCodeCallBack(int32_t iId, int32_t iLevel, VQC_ErrorCodeCallBack pfn,
                                 void* pUser) try {
  HandleScope scope(iId, __LINE__, __func__);
  int32_t nRet = scope.Enter();
  return nRet != 0 ? nRet : scope.Stream()->SetErrorCodeCallBack(iLevel, pfn, pUser);
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_SetLogCallBack(VQC_LogCallBack pfn, void* pUser) try {
  // Null is refused, so this call cannot remove a callback. It takes no handle and does not
  // require the manager to be started.
  if (!pfn) return VQC_ERR_PARAM;
  int32_t nRet = SetLogCallback(pfn, pUser);
  // This code from SetLogCallback is reported as a callback being in place already; the host
  // receives it unchanged.
  if (nRet == VQC_ERR_CREATE) VQC_LOG(5, "VQC", "The Log Callback Has Been Set!");
  return nRet;
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_SetTimeout(int32_t iId, uint32_t uTimeout) try {
  HandleScope scope(iId, __LINE__, __func__);
  int32_t nRet = scope.Enter();
  return nRet != 0 ? nRet : scope.Stream()->SetTimeout(uTimeout);
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_SetUserAgent(int32_t iId, const char* pszUserAgent) try {
  HandleScope scope(iId, __LINE__, __func__);
  int32_t nRet = scope.Enter();
  return nRet != 0 ? nRet : scope.Stream()->SetUserAgent(pszUserAgent);
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_SetTransmitMode(int32_t iId, uint32_t uMode, uint32_t uPort) try {
  VQC_TRANSMIT_INFO stInfo;
  // Cleared so that the fields other than mode and port reach the stream as zero.
  memset(&stInfo, 0, sizeof(stInfo));
  stInfo.uMode = uMode;
  stInfo.uPort = uPort;
  // The scope is entered by the function called here, so this one must not enter it as well.
  return VQC_SetTransmitMode_Ex(iId, &stInfo);
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_SetTransmitMode_Ex(int32_t iId, VQC_TRANSMIT_INFO* pInfo) try {
  // Checked before the handle, so a null pInfo gives VQC_ERR_PARAM even with a bad id.
  if (!pInfo) return VQC_ERR_PARAM;
  HandleScope scope(iId, __LINE__, __func__);
  int32_t nRet = scope.Enter();
  return nRet != 0 ? nRet : scope.Stream()->SetTransmitMode_Ex(pInfo);
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_SetPullStreamType(int32_t iId, uint32_t uType) try {
  HandleScope scope(iId, __LINE__, __func__);
  int32_t nRet = scope.Enter();
  return nRet != 0 ? nRet : scope.Stream()->SetPullStreamType(uType);
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_SetSessionThreadProperty(int32_t iId, void* pBlock) try {
  if (!pBlock) return VQC_ERR_PARAM;
  HandleScope scope(iId, __LINE__, __func__);
  int32_t nRet = scope.Enter();
  // The void pointer carries no type to check: the host has to pass a VQC_SESSION_THREAD_INFO.
  return nRet != 0 ? nRet
                   : scope.Stream()->SetSessionThreadProperty(
                         static_cast<const VQC_SESSION_THREAD_INFO*>(pBlock));
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_SetInfo(int32_t iId, void* pInfo) try {
  HandleScope scope(iId, __LINE__, __func__);
  int32_t nRet = scope.Enter();
  // A null pInfo is passed on to the stream as it is.
  return nRet != 0 ? nRet : scope.Stream()->SetInfo(static_cast<const VQC_INFO*>(pInfo));
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_SetInfoV1(int32_t iId, void* pInfo) try {
  HandleScope scope(iId, __LINE__, __func__);
  int32_t nRet = scope.Enter();
  // The cast converts nothing, so the structure must be the one that belongs to this function:
  // VQC_INFO_V1 here, VQC_INFO and VQC_INFO_V2 in its siblings.
  return nRet != 0 ? nRet : scope.Stream()->SetInfoV1(static_cast<const VQC_INFO_V1*>(pInfo));
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_SetInfoV2(int32_t iId, void* pInfo) try {
  HandleScope scope(iId, __LINE__, __func__);
  int32_t nRet = scope.Enter();
  return nRet != 0 ? nRet : scope.Stream()->SetInfoV2(static_cast<const VQC_INFO_V2*>(pInfo));
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_SetStreamInfo(int32_t iId, VQC_STREAM_INFO* pInfo) try {
  HandleScope scope(iId, __LINE__, __func__);
  int32_t nRet = scope.Enter();
  return nRet != 0 ? nRet : scope.Stream()->SetStreamInfo(pInfo);
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_GetInfo(int32_t iId, void* pOut) try {
  HandleScope scope(iId, __LINE__, __func__);
  int32_t nRet = scope.Enter();
  return nRet != 0 ? nRet : scope.Stream()->GetInfo(static_cast<VQC_INFO*>(pOut));
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_ChangeStatus(int32_t iId, VQC_CTRL_INFO* pCtrl) try {
  HandleScope scope(iId, __LINE__, __func__);
  // The checks are made one by one instead of through Enter so that pCtrl is tested between them:
  // a bad id or a missing start-up is reported first, then a null pCtrl as VQC_ERR_STATE, before
  // the lock is taken.
  int32_t nRet = scope.CheckId();
  if (nRet == 0) nRet = scope.CheckStarted();
  if (nRet != 0) return nRet;
  if (!pCtrl) return VQC_ERR_STATE;
  nRet = scope.Lock();
  if (nRet == 0) nRet = scope.CheckStream();
  if (nRet != 0) return nRet;
  // Reads the structure's fields, so it has to stay behind the null check.
  VQC_LOG(2, "VQC", "id[%d]change status iCrtlType %d enRangeType %d dNptStart %f dNptEnd %f", iId,
          pCtrl->iCrtlType, pCtrl->enRangeType, pCtrl->dNptStart, pCtrl->dNptEnd);
  return scope.Stream()->ChangeStatus(pCtrl, pCtrl->iCrtlType);
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_ChangeScale(int32_t iId, float fScale) try {
  HandleScope scope(iId, __LINE__, __func__);
  int32_t nRet = scope.Enter();
  if (nRet != 0) return nRet;
  VQC_CTRL_INFO stCtrl;
  // Only type and scale are filled in; the ranges and other fields go to ChangeStatus as zero.
  memset(&stCtrl, 0, sizeof(stCtrl));
  stCtrl.iCrtlType = VQC_CTRL_SCALE;
  stCtrl.fScale = fScale;
  return scope.Stream()->ChangeStatus(&stCtrl, VQC_CTRL_SCALE);
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_InputData(int32_t iId, uint32_t uDataType, uint8_t* pData, uint32_t uLen) try {
  HandleScope scope(iId, __LINE__, __func__);
  // The order decides which error wins: a bad id comes before bad data, and bad data before a
  // missing start-up. A valid id with uLen 0 gives VQC_ERR_PARAM even if no handle was ever
  // created.
  int32_t nRet = scope.CheckId();
  if (nRet != 0) return nRet;
  if (!pData || uLen == 0) return VQC_ERR_PARAM;
  nRet = scope.CheckStarted();
  if (nRet != 0) return nRet;
  nRet = scope.Lock();
  if (nRet == 0) nRet = scope.CheckStream();
  return nRet != 0 ? nRet : scope.Stream()->InputData(uDataType, pData, uLen);
} catch (...) {
  return VQC_ERR_CREATE;
}

// Needs neither a handle nor the manager; VQC_Create calls it before start-up to log the version.
int32_t VQC_GetVersion(char* pszBuf, int32_t iLen) try {
  return FormatVersion(pszBuf, iLen);
} catch (...) {
  return VQC_ERR_CREATE;
}

int32_t VQC_SetTimer(VQC_TimerCallBack pfn, void* pUser, uint32_t uPeriodMs, uint32_t* pId,
                     int32_t bUseMultimediaTimer) try {
  // Timers belong to no handle, so no scope is entered. Results are timer codes, and an exception
  // gives kTimerFailed instead of VQC_ERR_CREATE.
  return static_cast<int32_t>(TimerSetTimer(pfn, pUser, uPeriodMs, pId, bUseMultimediaTimer));
} catch (...) {
  return static_cast<int32_t>(kTimerFailed);
}

int32_t VQC_KillTimer(uint32_t uId) try {
  // Takes a timer id, not a stream handle, and answers with the same timer codes as VQC_SetTimer.
  return static_cast<int32_t>(TimerKillTimer(uId));
} catch (...) {
  return static_cast<int32_t>(kTimerFailed);
}
