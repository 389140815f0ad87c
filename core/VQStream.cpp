/*
 * Binds a stream record to a free handle entry, drives its protocol module and carries the
 * module's output back to the host. Create makes the module before the entry publishes the record;
 * Open, Close, ChangeStatus and InputData then go straight to that module. Media and host messages
 * pass a stop flag and then the host-call gate, while error records pass the gate alone.
 * RequestClose sets the flag, which the next Open clears; ClaimDestroy also shuts the gate.
 * Destroy removes the module and UnbindFromEntry frees the entry, both under the entry mutex,
 * before the record itself is deleted.
 */
#include "core/VQStream.h"

#include <inttypes.h>
#include <string.h>

#include "core/HostCallbackFrame.h"
#include "core/INetStream.h"
#include "core/IOContextManager.h"
#include "core/MsgHandler.h"
#include "core/ProtocolTable.h"
#include "core/StreamClock.h"
#include "core/VQCObject.h"
#include "core/VelqonMgr.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/log/ReportCodes.h"
#include "foundation/util/StringUtil.h"

VQStream::CallScope::CallScope(VQStream* pStream) : m_pStream(pStream) {
  m_pStream->m_iCallsRunning.fetch_add(1);
}

VQStream::CallScope::~CallScope() { m_pStream->m_iCallsRunning.fetch_sub(1); }

// The protocol is not known yet, so the settings get RTSP defaults for every record; stRtmp shares
// those bytes. The message handler's user is the record itself until SetMsgHandler replaces the
// pair.
VQStream::VQStream() : m_pfnMsgHandler(&MsgHandler), m_pMsgHandlerUser(this) {
  memset(&m_uSettings, 0, sizeof(m_uSettings));
  m_uSettings.stRtsp.fScale = 1.0f;
  m_uSettings.stRtsp.uRangeType = VQC_RANGE_NPT;
  m_uSettings.stRtsp.dStart = 0.0;
  m_uSettings.stRtsp.dEnd = -1.0;
  memset(&m_stSessionThread, 0, sizeof(m_stSessionThread));
  memset(&m_stPushBlock, 0, sizeof(m_stPushBlock));
  VelqonMgr* pMgr = VelqonMgr::GetInstance();
  m_hQueue.store(pMgr ? pMgr->GetAsyncQueue() : nullptr);
}

// Frees only what the record owns. The module is not deleted here: Destroy must have run first,
// since the module keeps a pointer to this record.
VQStream::~VQStream() {
  delete[] m_pszHttpContent;
  delete[] m_pszUserAgent;
  delete[] m_pszTypeCode;
  delete[] m_pszUrl;
  delete[] m_pszUserName;
  delete[] m_pszPassword;
  delete[] m_stPushBlock.pSrcInfo;
  delete m_pReporter.load();
  delete[] m_pszNicName;
  FreeCertFiles(m_aCertFiles);
}

int32_t VQStream::ParseSignalProtocolType(const char* pszUrl) { return ProtocolTable::DetectFromUrl(pszUrl); }

int32_t VQStream::Create(int32_t iProtocol, const char* pszUrl) {
  if (iProtocol == VQC_PROTOCOL_AUTO || iProtocol == VQC_PROTOCOL_AUTO_EX) {
    iProtocol = ParseSignalProtocolType(pszUrl);
    if (iProtocol == ProtocolTable::kProtocolUnknown) {
      MaskedUrl masked(pszUrl);
      VQC_LOG(5, "VQC", "Parse protocol type failed,url[%s]", masked.Get());
      return VQC_ERR_NOT_SUPPORTED;
    }
  }
  // A protocol without a table record is not refused here; it goes on, and CreateModule decides
  // whether a module exists for it.
  const ProtocolRecord* pRecord = ProtocolTable::Find(iProtocol);
  if (pRecord && pRecord->bRefusedAtCreate) {
    VQC_LOG(5, "VQC", "not support MMSH protocol:%d!", iProtocol);
    return VQC_ERR_NOT_SUPPORTED;
  }
  // This value stands when the search binds nothing: there is no manager, or every entry is taken.
  // BindToEntry overwrites it on success and on a final failure.
  int32_t nResult = VQC_ERR_NO_STREAM;
  BindToFreeEntry(iProtocol, pszUrl, &nResult);
  return nResult == 0 ? m_iId : nResult;
}

