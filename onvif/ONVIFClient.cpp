#include "onvif/ONVIFClient.h"

#include <string.h>

#include <chrono>
#include <new>

#include "core/INetStream.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/util/UrlAuthority.h"
#include "http/HttpHeadRecord.h"
#include "vqc.h"
#include "zrt.h"

namespace {

const char kTag[] = "ONVIFC";
const uint32_t kMethodPost = 2;

void LogStepError(int32_t iCode, const char* pszStep) {
  VQC_LOG(5, "VQC", "VQC error, %x [%s]", static_cast<uint32_t>(iCode), pszStep);
}

}  // namespace

ONVIFClient::ONVIFClient(VQStream* pOuter) : m_pOuter(pOuter) {}

ONVIFClient::~ONVIFClient() {
  delete m_pHttpRecord;
  delete m_pRtspRecord;
}

// The constructor cannot report a failure, so the records are made in a second step. When that
// fails, the destructor frees whichever of them already exist.
ONVIFClient* ONVIFClient::CreateNew(VQStream* pOuter) {
  ONVIFClient* pClient = pOuter ? new (std::nothrow) ONVIFClient(pOuter) : nullptr;
  if (!pClient) {
    VQC_LOG(5, "VQC", "VQC Error [%s], [%d]", "New ONVIF Client", __LINE__);
    return nullptr;
  }
  if (!pClient->InitRecords()) {
    delete pClient;
    return nullptr;
  }
  return pClient;
}

bool ONVIFClient::InitRecords() {
  m_pHttpRecord = new (std::nothrow) VQStream();
  if (!m_pHttpRecord || !m_pHttpRecord->BindInner(*m_pOuter, VQC_PROTOCOL_HTTP)) {
    VQC_LOG(5, "VQC", "VQC Error [%s], [%d]", "Init HTTP Stream", __LINE__);
    return false;
  }
  // No credentials: the HTTP module would add a Basic header beside the digest.
  m_pHttpRecord->SetDataCallback(&ONVIFClient::HTTPDataCbf, this);
  m_pHttpRecord->SetMsgHandler(&ONVIFClient::HTTPMsgCbf, this);
  m_pRtspRecord = new (std::nothrow) VQStream();
  if (!m_pRtspRecord || !m_pRtspRecord->BindInner(*m_pOuter, VQC_PROTOCOL_RTSP) ||
      !m_pRtspRecord->SetCredentials(m_pOuter->GetUserName(), m_pOuter->GetPassword())) {
    VQC_LOG(5, "VQC", "VQC Error [%s], [%d]", "Init RTSP Stream", __LINE__);
    return false;
  }
  // The inner RTSP stream gets no message handler; its data callback is set later, in OpenRtsp.
  m_pRtspRecord->SetMsgHandler(nullptr, nullptr);
  return true;
}

// The RTSP module is closed and destroyed before the client, because the client's destructor
// deletes the record the module was created on. Null is ignored.
void ONVIFClient::Destroy(ONVIFClient* pClient) {
  if (!pClient) return;
  if (pClient->m_pRtsp) {
    pClient->m_pRtsp->Close();
    VelqonMgr::GetInstance()->DestroyModule(pClient->m_pRtsp, pClient->m_pRtspRecord->GetTypeCode());
    pClient->m_pRtsp = nullptr;
  }
  delete pClient;
}

int32_t ONVIFClient::Open() {
  // The three exchanges end by the open's time-out as a whole; the RTSP open
  // that follows has a time-out of its own.
  m_ullDeadlineMs = ZRT_GetTimeTick64() + m_pOuter->GetTimeout();
  int32_t iRc = ParseURL(m_pOuter->GetUrl());
  if (iRc != 0) {
    LogStepError(iRc, "ONVIF Parser Url");
    return iRc;
  }
  if ((iRc = GetCapabilityInfo()) != 0) {
    LogStepError(iRc, "ONVIF Get Capability");
    return iRc;
  }
  if ((iRc = GetProfilesInfo()) != 0) {
    LogStepError(iRc, "ONVIF Get Profiles");
    return iRc;
  }
  iRc = GetStreamUrl(m_pOuter->GetOnvifInputNo(), m_pOuter->GetOnvifStreamNo(), "RTSP");
  if (iRc != 0) {
    LogStepError(iRc, "ONVIF Get Url");
    return iRc;
  }
  return OpenRtsp();
}

