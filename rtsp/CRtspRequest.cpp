#include "rtsp/CRtspRequest.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/util/StringUtil.h"
#include "rtsp/RtspAsyncInfo.h"
#include "rtsp/RtspRequestText.h"
#include "vqc.h"

namespace {

const char* const kTag = "RTSPC";
const char kCrLf[] = "\r\n";
const uint32_t kLoggedPartLen = 200;
const int32_t kMinHeartBeatSeconds = 2;

// Requests whose answer is read by a receive posted after their send.
const char* const kAnsweredMethods[] = {"OPTIONS", "DESCRIBE", "ANNOUNCE", "SETUP", "PLAY", "RECORD", "GET_PARAMETER"};
// Requests whose receive completions carry their answer.
const char* const kResponseMethods[] = {"OPTIONS", "DESCRIBE", "ANNOUNCE", "SETUP",        "PLAY",
                                        "RECORD",  "TEARDOWN", "PAUSE",    "GET_PARAMETER"};

template <size_t N>
bool IsOneOf(const char* pszMethod, const char* const (&apszMethods)[N]) {
  for (const char* pszName : apszMethods) {
    if (strcmp(pszMethod, pszName) == 0) return true;
  }
  return false;
}

// Clears a text that may hold credentials before it is released.
void FreeSecretText(char* psz) {
  if (!psz) return;
  volatile char* p = psz;
  while (*p) *p++ = '\0';
  delete[] psz;
}

}  // namespace

CRtspRequest* CRtspRequest::CreateNew(VQStream* pStream, IRtspRequestOwner* pClient) {
  CRtspRequest* pRequest = new (std::nothrow) CRtspRequest(pStream, pClient);
  if (!pRequest) {
    VQC_LOG(5, kTag, "New rtsp request failed");
    return nullptr;
  }
  if (pRequest->Init() != 0) {
    Destroy(pRequest);
    return nullptr;
  }
  return pRequest;
}

void CRtspRequest::Destroy(CRtspRequest* pRequest) {
  if (!pRequest) return;
  pRequest->UnInit();
  VQC_LOG(2, kTag, "SAFE_DEL(pcRequest)");
  delete pRequest;
}

CRtspRequest::CRtspRequest(VQStream* pStream, IRtspRequestOwner* pClient)
    : INetRequest(pStream, pStream ? pStream->GetCompletionQueue() : nullptr), m_pStream(pStream), m_pClient(pClient) {}

CRtspRequest::~CRtspRequest() { FreeBuffers(); }

int32_t CRtspRequest::StreamId() const { return m_pStream ? m_pStream->GetId() : -1; }

int32_t CRtspRequest::Init() {
  int32_t iRet = AllocateBuffers();
  if (iRet != 0) {
    VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, 0x81040008, "[id:%d]new faild!", StreamId());
    FreeBuffers();
  }
  return iRet;
}

int32_t CRtspRequest::AllocateBuffers() {
  {
    ZRT_Guard guard(m_requestMutex);
    if (!m_pszUrl) m_pszUrl = DuplicateString(m_pStream ? m_pStream->GetUrl() : "");
    if (!m_pszUrl) {
      VQC_LOG(5, kTag, "VqcId[%03d]Copy of the url of request failed", StreamId());
      return kResultNoMemory;
    }
  }
  if (!m_pszMsgBuf) {
    m_pszMsgBuf = new (std::nothrow) char[kMsgBufferSize + 1]();
    if (!m_pszMsgBuf) {
      VQC_LOG(5, kTag, "VqcId[%03d]New rtsp message buffer of request failed", StreamId());
      return kResultNoMemory;
    }
  }
  if (m_pStream && !m_pStream->IsPushMode() && !m_pszPacketBuf) {
    m_pszPacketBuf = new (std::nothrow) uint8_t[kPacketBufferSize]();
    if (!m_pszPacketBuf) {
      VQC_LOG(5, kTag, "VqcId[%03d]new m_pszPacketBuf Failed", StreamId());
      return kResultNoMemory;
    }
  }
  m_nRtspMsgLen = 0;
  m_framer.Reset();
  return 0;
}

