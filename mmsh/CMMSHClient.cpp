/*
 * Opens an MMSH stream with two HTTP requests and passes the received media to the host's stream.
 * Open sends the describe request and sleeps on a semaphore until HttpCallback reports a refused
 * header, the end of the answer or a close; it then drops that connection and sends the play
 * request without waiting. Headers go through ResponseHeaderDeal, which sets the packet types the
 * framing parser expects, and body bytes go through ResponseDataDeal into that parser, which hands
 * payloads to DeliverPayload. The atomic state, error and stop flags carry results from the
 * callbacks to Open.
 */
#include "mmsh/CMMSHClient.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "core/VQStream.h"
#include "foundation/log/Log.h"
#include "foundation/util/StringUtil.h"
#include "http/HTTPParser.h"
#include "http/HttpHeadRecord.h"
#include "http/UrlParse.h"
#include "mmsh/HttpMessage.h"
#include "mmsh/HttpParamList.h"
#include "mmsh/MmshData.h"
#include "mmsh/MmshRequest.h"
#include "vqc.h"

namespace {

const char kTag[] = "MMSH";
const char kMmshScheme[] = "mmsh://";

const char kDescribePragma[] = "no-cache,rate=1.000000,stream-time=0,stream-offset=0:0,request-context=1,max-duration=0";
const char* const kPlayPragmas[] = {"no-cache,rate=1.000000,request-context=2", "xPlayStrm=1", "stream-switch-count=2",
                                    "stream-switch-entry=ffff:1:0 ffff:2:0"};
const char* const kContentTypes[] = {"application/octet-stream",         "application/vnd.ms.wms-hdr.asfv1",
                                     "application/x-mms-framed",         "application/x-wms-getcontentinfo",
                                     "application/x-wms-LogStats",       "application/x-wms-sendevent",
                                     "text/plain"};

// The match is exact and case-sensitive over the whole text, so "text/plain" passes but
// "text/plain;charset=utf-8" does not.
bool IsKnownContentType(const char* pszType) {
  for (const char* pszKnown : kContentTypes) {
    if (strcmp(pszType, pszKnown) == 0) return true;
  }
  return false;
}

}  // namespace

CMMSHClient::CMMSHClient(VQStream* pStream) : m_pStream(pStream) {}

// The request goes first because its callback uses the framing data, the parser and the semaphore.
// The stream is not owned and must outlive the client.
CMMSHClient::~CMMSHClient() {
  MmshRequest::Destroy(m_pRequest);
  delete m_pData;
  HTTPParser::Destroy(m_pParser);
  delete m_pSema;
}

int32_t CMMSHClient::Id() const { return m_pStream->GetId(); }

CMMSHClient* CMMSHClient::CreateNew(VQStream* pStream) {
  if (!pStream || !pStream->GetUrl()) return nullptr;
  CMMSHClient* pClient = new (std::nothrow) CMMSHClient(pStream);
  if (pClient && pClient->Init() != 0) {
    delete pClient;
    return nullptr;
  }
  return pClient;
}

// Creates all parts before checking them together; on failure CreateNew deletes the client, and
// the destructor releases whatever was made.
int32_t CMMSHClient::Init() {
  m_pRequest = MmshRequest::CreateNew(m_pStream, &CMMSHClient::HttpCallback, this);
  m_pData = new (std::nothrow) MmshData(&CMMSHClient::DeliverPayload, this);
  m_pSema = new (std::nothrow) ZRT_Sema(0);
  m_pParser = HTTPParser::CreateNew(m_pStream);
  // One GUID for both requests of this client.
  if (ZRT_StringFromUUID(m_szGuid, sizeof(m_szGuid)) != 0) m_szGuid[0] = '\0';
  if (!m_pRequest || !m_pData || !m_pSema || !m_pParser || !m_szGuid[0]) {
    VQC_LOG(5, kTag, "VqcId[%03d]CMMSHClient::Init err", Id());
    return VQC_ERR_CREATE;
  }
  return 0;
}

void CMMSHClient::Free(void* pClient) { delete static_cast<CMMSHClient*>(pClient); }

// The stop flag is set first so that no further payload reaches the host. When Retire returns true
// it has taken over the call to Free, and freeing here as well would delete the client twice.
void CMMSHClient::Destroy(CMMSHClient* pClient) {
  if (!pClient) return;
  pClient->m_bStopped.store(true);
  if (pClient->m_pRequest->Retire(&CMMSHClient::Free, pClient)) return;
  Free(pClient);
}

// The flag must be set before the post: Open wakes from the describe wait, reads the flag and
// gives up instead of going on to play.
void CMMSHClient::Stop() {
  m_bStopped.store(true);
  m_pSema->Post();
}

uint32_t CMMSHClient::ExpectedTypes() const { return m_pData->ExpectedTypes(); }

int32_t CMMSHClient::DisConnect() { return m_pRequest->DisConnect(); }