// Closes the RTSP module but keeps it; Destroy is what gives it back to the manager.
void ONVIFClient::Close() {
  ResetAnswer();
  if (m_pRtsp) m_pRtsp->Close();
}

// Only checks that the address can be split. The parts are not kept, and the first request goes to
// the full URL.
int32_t ONVIFClient::ParseURL(const char* pszUrl) {
  if (!pszUrl) {
    VQC_LOG(5, "VQC", "VQC Error [%s], [%d]", "Parse Url", __LINE__);
    return VQC_ERR_PARAM;
  }
  UrlAuthority stAuthority;
  UrlAuthority::Result eResult = stAuthority.Split(pszUrl, kHttpAddressRules);
  if (eResult == UrlAuthority::kOk) return 0;
  MaskedUrl masked(pszUrl);
  if (eResult == UrlAuthority::kNoScheme)
    VQC_LOG(5, "HTTPC", "Find scheme in url failed,url[%s]", masked.Get());
  else
    VQC_LOG(5, "HTTPC", "Bad host or port in url,url[%s]", masked.Get());
  return VQC_ERR_PARAM;
}

// Goes to the handle's own URL, because the media address is known only from this answer.
int32_t ONVIFClient::GetCapabilityInfo() {
  VQC_LOG(2, kTag, "GetCapabilityInfo Start");
  OnvifSoap::Token token;
  XmlWriter w;
  util_xml_writer_init(&w, m_szRequest, sizeof(m_szRequest));
  // Each request gets a new token. If that fails the envelope is not built, and both failures
  // share the exit below.
  int32_t iRc = OnvifSoap::MakeToken(&token);
  if (iRc == 0)
    iRc = OnvifSoap::BuildGetCapabilities(&w, "All", m_pOuter->GetUserName(), m_pOuter->GetPassword(),
                                          OnvifSoap::kPasswordDigest, token);
  if (iRc != 0) {
    LogStepError(iRc, "Generate Capability Xml");
    return iRc;
  }
  m_iRequestLen = w.iLen;
  iRc = Exchange(kCapabilities, m_pOuter->GetUrl(), "ONVIF HTTP Get Capability");
  VQC_LOG(2, kTag, "GetCapabilityInfo Over");
  return iRc;
}

int32_t ONVIFClient::GetProfilesInfo() {
  // The media address comes from the capabilities answer, so this step cannot run first.
  MaskedUrl media(m_soap.MediaAddr());
  VQC_LOG(2, kTag, "GetProfilesInfo Start, [%s]", media.Get());
  OnvifSoap::Token token;
  XmlWriter w;
  util_xml_writer_init(&w, m_szRequest, sizeof(m_szRequest));
  int32_t iRc = OnvifSoap::MakeToken(&token);
  if (iRc == 0)
    iRc = OnvifSoap::BuildGetProfiles(&w, m_pOuter->GetUserName(), m_pOuter->GetPassword(),
                                      OnvifSoap::kPasswordDigest, token);
  if (iRc != 0) {
    LogStepError(iRc, "Generate Profiles Xml");
    return iRc;
  }
  m_iRequestLen = w.iLen;
  iRc = Exchange(kProfiles, m_soap.MediaAddr(), "ONVIF HTTP Get Profiles");
  VQC_LOG(2, kTag, "GetProfilesInfo Over, [%s]", media.Get());
  return iRc;
}