void CRtspRequest::FreeBuffers() {
  delete[] m_pszMsgBuf;
  m_pszMsgBuf = nullptr;
  delete[] m_pszPacketBuf;
  m_pszPacketBuf = nullptr;
  ZRT_Guard guard(m_requestMutex);
  delete[] m_pszUrl;
  m_pszUrl = nullptr;
}

void CRtspRequest::UnInit() {
  m_nRtspMsgLen = 0;
  m_nPacketLen = 0;
  m_nPacketPos = 0;
  m_framer.Reset();
  FreeBuffers();
  SetBindPending();
}

// ---- requests ----------------------------------------------------------------

int32_t CRtspRequest::SendRequest(const char* pszMethod, const char* pszTag, RtspResponseHandler pfnResponse,
                                  IRtspRequestOwner* pResponseCtx, uint32_t /*uTimeout*/, const void* pExtra) {
  const char* pszMethodText = pszMethod ? pszMethod : "";
  const char* pszTagText = pszTag ? pszTag : "";
  bool bOptions = strcmp(pszMethodText, "OPTIONS") == 0;
  const char* pszEnding = !bOptions && pExtra ? static_cast<const char*>(pExtra) : kCrLf;
  std::string strText;
  uint32_t uCSeq = 0;
  int32_t iRet = kResultNoMemory;
  try {
    ZRT_Guard guard(m_requestMutex);
    if (bOptions && pExtra) m_cAuthentic = *static_cast<const Authentic*>(pExtra);
    m_bResend = 0;
    uint32_t uQueueSize = 0;
    uCSeq = m_cseqQueue.Push(pszMethodText, pszTagText, pfnResponse, pResponseCtx, &uQueueSize);
    if (uCSeq == 0) return kResultNoMemory;
    VQC_LOG(1, kTag, "VqcId[%03d]id[%d]seq %u inqueue!", StreamId(), GetManageId(), uCSeq);
    char* pszOwned = BuildRequestLocked(pszMethodText, uCSeq, pszEnding, &strText) ? DuplicateString(strText.c_str())
                                                                                    : nullptr;
    if (pszOwned) {
      iRet = PostOperation(RtspAsyncInfo::kIoSend, pszMethodText, pszTagText, reinterpret_cast<uint8_t*>(pszOwned),
                           static_cast<uint32_t>(strText.size()), pszOwned);
    }
    if (iRet != 0) m_cseqQueue.RemoveNewest(uCSeq);
  } catch (const std::bad_alloc&) {
    if (uCSeq != 0) m_cseqQueue.RemoveNewest(uCSeq);
    iRet = kResultNoMemory;
  }
  LogRequestText(strText);
  std::fill(strText.begin(), strText.end(), '\0');  // it may carry credentials
  if (iRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]id:[%d]SyncSend failed, nRet:[%d]", StreamId(), GetManageId(), iRet);
    return kResultNoMemory;
  }
  return 0;
}

// Under the request mutex: request line, CSeq, Authorization, User-Agent,
// Session and the ending. The control URL is used once; TEARDOWN ends the session.
bool CRtspRequest::BuildRequestLocked(const char* pszMethod, uint32_t uCSeq, const char* pszEnding,
                                      std::string* pOut) {
  std::string strUri;
  if (!JoinRtspRequestUri(m_pszUrl, m_strSetupUrl.c_str(), m_bRelativeUrl == 1, &strUri)) return false;
  m_strSetupUrl.clear();
  char* pszAuth = CreateAuthString(pszMethod, m_pszUrl);
  RtspRequestFields stFields;
  stFields.pszMethod = pszMethod;
  stFields.pszRequestUri = strUri.c_str();
  stFields.uCSeq = uCSeq;
  stFields.pszAuthorizationLine = pszAuth;
  stFields.pszUserAgent = m_pStream ? m_pStream->GetUserAgent() : nullptr;
  stFields.pszSession = m_strSession.c_str();
  stFields.pszEnding = pszEnding;
  bool bBuilt = BuildRtspRequestText(stFields, pOut);
  FreeSecretText(pszAuth);
  if (strcmp(pszMethod, "TEARDOWN") == 0) m_strSession.clear();
  return bBuilt;
}