bool VQStream::BindToFreeEntry(int32_t iProtocol, const char* pszUrl, int32_t* pResult) {
  VelqonMgr* pMgr = VelqonMgr::GetInstance();
  if (!pMgr) return false;
  for (int32_t iId = 0; iId < VelqonMgr::kMaxHandles; ++iId) {
    VQCObject* pEntry = pMgr->GetObject(iId);
    // A look without the mutex, so that the search does not wait behind calls running on handles
    // in use. Another thread may still take the entry before it is locked, hence the second look
    // in BindToEntry.
    if (pEntry->GetStream()) continue;
    if (BindToEntry(iId, pEntry, iProtocol, pszUrl, pResult)) return true;
  }
  return false;
}

// True when the search ends here: bound, or failed for good.
bool VQStream::BindToEntry(int32_t iId, VQCObject* pEntry, int32_t iProtocol, const char* pszUrl,
                           int32_t* pResult) {
  ZRT_Guard guard(pEntry->GetMutex());
  if (pEntry->GetStream()) return false;
  VelqonMgr* pMgr = VelqonMgr::GetInstance();
  // Both copies are made before either is stored, so running out of memory leaves the record's
  // fields as they were.
  char* pszUrlCopy = DuplicateString(pszUrl);
  const ProtocolRecord* pRecord = ProtocolTable::Find(iProtocol);
  char* pszTypeCode = DuplicateString(pRecord ? pRecord->pszTypeCode : "");
  if (!pszUrlCopy || !pszTypeCode) {
    delete[] pszUrlCopy;
    delete[] pszTypeCode;
    VQC_LOG(5, "VQC", "New Url or TypeCode failed");
    *pResult = VQC_ERR_CREATE;
    return true;
  }
  m_pszUrl = pszUrlCopy;
  m_pszTypeCode = pszTypeCode;
  m_iId = iId;
  m_iProtocolType = iProtocol;
  m_connInfo.SetSelector(static_cast<uint32_t>(iProtocol));
  MaskedUrl masked(pszUrl);
  VQC_LOG(2, "VQC", "CreateStreamPlugin start,type[%d],url[%s]", iProtocol, masked.Get());
  // The module receives this record, so the id, protocol, URL and type code are set before it is
  // made. If that fails, the entry was never bound and stays free.
  m_pModule = pMgr->CreateModule(this, iProtocol);
  if (!m_pModule) {
    VQC_LOG(5, "VQC", "CreateStreamPlugin failed,type[%d],url[%s]", iProtocol, masked.Get());
    *pResult = VQC_ERR_CREATE;
    return true;
  }
  VQC_LOG(2, "VQC", "CreateStreamPlugin end,type[%d],url[%s]", iProtocol, masked.Get());
  m_pEntry = pEntry;
  m_pAsyncA = pMgr->GetAsyncContextA(iId);
  m_pAsyncB = pMgr->GetAsyncContextB(iId);
  if (m_pAsyncA) m_pAsyncA->uInUse = 1;
  if (m_pAsyncB) m_pAsyncB->uInUse = 1;
  m_uGeneration = VQCObject::NextGeneration();
  // Bind comes last because GetStream is read without the entry mutex: whoever finds the record
  // there finds it with its module, contexts and generation set.
  pEntry->Bind(this, m_uGeneration);
  *pResult = 0;
  return true;
}

// The entry and context records are borrowed from the outer record, and its in-use marks are left
// alone. UnbindFromEntry on an inner record would therefore free the outer record's entry.
bool VQStream::BindInner(const VQStream& outer, int32_t iProtocol) {
  const ProtocolRecord* pRecord = ProtocolTable::Find(iProtocol);
  char* pszTypeCode = DuplicateString(pRecord ? pRecord->pszTypeCode : "");
  if (!pszTypeCode) return false;
  delete[] m_pszTypeCode;
  m_pszTypeCode = pszTypeCode;
  m_iId = outer.m_iId;
  m_iProtocolType = iProtocol;
  m_connInfo.SetSelector(static_cast<uint32_t>(iProtocol));
  m_pEntry = outer.m_pEntry;
  m_pAsyncA = outer.m_pAsyncA;
  m_pAsyncB = outer.m_pAsyncB;
  m_uGeneration = outer.m_uGeneration;
  m_uTimeout.store(outer.m_uTimeout.load());
  m_hQueue.store(outer.m_hQueue.load());
  return true;
}