int32_t CMMSHClient::Open() {
  const char* pszUrl = m_pStream->GetUrl();
  // Set before sending, because WakeDescribe posts only in this state and the answer may arrive
  // before the wait begins.
  m_eState.store(kStateDescribe);
  int32_t nRet = DoDescribe(pszUrl);
  if (nRet != 0) return nRet;
  // A successful wait only means that something ended the describe step. A refusal or a stop wakes
  // it too, and these flags tell them apart.
  if (m_bError.load() || m_bStopped.load()) return VQC_ERR_STATE;
  m_eState.store(kStatePlay);
  return DoPlay(pszUrl);
}

int32_t CMMSHClient::DoDescribe(const char* pszUrl) {
  HttpMessage message;
  int32_t nRet = BuildRequest(kDescribe, pszUrl, &message);
  if (nRet != 0) return nRet;
  nRet = m_pRequest->SendRequest(pszUrl, &message);
  if (nRet != 0) {
    m_pRequest->DisConnect();
    return nRet;
  }
  // The semaphore starts at 0, so this blocks until a callback or Stop posts, or the stream's
  // timeout passes. The connection is closed in either case, since play uses a new one.
  const int iWait = m_pSema->TimedWait(m_pStream->GetTimeout());
  m_pRequest->DisConnect();
  if (iWait != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]ZRT_SemTimedWait err", Id());
    return VQC_ERR_STATE;
  }
  VQC_LOG(2, kTag, "VqcId[%03d]ZRT_SemTimedWait OK", Id());
  return 0;
}

int32_t CMMSHClient::DoPlay(const char* pszUrl) {
  HttpMessage message;
  int32_t nRet = BuildRequest(kPlay, pszUrl, &message);
  if (nRet != 0) return nRet;
  nRet = m_pRequest->SendRequest(pszUrl, &message);
  if (nRet != 0) m_pRequest->DisConnect();
  return nRet;
}

int32_t CMMSHClient::BuildRequest(uint32_t uKind, const char* pszUrl, HttpMessage* pMessage) {
  UrlParse url;
  if (!pMessage || url.Parse(pszUrl, kMmshScheme) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]urlParse err", Id());
    return VQC_ERR_PARAM;
  }
  // Without this, a reused message would still hold its Accept line and the unique add below would
  // fail.
  pMessage->ClearHeaders();
  if (pMessage->SetMethodUri(HttpMessage::kMethodGet, url.GetRequestUri()) != 0 ||
      pMessage->SetHost(url.GetHost()) != 0 || pMessage->SetVersion(m_szVersion) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]urlParse err", Id());
    return VQC_ERR_PARAM;
  }
  // Room for a player name of 31 characters, two numbers of up to 10 digits, the separators and
  // the zero, 54 bytes at most. The defaults give "NSPlayer/7.10".
  char szAgent[2 * kTextLen + 32];
  snprintf(szAgent, sizeof(szAgent), "%s/%u.%u", m_szPlayer, m_uMajor, m_uMinor);
  int32_t nRet = pMessage->AddHeader("Accept", "*/*", true);
  if (nRet == 0) nRet = pMessage->AddHeader("User-Agent", szAgent, true);
  if (nRet != 0) return nRet;
  if (uKind == kDescribe) {
    nRet = pMessage->AddHeader("Pragma", kDescribePragma, false);
  } else if (uKind == kPlay) {
    for (const char* pszPragma : kPlayPragmas) {
      if (nRet == 0) nRet = pMessage->AddHeader("Pragma", pszPragma, false);
    }
  } else {
    return VQC_ERR_STATE;
  }
  char szGuid[kGuidTextLen + 32];
  snprintf(szGuid, sizeof(szGuid), "xClientGUID={%s}", m_szGuid);
  if (nRet == 0) nRet = pMessage->AddHeader("Pragma", szGuid, false);
  if (nRet == 0) nRet = pMessage->AddHeader("Connection", "Close", true);
  return nRet;
}

// Logs the reason and sets the error flag, which is what makes Open fail after its wait. The value
// is cut to 64 characters in the log.
int32_t CMMSHClient::Refuse(const char* pszWhy, const char* pszValue) {
  if (pszValue) {
    VQC_LOG(5, kTag, "VqcId[%03d]%s,pValue=%.64s", Id(), pszWhy, pszValue);
  } else {
    VQC_LOG(5, kTag, "VqcId[%03d]%s", Id(), pszWhy);
  }
  m_bError.store(true);
  return VQC_ERR_STATE;
}