void CRtspRequest::LogRequestText(const std::string& strText) {
  if (strText.empty()) return;
  std::string strMasked;
  if (!MaskRtspTextForLog(strText.c_str(), &strMasked)) return;
  VQC_LOG(1, kTag, "VqcId[%03d]id[%d]send msg :\n[ %s ]", StreamId(), GetManageId(), strMasked.c_str());
  if (strMasked.size() > kLoggedPartLen) {
    VQC_LOG(1, kTag, "VqcId[%03d]id[%d]send msg :\n+200[ %s ]", StreamId(), GetManageId(),
            strMasked.c_str() + kLoggedPartLen);
  }
}

void CRtspRequest::SetSetupUrl(const char* pszControl, uint32_t bRelative) {
  ZRT_Guard guard(m_requestMutex);
  try {
    m_strSetupUrl = pszControl ? pszControl : "";
  } catch (const std::bad_alloc&) {
    m_strSetupUrl.clear();
  }
  m_bRelativeUrl = bRelative;
}

int32_t CRtspRequest::SetTeardownFlag(uint8_t bSent) {
  m_bTeardownSent.store(bSent);
  return 0;
}

int32_t CRtspRequest::CalcHeartBeatInterval() {
  if (m_pStream && m_pStream->IsPushMode() && m_pStream->GetTransmitMode() == VQC_TRANSMIT_UDP) {
    return kMinHeartBeatSeconds;
  }
  int32_t iTimeout = m_nSessionTimeout.load();
  if (iTimeout <= 0) iTimeout = kDefaultSessionTimeout;
  int32_t iPeriod = iTimeout - 2;
  return iPeriod < kMinHeartBeatSeconds ? kMinHeartBeatSeconds : iPeriod;
}

std::string CRtspRequest::GetSession() {
  ZRT_Guard guard(m_requestMutex);
  return m_strSession;
}

std::string CRtspRequest::GetUrl() {
  ZRT_Guard guard(m_requestMutex);
  return m_pszUrl ? m_pszUrl : "";
}

Authentic CRtspRequest::GetAuthentic() {
  ZRT_Guard guard(m_requestMutex);
  return m_cAuthentic;
}

void CRtspRequest::SetAuthentic(const Authentic& cAuthentic) {
  ZRT_Guard guard(m_requestMutex);
  m_cAuthentic = cAuthentic;
}

bool CRtspRequest::IsResendPending() {
  ZRT_Guard guard(m_requestMutex);
  return m_bResend != 0;
}

// ---- posting -------------------------------------------------------------------

int32_t CRtspRequest::PostOperation(uint32_t eIoType, const char* pszMethod, const char* pszTag, uint8_t* pBuf,
                                    uint32_t uLen, char* pOwnedData) {
  int32_t nManageId = m_pClient ? m_pClient->GetManageId() : -1;
  uint32_t uGeneration = m_pClient ? m_pClient->GetManageGeneration() : 0;
  RtspAsyncInfo* pInfo = RtspAsyncInfo::Create(eIoType, this, m_pStream, nManageId, uGeneration, pszMethod, pszTag);
  if (!pInfo) {
    delete[] pOwnedData;
    if (eIoType == RtspAsyncInfo::kIoSend) {
      VQC_LOG(5, kTag, "id[%d]new VQC_ASYNC_INFO failed %u", StreamId(), GetOsLastError());
      VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, 0x81040004, "[id:%d]new VQC_ASYNC_INFO failed %u",
                 StreamId(), GetOsLastError());
    } else {
      VQC_LOG(5, kTag, "id[%d]new VQC_ASYNC_INFO failed errNo:%u", StreamId(), GetOsLastError());
    }
    return kResultNoMemory;
  }
  pInfo->pOwnedData = pOwnedData;
  pInfo->uOwnedLen = pOwnedData ? uLen : 0;
  if (GetManageId() != nManageId) SetManageId(nManageId);
  int32_t iRet = eIoType == RtspAsyncInfo::kIoSend ? AsyncSendExt(pBuf, uLen, &CRtspRequest::AsyncCbf, pInfo)
                                                   : AsyncRecvExt(pBuf, uLen, &CRtspRequest::AsyncCbf, pInfo);
  if (iRet != 0) {
    if (eIoType == RtspAsyncInfo::kIoSend) VQC_LOG(5, kTag, "id[%d]INetRequest::AsyncSend failed %d", StreamId(), iRet);
    RtspAsyncInfo::Free(pInfo);
  }
  return iRet;
}