// The body is stored with a terminator that the length leaves out: 10 bytes take an 11-byte buffer
// and GetHttpContentLen gives 10. Length 0 with a null pointer is valid and stores an empty
// string. On failure the previous request stays in place.
bool VQStream::SetHttpRequest(uint32_t uMethod, const char* pContent, int32_t iLen) {
  if (iLen < 0 || (iLen > 0 && !pContent)) return false;
  char* pszCopy = new (std::nothrow) char[static_cast<size_t>(iLen) + 1];
  if (!pszCopy) return false;
  if (iLen > 0) memcpy(pszCopy, pContent, static_cast<size_t>(iLen));
  pszCopy[iLen] = '\0';
  delete[] m_pszHttpContent;
  m_pszHttpContent = pszCopy;
  m_uHttpMethod = uMethod;
  m_iHttpContentLen = iLen;
  return true;
}

void VQStream::UnbindFromEntry() {
  if (m_pAsyncA) m_pAsyncA->uInUse = 0;
  if (m_pAsyncB) m_pAsyncB->uInUse = 0;
  if (m_pEntry) m_pEntry->Unbind();
}

// The type code is passed to DestroyModule, so it must outlive the module. Clearing the pointer
// makes a second call return VQC_ERR_NO_MODULE.
int32_t VQStream::Destroy() {
  if (!m_pModule) return VQC_ERR_NO_MODULE;
  if (GetWorkStatus() == kWorkOpen) m_pModule->Close();
  VelqonMgr::GetInstance()->DestroyModule(m_pModule, m_pszTypeCode);
  m_pModule = nullptr;
  return 0;
}

int32_t VQStream::Open(VQC_DataCallBack pfnData, void* pDataUser, int64_t llOffset) {
  ResetReporter();
  // The user pointer is stored before the function, and DeliverData loads them in the opposite
  // order, so a thread that sees the new callback also sees its user.
  m_pDataUser.store(pDataUser);
  m_pfnData.store(pfnData);
  ClearPendingTask();
  // Offset 0 passes for every protocol; an offset of 500 on an RTSP handle is refused. The new
  // callback and user are already stored by then.
  if (llOffset != 0 && m_iProtocolType != VQC_PROTOCOL_HTTP) {
    VQC_REPORT(GetReporter(), kReportCoreOffsetNotHttp,
               "[id:%d]only support http! m_iProtocolType:%d,llOffset:%" PRId64, m_iId, m_iProtocolType, llOffset);
    return VQC_ERR_NOT_SUPPORTED;
  }
  if (!m_pModule) return VQC_ERR_NO_MODULE;
  // These resets precede the module's Open because its threads may deliver at once: with the stop
  // flag still set, DeliverData would turn the first media away. A last-packet time of 0 means not
  // set yet.
  m_uOpenSeq.fetch_add(1);
  m_llLastPacketMs.store(0);
  m_uDeliveryStopped.store(0);
  return m_pModule->Open(llOffset);
}

int32_t VQStream::Close() {
  ResetReporter();
  if (!m_pModule) return VQC_ERR_NO_MODULE;
  return m_pModule->Close();
}

int32_t VQStream::ChangeStatus(VQC_CTRL_INFO* pCtrl, int32_t iCtrlType) {
  ResetReporter();
  if (!m_pModule) return VQC_ERR_NO_MODULE;
  if (GetWorkStatus() == kWorkClosed) return VQC_ERR_ALREADY;
  return m_pModule->ChangeStatus(pCtrl, iCtrlType);
}

int32_t VQStream::InputData(uint32_t uDataType, uint8_t* pData, uint32_t uLen) {
  ResetReporter();
  if (!pData || !m_pModule) return VQC_ERR_PARAM;
  return m_pModule->InputData(uDataType, pData, uLen);
}

// Gives 0 whatever Close returned and whether or not the host was called. The message goes
// directly through NotifyHost, so a replaced or null message handler does not affect it.
int32_t VQStream::StreamCloseMsg(int64_t llSilentSeconds) {
  const int32_t iId = m_iId;
  Close();
  VQC_LOG(2, "VQC", "Close for reOpen over times[%d],id[%d]", 0, iId);
  VQC_REPORT(GetReporter(), kReportCoreWatchdogClose, "[id:%d]Close! timeout:%" PRId64 ",MaxReOpenTimes:%d", iId,
             llSilentSeconds, 0);
  NotifyHost(VQC_MSG_CLOSED, kStreamClosedText, kStreamClosedTextLen);
  VQC_LOG(2, "VQC", "StreamCloseMsg return id[%d]", iId);
  return 0;
}