int32_t CMMSHClient::ResponseHeaderDeal(const char* pszHeader, uint32_t uLen) {
  if (!pszHeader) return VQC_ERR_PARAM;
  m_pParser->ClearHeaders();
  // A parse failure is only logged; the answer is then judged by the headers that can be found.
  if (m_pParser->ParseRecvMsg(pszHeader, uLen) != HttpReadResult::kOk)
    VQC_LOG(5, kTag, "VqcId[%03d]m_pcRecv->ParseRecvMsg err", Id());
  const char* pszServer = m_pParser->GetHeaderValue("Server");
  if (!pszServer) return Refuse("response header Server err", nullptr);
  // Either word may stand anywhere in the value, in this exact case: "Cougar/9.0" passes, "cougar"
  // does not.
  if (!strstr(pszServer, "Cougar") && !strstr(pszServer, "Rex"))
    return Refuse("response header Server pValue err", pszServer);
  const char* pszType = m_pParser->GetHeaderValue("Content-Type");
  if (!pszType) return Refuse("response Content-Type err", nullptr);
  // Spaces are removed from a copy, so the parser's own text stays intact for the log line of a
  // refusal.
  char* pszBare = DuplicateString(pszType);
  if (!pszBare) return Refuse("response Content-Type copy err", nullptr);
  RemoveSpaces(pszBare);
  const bool bKnownType = IsKnownContentType(pszBare);
  delete[] pszBare;
  if (!bKnownType) return Refuse("response Content-Type err", pszType);
  const char* pszPragma = m_pParser->GetHeaderValue("Pragma");
  if (!pszPragma) return Refuse("response Pragma err", nullptr);
  HttpParamList params;
  params.Parse(pszPragma);
  // Read before the list is parsed again for Cache-Control. Only the exact value "1" selects type
  // C; any other value selects type H.
  const bool bNewHeader = strcmp(params.GetValue("expect-new-header"), "1") == 0;
  m_pData->SetExpectedTypes(bNewHeader ? MmshData::kTypeC : MmshData::kTypeH);
  const char* pszCache = m_pParser->GetHeaderValue("Cache-Control");
  if (!pszCache) return Refuse("response Cache-Control err", nullptr);
  params.Parse(pszCache);
  const char* pszStreamType = params.GetValue("x-wms-stream-type");
  const char* pszContentSize = params.GetValue("x-wms-content-size");
  if (*pszStreamType) VQC_LOG(2, kTag, "VqcId[%03d]x-wms-stream-type=%.64s", Id(), pszStreamType);
  if (*pszContentSize) VQC_LOG(2, kTag, "VqcId[%03d]x-wms-content-size=%.32s", Id(), pszContentSize);
  return 0;
}

// A stop is reported as success, so only a framing error sets the error flag. Both the end of the
// stream and an error close the connection and release a describe still waiting.
int32_t CMMSHClient::ResponseDataDeal(uint8_t* pData, uint32_t uLen) {
  const MmshData::Result eResult = m_pData->Input(pData, uLen);
  switch (eResult) {
    case MmshData::Result::kOk:
    case MmshData::Result::kStopped:
      return 0;
    case MmshData::Result::kEnd:
      VQC_LOG(2, kTag, "VqcId[%03d]MMSH_E_END receive close request", Id());
      m_pRequest->DisConnect();
      WakeDescribe();
      return 0;
    default:
      VQC_LOG(5, kTag, "VqcId[%03d]InputData parse err iRet = %d", Id(), static_cast<int32_t>(eResult));
      m_bError.store(true);
      m_pRequest->DisConnect();
      WakeDescribe();
      return VQC_ERR_STATE;
  }
}

// The state test keeps events of the play request from leaving posts on the semaphore that no one
// waits for.
void CMMSHClient::WakeDescribe() {
  if (m_eState.load() == kStateDescribe) m_pSema->Post();
}

int32_t CMMSHClient::HttpCallback(uint32_t uEvent, void* pData, uint32_t uLen, void* pUser) {
  CMMSHClient* pClient = static_cast<CMMSHClient*>(pUser);
  if (!pClient) return 0;
  // Handled ahead of the data check below, since a close has to end the describe wait even when it
  // brings no data.
  if (uEvent == MmshRequest::kEventClosed) {
    pClient->WakeDescribe();
    return 0;
  }
  if (!pData || uLen == 0) return 0;
  switch (uEvent) {
    case MmshRequest::kEventHeaderOk: {
      const HTTP_HEAD_T* pHead = static_cast<const HTTP_HEAD_T*>(pData);
      int32_t nRet = pClient->ResponseHeaderDeal(pHead->pszHead, pHead->nHeadLen);
      // A refused answer, or one with no body at all, ends the describe wait.
      if (nRet != 0 || pHead->nBodyLen == 0) pClient->WakeDescribe();
      return nRet;
    }
    case MmshRequest::kEventHeaderRefused:
      pClient->m_bError.store(true);
      pClient->WakeDescribe();
      return 0;
    case MmshRequest::kEventBody:
    case MmshRequest::kEventBodyEnd: {
      int32_t nRet = pClient->ResponseDataDeal(static_cast<uint8_t*>(pData), uLen);
      // The last bytes are parsed before the wake, so Open finds any framing error already
      // recorded.
      if (uEvent == MmshRequest::kEventBodyEnd) pClient->WakeDescribe();
      return nRet;
    }
    default:
      return 0;
  }
}

// False tells the framing parser that delivery should end. The flag is read again after the call
// because the host may stop the client from inside its data callback.
bool CMMSHClient::DeliverPayload(void* pUser, uint8_t* pPayload, uint32_t uLen) {
  CMMSHClient* pClient = static_cast<CMMSHClient*>(pUser);
  if (pClient->m_bStopped.load()) return false;
  pClient->m_pStream->RefreshLastPacketTime();
  if (pClient->m_pStream->DeliverData(VQC_DATA_BODY, pPayload, uLen) != 0) return false;
  return !pClient->m_bStopped.load();
}