int32_t CRtspRequest::AsyncSend(const char* pszMethod, const char* pszTag, const uint8_t* pData, uint32_t uLen) {
  VQC_LOG(2, kTag, "id[%d]AsyncSend %s %s %p %u", StreamId(), pszMethod ? pszMethod : "", pszTag ? pszTag : "",
          static_cast<const void*>(pData), uLen);
  return PostOperation(RtspAsyncInfo::kIoSend, pszMethod, pszTag, const_cast<uint8_t*>(pData), uLen, nullptr);
}

int32_t CRtspRequest::AsyncRecv(const char* pszMethod, const char* pszTag, uint8_t* pBuf, uint32_t uLen) {
  if (uLen == 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]no room left to receive into", StreamId(), GetManageId());
    return kResultNoMemory;
  }
  return PostOperation(RtspAsyncInfo::kIoRecv, pszMethod, pszTag, pBuf, uLen, nullptr);
}

// ---- completions -----------------------------------------------------------------

void CRtspRequest::AsyncCbf(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pAsyncInfo) {
  RtspAsyncInfo* pInfo = static_cast<RtspAsyncInfo*>(pAsyncInfo);
  if (!pInfo) {
    VQC_LOG(5, kTag, "User data is NULL");
    return;
  }
  CompletionGuard guard(pInfo, pInfo->Owner(), &RtspAsyncInfo::Free);
  if (!guard.IsLive()) return;
  try {
    static_cast<CRtspRequest*>(pInfo->stBase.pRequest)->AsyncCbfInner(nErrorCode, nNumberOfBytes, pInfo);
  } catch (...) {
    VQC_LOG(5, kTag, "id[%u]completion failed: no memory", pInfo->stBase.uStreamId);
  }
}

void CRtspRequest::AsyncCbfInner(uint32_t nErrorCode, uint32_t nNumberOfBytes, RtspAsyncInfo* pInfo) {
  if (m_bTeardownSent.load()) return;
  uint32_t eIoType = pInfo->stBase.eVqcIoType;
  if (nErrorCode != 0) {
    VQC_LOG(5, kTag,
            "VqcId[%03d]id[%d]callback error pAsyncInfo->eVqcIoType=%u,nErrorCode=%u,nNumberOfBytes=%u",
            StreamId(), GetManageId(), eIoType, nErrorCode, nNumberOfBytes);
    ClosePath(eIoType, static_cast<int32_t>(nErrorCode));
    return;
  }
  if (eIoType == RtspAsyncInfo::kIoSend) {
    bool bClose = false;
    AsyncSendCbf(pInfo->szMethod, pInfo->szTag, &bClose);
    if (bClose) ClosePath(eIoType, kResultNoMemory);
  } else if (eIoType == RtspAsyncInfo::kIoRecv) {
    if (IsOneOf(pInfo->szMethod, kResponseMethods)) HandleResponseBytes(pInfo, nNumberOfBytes);
  } else {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]unsupported type %u", StreamId(), GetManageId(), eIoType);
  }
}