int32_t ONVIFClient::GetStreamUrl(uint32_t uInputNo, uint32_t uStreamNo, const char* pszTransport) {
  const OnvifVideoSource& src = m_soap.Source();
  // Stream numbers start at 1 and only input 1 exists. With two profiles, 1 and 2 select
  // aProfiles[0] and aProfiles[1], while 0 and 3 are refused before the array is touched. With no
  // profiles every number is refused.
  if (uInputNo != 1 || uStreamNo < 1 || uStreamNo > src.uProfileCount) {
    VQC_LOG(5, kTag, "Invalid parameter! nInputNo=%u,nStreamNo=%u", uInputNo, uStreamNo);
    return VQC_ERR_PARAM;
  }
  const char* pszToken = src.aProfiles[uStreamNo - 1].szToken;
  VQC_LOG(2, kTag, "GetStreamUrl Start, token = [%s]", pszToken);
  OnvifSoap::Token token;
  XmlWriter w;
  util_xml_writer_init(&w, m_szRequest, sizeof(m_szRequest));
  int32_t iRc = OnvifSoap::MakeToken(&token);
  if (iRc == 0)
    iRc = OnvifSoap::BuildGetStreamUri(&w, pszToken, m_pOuter->GetUserName(), m_pOuter->GetPassword(),
                                       OnvifSoap::kPasswordDigest, pszTransport, token);
  if (iRc != 0) {
    LogStepError(iRc, "Generate Url Xml");
    return iRc;
  }
  m_iRequestLen = w.iLen;
  iRc = Exchange(kStreamUri, m_soap.MediaAddr(), "ONVIF HTTP Get Url");
  MaskedUrl uri(m_soap.StreamUri());
  VQC_LOG(2, kTag, "m_stRTSPInfo.stInfo.pszUrl=%s", uri.Get());
  MaskedUrl media(m_soap.MediaAddr());
  VQC_LOG(2, kTag, "GetStreamUrl Over, [%s]", media.Get());
  return iRc;
}

int32_t ONVIFClient::OpenRtsp() {
  const char* pszUri = m_soap.StreamUri();
  if (!pszUri || ZRT_Strncasecmp(pszUri, "rtsp://", 7) != 0) {
    VQC_LOG(5, "VQC", "VQC Error [%s], [%d]", "No rtsp stream uri", __LINE__);
    return VQC_ERR_PROTOCOL;
  }
  if (!m_pRtspRecord->SetUrl(pszUri)) return VQC_ERR_CREATE;
  m_pRtspRecord->SetDataCallback(&ONVIFClient::RTSPDataCbf, this);
  m_pRtspRecord->SetWorkStatus(VQStream::kWorkClosed);
  m_pRtsp = VelqonMgr::GetInstance()->CreateModule(m_pRtspRecord, VQC_PROTOCOL_RTSP);
  if (!m_pRtsp) {
    VQC_LOG(5, "VQC", "VQC Error [%s], [%d]", "Create RTSP Stream", __LINE__);
    return VQC_ERR_CREATE;
  }
  int32_t iRc = m_pRtsp->Open(0);
  if (iRc != 0) LogStepError(iRc, "ONVIF RTSP Open");
  return iRc;
}

int32_t ONVIFClient::Exchange(Kind eKind, const char* pszUrl, const char* pszStep) {
  ResetAnswer();
  const uint32_t uLeftMs = RemainingMs();
  if (uLeftMs == 0) {
    VQC_LOG(5, kTag, "Open time-out passed before the request");
    LogStepError(VQC_ERR_TIMEOUT, pszStep);
    return VQC_ERR_TIMEOUT;
  }
  if (!m_pHttpRecord->SetUrl(pszUrl && pszUrl[0] ? pszUrl : "") ||
      !m_pHttpRecord->SetHttpRequest(kMethodPost, m_szRequest, m_iRequestLen))
    return VQC_ERR_CREATE;
  // The HTTP open (connect and header) takes what is left, not a time-out of its own.
  m_pHttpRecord->StoreTimeout(uLeftMs);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eKind = eKind;
  }
  m_pHttpRecord->SetWorkStatus(VQStream::kWorkClosed);
  VelqonMgr* pMgr = VelqonMgr::GetInstance();
  INetStream* pHttp = pMgr->CreateModule(m_pHttpRecord, VQC_PROTOCOL_HTTP);
  if (!pHttp) return VQC_ERR_CREATE;
  int32_t iRc = pHttp->Open(0);
  if (iRc == 0) iRc = WaitAnswer();
  pHttp->Close();
  pMgr->DestroyModule(pHttp, m_pHttpRecord->GetTypeCode());
  std::lock_guard<std::mutex> lock(m_mutex);
  m_eKind = kNone;
  if (m_bHead && m_uStatus != 200)
    iRc = VQC_ERR_PROTOCOL;
  else if (iRc == 0)
    iRc = m_iAnswerError;
  if (iRc != 0) LogStepError(iRc, pszStep);
  return iRc;
}