bool VQStream::IsModulePaused() { return !m_pModule || m_pModule->GetPauseState() != 0; }

bool VQStream::IsPushMode() const {
  return m_uSettings.stRtsp.uPushFlag == 1 || m_stPushBlock.StreamType == 1;
}

int32_t VQStream::DeliverData(uint32_t uDataType, uint8_t* pData, uint32_t uLen) {
  // Declared first and so destroyed last: the running count falls only after the gate pass and the
  // callback frame have finished with the record.
  CallScope scope(this);
  VQC_DataCallBack pfnData = m_pfnData.load();
  if (!pfnData || m_uDeliveryStopped.load()) return VQC_ERR_NO_STREAM;
  // The stop flag can change right after it was tested. The gate settles it: a call is either
  // admitted, and counted by WaitForOtherHostCallbacks, or turned away.
  HostCallGate::Pass pass(&m_hostCalls);
  if (!pass.IsAdmitted()) return VQC_ERR_NO_STREAM;
  HostCallbackFrame frame(this);
  pfnData(m_iId, uDataType, pData, uLen, m_pDataUser.load());
  return 0;
}

void VQStream::PostMessage(uint32_t uMsgType, void* pData, uint32_t uLen) {
  if (m_pfnMsgHandler) m_pfnMsgHandler(m_iId, uMsgType, pData, uLen, m_pMsgHandlerUser);
}

bool VQStream::NotifyHost(uint32_t uMsgType, const void* pData, uint32_t uLen) {
  CallScope scope(this);
  if (m_uDeliveryStopped.load()) return false;
  VQC_MsgCallBack pfnMsg;
  void* pUser;
  {
    // The pair is copied under the lock and called after its release, so a host callback that sets
    // a new message callback does not block on this mutex. A call already past this point still
    // uses the old pair.
    std::lock_guard<std::mutex> lock(m_msgCallbackMutex);
    pfnMsg = m_pfnHostMsg;
    pUser = m_pHostMsgUser;
  }
  if (!pfnMsg) return false;
  HostCallGate::Pass pass(&m_hostCalls);
  if (!pass.IsAdmitted()) return false;
  HostCallbackFrame frame(this);
  pfnMsg(m_iId, uMsgType, const_cast<void*>(pData), uLen, pUser);
  return true;
}

// The kind follows the selector in the connection information, not m_iProtocolType. The flag
// matters only for RTSP outside TCP mode: flag 0 gives kind 1 and flag 1 gives kind 2, while over
// TCP either flag gives kind 0.
void VQStream::NotifyConnectInfo(int32_t iFlag) {
  if (!m_pfnMsgHandler) return;
  uint32_t uKind;
  const ProtocolRecord* pRecord = ProtocolTable::Find(static_cast<int32_t>(m_connInfo.GetSelector()));
  switch (pRecord ? pRecord->eConnKind : ProtocolRecord::kConnNone) {
    case ProtocolRecord::kConnRtsp:
      if (GetTransmitMode() == VQC_TRANSMIT_TCP) {
        uKind = StreamConnInfo::kRtspTcp;
      } else {
        uKind = iFlag ? StreamConnInfo::kRtspUdpMedia : StreamConnInfo::kRtspUdpSignal;
      }
      break;
    case ProtocolRecord::kConnRtmp: uKind = StreamConnInfo::kRtmp; break;
    case ProtocolRecord::kConnHls: uKind = StreamConnInfo::kHls; break;
    case ProtocolRecord::kConnHttp: uKind = StreamConnInfo::kHttp; break;
    default: return;
  }
  VQC_CONN_INFO stRecord;
  // The record points into these texts on the stack, so a handler that needs the addresses after
  // PostMessage returns must copy them.
  StreamConnInfo::Texts stTexts;
  m_connInfo.BuildRecord(uKind, &stRecord, &stTexts);
  PostMessage(VQC_MSG_CONN_INFO, &stRecord, sizeof(stRecord));
}

bool VQStream::IsInHostCallback() const { return HostCallbackFrame::IsActive(this); }