void CRtspRequest::AsyncSendCbf(const char* pszMethod, const char* pszTag, bool* pbClose) {
  VQC_LOG(2, kTag, "VqcId[%03d]processAfterSend:%s, id:[%d]", StreamId(), pszMethod ? pszMethod : "",
          GetManageId());
  if (!pszMethod || !pszTag) {
    VQC_LOG(5, kTag, "pCmd or pHeartBear is NULL");
    return;
  }
  if (!IsOneOf(pszMethod, kAnsweredMethods)) return;
  if (!m_pszMsgBuf || m_nRtspMsgLen >= kMsgBufferSize) {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]rtsp message buffer full, len:%u", StreamId(), GetManageId(), m_nRtspMsgLen);
    if (m_pClient) m_pClient->SignalOpenResult(static_cast<uint32_t>(kResultNoMemory));
    *pbClose = true;
    return;
  }
  if (m_bTeardownSent.load() || strcmp(pszTag, "HeartBeat") == 0) return;
  if (AsyncRecv(pszMethod, pszTag, reinterpret_cast<uint8_t*>(m_pszMsgBuf) + m_nRtspMsgLen,
                kMsgBufferSize - m_nRtspMsgLen) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]AsyncRecv system error", StreamId());
  }
}

void CRtspRequest::HandleResponseBytes(const RtspAsyncInfo* pInfo, uint32_t nNumberOfBytes) {
  if (nNumberOfBytes == 0 || !m_pszMsgBuf) return;
  m_nRtspMsgLen += nNumberOfBytes;
  int32_t iRet = ProcessResponseHandler(m_pszMsgBuf, m_nRtspMsgLen);
  if (iRet == 0 || iRet == kResultRedirect || iRet == kResultAuthRefused) {
    ClearMessage();
    bool bResend = IsResendPending();
    int32_t iSignal = 0;
    if (m_pClient) {
      Authentic* pAuth = &m_cAuthentic;
      iSignal = m_pClient->DoSignal(pInfo->szMethod, static_cast<uint32_t>(iRet), pAuth, bResend);
    }
    if (iSignal != 0) {
      m_pClient->SignalOpenResult(static_cast<uint32_t>(iSignal));
      VQC_LOG(5, kTag, "VqcId[%03d]id[%d]Async DoSignal error,pCmd:%s", StreamId(), GetManageId(), pInfo->szMethod);
      ClosePath(pInfo->stBase.eVqcIoType, iSignal);
    }
    return;
  }
  if (iRet == kResultIncomplete) {
    DropSkippedLeadingBytes();
    if (AsyncRecv(pInfo->szMethod, pInfo->szTag, reinterpret_cast<uint8_t*>(m_pszMsgBuf) + m_nRtspMsgLen,
                  kMsgBufferSize - m_nRtspMsgLen) != 0) {
      VQC_LOG(5, kTag, "VqcId[%03d]id[%d]System error", StreamId(), GetManageId());
      ClosePath(pInfo->stBase.eVqcIoType, kResultNoMemory);
    }
    return;
  }
  if (m_pClient) m_pClient->SignalOpenResult(static_cast<uint32_t>(iRet));
  VQC_LOG(5, kTag, "VqcId[%03d]id[%d]ProcessResponseHandler error,nRet=%d", StreamId(), GetManageId(), iRet);
  ClearMessage();
  ClosePath(pInfo->stBase.eVqcIoType, iRet);
}

// Interleaved frames and line ends in front of a message are dropped from the
// buffer, so that they never take room from the message itself.
void CRtspRequest::DropSkippedLeadingBytes() {
  uint32_t uSkip = m_framer.GetMessageStart();
  if (uSkip == 0 || uSkip > m_nRtspMsgLen) return;
  memmove(m_pszMsgBuf, m_pszMsgBuf + uSkip, m_nRtspMsgLen - uSkip);
  m_nRtspMsgLen -= uSkip;
  memset(m_pszMsgBuf + m_nRtspMsgLen, 0, uSkip);
  m_framer.DropSkipped();
}

void CRtspRequest::ClearMessage() {
  if (m_pszMsgBuf) memset(m_pszMsgBuf, 0, kMsgBufferSize + 1);
  m_nRtspMsgLen = 0;
  m_framer.Reset();
}

void CRtspRequest::ClosePath(uint32_t eIoType, int32_t iRet) {
  VQC_LOG(2, kTag, "VqcId[%03d]id[%d]callback close!!!!!! AsyncType=%u,iRet=%x", StreamId(), GetManageId(), eIoType,
          static_cast<uint32_t>(iRet));
  if (m_pStream) m_pStream->PostMessage(VQC_MSG_CLOSED, m_pszMsgBuf, m_pszMsgBuf ? m_nRtspMsgLen : 0);
}