int32_t ONVIFClient::WaitAnswer() {
  VQC_LOG(2, kTag, "wait receiving...");
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_cond.wait_for(lock, std::chrono::milliseconds(RemainingMs()), [this] { return m_bDone; }))
    return VQC_ERR_TIMEOUT;
  return 0;
}

uint32_t ONVIFClient::RemainingMs() const {
  const uint64_t ullNow = ZRT_GetTimeTick64();
  return ullNow >= m_ullDeadlineMs ? 0 : static_cast<uint32_t>(m_ullDeadlineMs - ullNow);
}

void ONVIFClient::ResetAnswer() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bHead = false;
  m_uStatus = 0;
  // Unknown, not 0: a length of 0 would mean an answer that is complete without a body.
  m_uContentLen = kHttpBodyLenUnknown;
  m_body.clear();
  m_body.shrink_to_fit();
  m_iAnswerError = 0;
  m_bDone = false;
}

// The caller holds m_mutex, so the waiting thread sees the flag together with the rest of the
// answer.
void ONVIFClient::SetDone() {
  m_bDone = true;
  m_cond.notify_all();
}

void ONVIFClient::ProcessHead(const uint8_t* pData, uint32_t uLen) {
  // Only the first complete head counts; a later one cannot change the length while the body is
  // being gathered.
  if (!pData || uLen < sizeof(HTTP_HEAD_T) || m_bHead) return;
  // Copied out because a byte pointer carries no alignment guarantee for the struct.
  HTTP_HEAD_T stHead;
  memcpy(&stHead, pData, sizeof(stHead));
  m_bHead = true;
  m_uStatus = stHead.nStatusCode;
  m_uContentLen = stHead.nBodyLen;
  // Any status but 200 ends the wait without gathering a body. The unknown length is 0xFFFFFFFF,
  // so it has to be ruled out before the comparison with kMaxAnswer, or every answer without a
  // length would be refused as too large.
  if (m_uStatus != 200) {
    SetDone();
  } else if (m_uContentLen != kHttpBodyLenUnknown && m_uContentLen > kMaxAnswer) {
    VQC_LOG(5, kTag, "Answer too large, Content-Length [%u]", m_uContentLen);
    m_iAnswerError = VQC_ERR_PROTOCOL;
    SetDone();
  } else if (m_uContentLen == 0) {
    // With a length of 0 no body data will follow to finish the answer.
    FinishAnswer();
  }
}

// Data before the head or after the end is dropped. The m_bDone test also protects the subtraction
// below: FinishAnswer appends a null byte, which can take the size one past the limit and make
// uRoom wrap around.
void ONVIFClient::ProcessBody(const uint8_t* pData, uint32_t uLen) {
  if (!pData || !m_bHead || m_bDone) return;
  const size_t uLimit = m_uContentLen != kHttpBodyLenUnknown ? m_uContentLen : kMaxAnswer;
  const size_t uRoom = uLimit - m_body.size();
  // Without a length nothing tells where the answer ends, so overflow is an error instead of a
  // cut: with 262000 bytes gathered the room is 144, and a block of 200 is refused.
  if (m_uContentLen == kHttpBodyLenUnknown && uLen > uRoom) {
    VQC_LOG(5, kTag, "Answer larger than [%u] bytes", kMaxAnswer);
    m_iAnswerError = VQC_ERR_PROTOCOL;
    SetDone();
    return;
  }
  // With a known length the surplus is cut: at 900 of 1000 bytes, a block of 150 adds 100 and
  // completes the answer.
  const size_t uKeep = uLen < uRoom ? uLen : uRoom;
  m_body.insert(m_body.end(), pData, pData + uKeep);
  if (m_uContentLen != kHttpBodyLenUnknown && m_body.size() == m_uContentLen) FinishAnswer();
}