void VQStream::RequestClose() {
  // Delivery stops before the request becomes visible, so a thread that sees the request also
  // finds delivery stopped.
  m_uDeliveryStopped.store(1);
  m_uCloseRequested.store(1);
}

// The first claimant's value stays. If the caller claimed with 1, a later claim with 2 returns
// false and IsDestroyForEventLoop remains false.
bool VQStream::ClaimDestroy(DestroyBy eBy) {
  uint32_t uNone = 0;
  if (!m_uDestroyBy.compare_exchange_strong(uNone, eBy)) return false;
  m_uDeliveryStopped.store(1);
  m_hostCalls.Shut();
  return true;
}

// The target is this thread's own number of active callbacks, not zero: called from inside one
// callback, it waits until one is left. Waiting for zero there would never end.
void VQStream::WaitForOtherHostCallbacks() { m_hostCalls.WaitUntilRunning(HostCallbackFrame::CountActive(this)); }


// The task word is 0 for none, -1 for claimed with no token yet, and otherwise the token. Only the
// change from 0 succeeds, so two threads cannot both claim.
bool VQStream::ClaimPendingTask() {
  int64_t llExpected = 0;
  return m_llPendingTask.compare_exchange_strong(llExpected, -1);
}

void VQStream::SetPendingTaskToken(int64_t llToken) {
  int64_t llExpected = -1;
  // If ClearPendingTask reset the word to 0 since the claim, the swap fails and the late token is
  // dropped instead of marking a finished task as pending.
  m_llPendingTask.compare_exchange_strong(llExpected, llToken);
}

void VQStream::RefreshLastPacketTime() {
  int64_t llNow = StreamClockNowMs();
  // 0 is reserved for a time never set, so a clock reading of 0 is stored as 1.
  m_llLastPacketMs.store(llNow != 0 ? llNow : 1);
}

int64_t VQStream::GetLastPacketTimeMs() {
  int64_t llLast = m_llLastPacketMs.load();
  if (llLast != 0) return llLast;
  int64_t llNow = StreamClockNowMs();
  if (llNow == 0) llNow = 1;
  // A failed swap loads the stored value into llLast. With the clock at 5000, this returns 5000 if
  // the swap succeeds; if another thread stored 5003 first, it returns 5003 and keeps that newer
  // time.
  return m_llLastPacketMs.compare_exchange_strong(llLast, llNow) ? llNow : llLast;
}

bool VQStream::SetUrl(const char* pszUrl) {
  // Copying before freeing keeps the old URL on failure and lets the argument be the record's own
  // URL. Pointers taken earlier from GetUrl end here.
  char* pszCopy = DuplicateString(pszUrl);
  if (!pszCopy) return false;
  delete[] m_pszUrl;
  m_pszUrl = pszCopy;
  return true;
}

bool VQStream::SetCredentials(const char* pszUserName, const char* pszPassword) {
  char* pszUser = DuplicateString(pszUserName);
  char* pszPass = DuplicateString(pszPassword);
  // A null argument is accepted and is no memory failure. Only a non-null text without a copy
  // fails, and then both old values stay, so name and password never come from different calls.
  if ((pszUserName && !pszUser) || (pszPassword && !pszPass)) {
    delete[] pszUser;
    delete[] pszPass;
    return false;
  }
  delete[] m_pszUserName;
  delete[] m_pszPassword;
  m_pszUserName = pszUser;
  m_pszPassword = pszPass;
  return true;
}

// Both fields are plain and PostMessage reads them without a lock, so they must be set while no
// module thread can post.
void VQStream::SetMsgHandler(VQC_MsgHandlerFunc pfnHandler, void* pUser) {
  m_pfnMsgHandler = pfnHandler;
  m_pMsgHandlerUser = pUser;
}

void VQStream::ErrorHookCallback(void* pRecord, void* pUser) {
  ErrorHook* pHook = static_cast<ErrorHook*>(pUser);
  CallScope scope(pHook->pStream);
  // The stop flag is not tested here, so error records can still reach the host after
  // RequestClose, until ClaimDestroy shuts the gate.
  HostCallGate::Pass pass(&pHook->pStream->m_hostCalls);
  if (!pass.IsAdmitted()) return;
  HostCallbackFrame frame(pHook->pStream);
  pHook->pfn(static_cast<VQC_ERROR_INFO*>(pRecord), pHook->pUser);
}

void VQStream::ResetReporter() { ErrorCodeReporter::Reset(GetReporter(), 0); }