// ---- authentication ----------------------------------------------------------------

char* CRtspRequest::CreateAuthString(const char* pszMethod, const char* pszUri) {
  ZRT_Guard guard(m_requestMutex);
  char* pszLine = nullptr;
  uint32_t uSize = 0;
  ErrorCodeReporter* pReporter = m_pStream ? m_pStream->GetReporter() : nullptr;
  switch (m_cAuthentic.BuildAuthorizationLine(pszMethod, pszUri ? pszUri : "", &pszLine, &uSize)) {
    case Authentic::kDigestLine:
      VQC_LOG(2, kTag, "VqcId[%03d]Digest authorization built", StreamId());
      break;
    case Authentic::kBasicLine:
      VQC_LOG(2, kTag, "VqcId[%03d]Basic authorization built", StreamId());
      break;
    case Authentic::kNoRealm:
      VQC_LOG(4, kTag, "VqcId[%03d]relm null!!!", StreamId());
      break;
    case Authentic::kNoCredentials:
      VQC_LOG(5, kTag, "VqcId[%03d]username null or pwd nul!!!", StreamId());
      break;
    case Authentic::kNoDigestResponse:
      VQC_LOG(5, kTag, "VqcId[%03d][Digest]no response computed", StreamId());
      break;
    case Authentic::kDigestLineNoMemory:
      VQC_LOG(5, kTag, "VqcId[%03d][Digest]pszAuthenticatorStr new faild, size:%u", StreamId(), uSize);
      VQC_REPORT(pReporter, 0x81040000, "[id:%d]new pszAuthenticatorStr faild! nAuthBufSize:%u", StreamId(), uSize);
      break;
    case Authentic::kBasicTextNoMemory:
      VQC_LOG(5, kTag, "VqcId[%03d][Basic]pszTmp new faild, size:%u", StreamId(), uSize);
      VQC_REPORT(pReporter, 0x81040001, "[id:%d][Basic]pszTmp new faild! nLength:%u", StreamId(), uSize);
      break;
    case Authentic::kBasicEncodeFailed:
      VQC_LOG(5, kTag, "VqcId[%03d][Basic]pszResponse NULL! nLen:%u", StreamId(), uSize);
      VQC_REPORT(pReporter, 0x81040002, "[id:%d][Basic]Base64Encode err! nLen*3/4:%f", StreamId(),
                 static_cast<double>(uSize) * 3 / 4);
      break;
    case Authentic::kBasicLineNoMemory:
      VQC_LOG(5, kTag, "VqcId[%03d][Basic]pszAuthenticatorStr new faild, size:%u", StreamId(), uSize);
      VQC_REPORT(pReporter, 0x81040003, "[id:%d][Basic]pszAuthenticatorStr new faild nAuthBufSize:%u", StreamId(),
                 uSize);
      break;
  }
  return pszLine;
}

int32_t CRtspRequest::HandleAuthMsg(const char* pszParams) {
  if (!pszParams) {
    VQC_LOG(5, kTag, "VqcId[%03d]bpszParams Null", StreamId());
    return 0;
  }
  ZRT_Guard guard(m_requestMutex);
  bool bAlreadyHadRealm = m_cAuthentic.HasRealm();
  bool bSuccess = m_cAuthentic.ApplyChallenge(pszParams);
  std::string strLogged;
  std::string strLine = std::string("WWW-Authenticate: ") + pszParams;
  MaskRtspTextForLog(strLine.c_str(), &strLogged);
  VQC_LOG(2, kTag, "VqcId[%03d]bSuccess:%d,bAlreadyHadRealm:%d,pszParams:%s", StreamId(), bSuccess ? 1 : 0,
          bAlreadyHadRealm ? 1 : 0, strLogged.c_str());
  return bSuccess && !bAlreadyHadRealm && m_cAuthentic.HasUserAndPassword() ? 1 : 0;
}