// Runs in the callback with m_mutex held. Parsing comes before SetDone, so the thread in Exchange
// finds m_soap filled when it wakes.
void ONVIFClient::FinishAnswer() {
  if (m_bDone) return;
  // Taken before the terminator is added, so the parsers get the length without it. The body is at
  // most 262144 bytes and fits an int32_t.
  const int32_t iLen = static_cast<int32_t>(m_body.size());
  m_body.push_back('\0');
  int32_t iRc = 0;
  const char* pszStep = "";
  switch (m_eKind) {
    case kCapabilities:
      iRc = m_soap.ProcSrvUrl(m_body.data(), iLen);
      pszStep = "Process Srv Url";
      break;
    case kProfiles:
      iRc = m_soap.ProcProfilesInfo(m_body.data(), iLen);
      pszStep = "Process Profiles Info";
      break;
    case kStreamUri:
      iRc = m_soap.ProcStreamUrl(m_body.data(), iLen);
      pszStep = "Process Stream Url";
      break;
    case kNone:
      break;
  }
  if (iRc != 0) VQC_LOG(5, "VQC", "VQC Error [%s], [%d]", pszStep, __LINE__);
  SetDone();
}

void ONVIFClient::HTTPDataCbf(int32_t, uint32_t uType, uint8_t* pData, uint32_t uLen, void* pUser) {
  ONVIFClient* pClient = static_cast<ONVIFClient*>(pUser);
  if (!pClient) return;
  std::lock_guard<std::mutex> lock(pClient->m_mutex);
  // No request is in flight, so this is late data from an earlier one.
  if (pClient->m_eKind == kNone) return;
  if (uType == VQC_DATA_HTTP_HEAD)
    pClient->ProcessHead(pData, uLen);
  else
    pClient->ProcessBody(pData, uLen);
}

// Handles the end of the connection or transfer. For an answer without a length this is what marks
// the body as complete; one that was already finished by its length is left alone.
void ONVIFClient::HTTPMsgCbf(int32_t, uint32_t uMsgType, void*, uint32_t, void* pUser) {
  ONVIFClient* pClient = static_cast<ONVIFClient*>(pUser);
  if (!pClient || (uMsgType != VQC_MSG_CLOSED && uMsgType != VQC_MSG_COMPLETE)) return;
  std::lock_guard<std::mutex> lock(pClient->m_mutex);
  if (pClient->m_eKind == kNone || pClient->m_bDone) return;
  // With a length of 900 and only 600 bytes gathered the answer is short, and it is refused
  // without being parsed.
  const bool bShort =
      pClient->m_uContentLen != kHttpBodyLenUnknown && pClient->m_body.size() < pClient->m_uContentLen;
  if (!pClient->m_bHead || pClient->m_uStatus != 200 || bShort) {
    if (pClient->m_bHead && pClient->m_uStatus == 200) pClient->m_iAnswerError = VQC_ERR_PROTOCOL;
    pClient->SetDone();
    return;
  }
  pClient->FinishAnswer();
}

// Relays media without taking m_mutex, since it touches nothing of the HTTP answer.
void ONVIFClient::RTSPDataCbf(int32_t, uint32_t uType, uint8_t* pData, uint32_t uLen, void* pUser) {
  ONVIFClient* pClient = static_cast<ONVIFClient*>(pUser);
  if (!pClient || !pData) return;
  VQStream* pOuter = pClient->m_pOuter;
  // Refreshed before delivery, so a packet counts as received even when it is then discarded. A
  // call without data does not count.
  pOuter->RefreshLastPacketTime();
  if (pOuter->DeliverData(uType, pData, uLen) != 0)
    VQC_LOG(2, "VQC", "id[%d]Find no cbf,data discard,type[%u],len[%u]", pOuter->GetId(), uType, uLen);
}
