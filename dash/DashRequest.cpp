/*
 * Runs one GET as a chain of completions: SendRequest connects if needed and posts the send, the
 * send's completion posts a receive, and receives repeat until the header is whole and
 * Content-Length body bytes have gone to the callback. Finish then ends the request with an end
 * event and decides whether the connection is kept. An operation is tied to its request by an
 * IoRecord holding m_uSeq, so what an abandoned request left in flight is dropped on arrival.
 * SendRequest, DisConnect and Destroy change the shared state under the Manage mutex, which is
 * released while connecting.
 */
#include "dash/DashRequest.h"

#include <string.h>

#include <new>

#include "core/VQStream.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "http/HTTPParser.h"
#include "http/HttpHeaderEnd.h"
#include "http/UrlParse.h"
#include "net/AsyncContext.h"
#include "net/Manage.h"
#include "vqc.h"

namespace {

const char kTag[] = "VQC";
const uint32_t kIoSend = 0;
const uint32_t kIoRecv = 1;
const uint32_t kMethodGet = 1;
const int32_t kMoreData = 1;

// A whole decimal Content-Length below 2^63; false for anything else.
bool ReadContentLength(const char* pszValue, uint64_t* pullOut) {
  while (*pszValue == ' ' || *pszValue == '\t') ++pszValue;
  uint64_t v = 0;
  const char* p = pszValue;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Tested before the multiplication: 922337203685477579 may still take a digit, giving at most
    // 9223372036854775799, so v never overflows.
    if (v > (INT64_MAX - 9) / 10) return false;
    v = v * 10 + (uint64_t)(*p - '0');
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (p == pszValue || *p) return false;
  *pullOut = v;
  return true;
}

// Whether a comma-separated header value lists the token (any case).
bool HasToken(const char* pszValue, const char* pszToken) {
  if (!pszValue) return false;
  const size_t uLen = strlen(pszToken);
  for (const char* p = pszValue; *p;) {
    p += strspn(p, " \t,");
    size_t n = strcspn(p, ",");
    size_t uEnd = n;
    while (uEnd > 0 && (p[uEnd - 1] == ' ' || p[uEnd - 1] == '\t')) --uEnd;
    // The lengths must agree too, so "closed" does not match "close". In "keep-alive , close" the
    // blank before the comma is already trimmed from uEnd.
    if (uEnd == uLen && ZRT_Strncasecmp(p, pszToken, uLen) == 0) return true;
    p += n;
  }
  return false;
}

}  // namespace

// Travels with one posted operation as its context. uSeq is the request number at posting time,
// which DashAsyncCbf compares with the current one.
struct DashRequest::IoRecord {
  AsyncContext ctx;
  uint32_t uSeq;
};

DashRequest::DashRequest(VQStream* pStream, Callback pfnCallback, void* pContext)
    : m_pStream(pStream), m_pSocket(nullptr), m_pRequestParser(nullptr), m_pResponseParser(nullptr), m_uBuffered(0),
      m_ullContentLength(0), m_ullBodyReceived(0), m_bHeaderSeen(false), m_bCloseAfter(false), m_bConnected(false),
      m_bActive(false), m_bAnswerStarted(false), m_uAnswered(0), m_uSeq(0), m_uPort(0), m_pfnCallback(pfnCallback),
      m_pContext(pContext), m_nManageId(-1), m_uGeneration(0) {
  m_buf[0] = 0;
}

DashRequest::~DashRequest() {
  delete m_pSocket;
  HTTPParser::Destroy(m_pRequestParser);
  HTTPParser::Destroy(m_pResponseParser);
}

DashRequest* DashRequest::CreateNew(VQStream* pStream, Callback pfnCallback, void* pContext) {
  if (!pStream || !pfnCallback) return nullptr;
  DashRequest* pRequest = new (std::nothrow) DashRequest(pStream, pfnCallback, pContext);
  if (!pRequest) return nullptr;
  Manage* pManage = Manage::Object();
  // Nothing is registered or connected yet, so a plain delete is enough here; Destroy is for a
  // request that holds a manage id.
  if (pRequest->Init() != 0 || !pManage) {
    delete pRequest;
    return nullptr;
  }
  pManage->Register(&pRequest->m_nManageId, &pRequest->m_uGeneration);
  if (pRequest->m_nManageId < 0) {
    delete pRequest;
    return nullptr;
  }
  pRequest->m_pSocket->SetManageId(pRequest->m_nManageId);
  return pRequest;
}

int32_t DashRequest::Init() {
  m_pSocket = new (std::nothrow) INetRequest(m_pStream, m_pStream->GetCompletionQueue());
  m_pRequestParser = HTTPParser::CreateNew(m_pStream);
  m_pResponseParser = HTTPParser::CreateNew(m_pStream);
  return m_pSocket && m_pRequestParser && m_pResponseParser ? 0 : VQC_ERR_CREATE;
}

void DashRequest::Destroy(DashRequest* pRequest) {
  if (!pRequest) return;
  Manage* pManage = Manage::Object();
  {
    // The id is withdrawn and the socket closed under the registry mutex, and the object is
    // deleted after the guard's block. DashAsyncCbf tests liveness before it touches the request,
    // for completions that arrive later.
    ZRT_Guard guard(pManage ? pManage->getMutex(pRequest->m_nManageId) : nullptr);
    if (pManage) pManage->Unregister(pRequest->m_nManageId);
    pRequest->m_pSocket->DisConnect();
  }
  delete pRequest;
}

int32_t DashRequest::SendRequest(const char* pszUrl, uint32_t uConnectMs) {
  if (!pszUrl) return VQC_ERR_STATE;
  if (strncmp(pszUrl, "https://", 8) == 0) {
    VQC_LOG(5, kTag, "https is not supported: %s", MaskedUrl(pszUrl).Get());
    return VQC_ERR_NOT_SUPPORTED;
  }
  UrlParse url;
  if (url.Parse(pszUrl, "http://") != 0) {
    VQC_LOG(5, kTag, "m_pUrlParse err");
    return VQC_ERR_STATE;
  }
  std::string host = url.Host();
  uint16_t uPort = url.Port();
  ZRT_Mutex* pMutex = Manage::Object()->getMutex(m_nManageId);
  bool bConnected;
  {
    ZRT_Guard guard(pMutex);
    // Retires the previous request: a completion still on its way carries the old number and is
    // ignored.
    ++m_uSeq;
    m_bActive = false;
    if (m_bConnected && (host != m_host || uPort != m_uPort)) DropConnectionLocked();
    bConnected = m_bConnected;
  }
  // Connecting takes time: never under the registry mutex.
  if (!bConnected) {
    int32_t iRet = m_pSocket->Connect(host.c_str(), uPort, uConnectMs);
    if (iRet != 0) {
      VQC_LOG(5, kTag, "Connect err 0x%x", (uint32_t)iRet);
      return iRet;
    }
  }
  ZRT_Guard guard(pMutex);
  // A new connection has served nothing yet, so a failure on it must not be reported as
  // resendable.
  if (!bConnected) m_uAnswered = 0;
  m_bConnected = true;
  m_host = host;
  m_uPort = uPort;
  m_uBuffered = 0;
  m_ullContentLength = m_ullBodyReceived = 0;
  m_bHeaderSeen = m_bCloseAfter = m_bAnswerStarted = false;
  // Port 80 is left out of the Host header; port 8080 gives "host:8080".
  std::string hostLine = uPort == 80 ? host : host + ":" + std::to_string(uPort);
  m_pRequestParser->SetMethodUri(kMethodGet, url.RequestUri());
  m_pRequestParser->SetHost(hostLine.c_str());
  m_pRequestParser->AddHeader("Connection", "Keep-Alive");
  uint32_t uLen = 0;
  const char* pszText = m_pRequestParser->ParseSendMsg(&uLen, nullptr, 0);
  if (!pszText || uLen == 0) {
    VQC_LOG(5, kTag, "buildRequest err");
    return VQC_ERR_STATE;
  }
  m_requestText.assign(pszText, uLen);
  // Set before Post, since DashAsyncCbf drops a completion while m_bActive is false. When the post
  // fails, the caller learns it from the return value and no end event is sent.
  m_bActive = true;
  int32_t iRet = Post(kIoSend);
  if (iRet != 0) {
    m_bActive = false;
    DropConnectionLocked();
  }
  return iRet;
}

int32_t DashRequest::DisConnect() {
  ZRT_Guard guard(Manage::Object()->getMutex(m_nManageId));
  ++m_uSeq;
  m_bActive = false;
  DropConnectionLocked();
  return 0;
}

void DashRequest::DropConnectionLocked() {
  if (m_bConnected) m_pSocket->DisConnect();
  m_bConnected = false;
}

void DashRequest::FreeIo(void* pRecord) { delete static_cast<IoRecord*>(pRecord); }

// AsyncSend gets a pointer into m_requestText, a member, so the text outlives this call. Header
// bytes are appended behind those gathered; once the header is seen, body pieces reuse the buffer
// from its start. The receive size never reaches zero, because procDataHeader asks for more only
// below kRecvSize.
int32_t DashRequest::Post(uint32_t uKind) {
  IoRecord* pIo = new (std::nothrow) IoRecord();
  if (!pIo) return VQC_ERR_CREATE;
  pIo->ctx.Bind(uKind, this, m_pStream, m_nManageId, m_uGeneration);
  pIo->uSeq = m_uSeq;
  int32_t iRet;
  if (uKind == kIoSend) {
    iRet = m_pSocket->AsyncSend(m_requestText.data(), (uint32_t)m_requestText.size(), &DashRequest::DashAsyncCbf, pIo);
  } else if (m_bHeaderSeen) {
    iRet = m_pSocket->AsyncRecv(m_buf, kRecvSize, &DashRequest::DashAsyncCbf, pIo);
  } else {
    iRet = m_pSocket->AsyncRecv(m_buf + m_uBuffered, kRecvSize - m_uBuffered, &DashRequest::DashAsyncCbf, pIo);
  }
  // A failed post leaves the record to be freed here; after an accepted one it belongs to the
  // guard in DashAsyncCbf.
  if (iRet != 0) FreeIo(pIo);
  return iRet;
}

void DashRequest::DashAsyncCbf(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pContext) {
  IoRecord* pIo = static_cast<IoRecord*>(pContext);
  if (!pIo) return;
  CompletionGuard guard(pIo, pIo->ctx.Owner(), &DashRequest::FreeIo);
  if (!guard.IsLive()) return;
  DashRequest* pRequest = static_cast<DashRequest*>(pIo->ctx.stBase.pRequest);
  if (pIo->uSeq != pRequest->m_uSeq || !pRequest->m_bActive) return;
  pRequest->OnCompletion(nErrorCode, nNumberOfBytes, pIo->ctx.stBase.eVqcIoType);
}

void DashRequest::OnCompletion(uint32_t nErrorCode, uint32_t nNumberOfBytes, uint32_t uKind) {
  // Zero bytes on a receive means the peer closed the connection. That is a failure even without
  // an error code, as no receive is posted once the body is complete.
  if (nErrorCode != 0 || nNumberOfBytes == 0) {
    VQC_LOG(2, kTag, "nErrorCode =%u, bytes=%u", nErrorCode, nNumberOfBytes);
    Finish(VQC_ERR_IO);
    return;
  }
  int32_t iRet = uKind == kIoSend ? kMoreData : procData(nNumberOfBytes);
  if (iRet == kMoreData) iRet = Post(kIoRecv);
  // A zero iRet means either that the next receive was posted, with m_bActive still true, or that
  // procDataBody took the last byte and cleared m_bActive. Only the second, or a code, ends the
  // request.
  if (iRet != 0 || !m_bActive) Finish(iRet);
}

int32_t DashRequest::procData(uint32_t uLen) {
  m_bAnswerStarted = true;
  if (m_bHeaderSeen) return procDataBody(m_buf, uLen);
  m_uBuffered += uLen;
  // The index is at most kRecvSize, for which m_buf has one extra byte.
  m_buf[m_uBuffered] = 0;
  return procDataHeader();
}

int32_t DashRequest::procDataBody(const char* pData, uint32_t uLen) {
  uint64_t ullLeft = m_ullContentLength - m_ullBodyReceived;
  // With Content-Length 10, 7 bytes received and 5 arriving, 3 are delivered and 2 dropped; the
  // connection is then not reused. A length of 0 completes at once without a body event.
  if (uLen > ullLeft) {
    VQC_LOG(4, kTag, "%llu bytes beyond Content-Length dropped", (unsigned long long)(uLen - ullLeft));
    m_bCloseAfter = true;
    uLen = (uint32_t)ullLeft;
  }
  m_ullBodyReceived += uLen;
  if (uLen) m_pfnCallback(kEventBody, pData, uLen, m_pContext);
  if (m_ullBodyReceived < m_ullContentLength) return kMoreData;
  m_bActive = false;
  return 0;
}

int32_t DashRequest::procDataHeader() {
  const char* pEnd = FindHeaderEnd(m_buf, m_uBuffered);
  const size_t uEnd = pEnd ? static_cast<size_t>(pEnd - m_buf) : 0;
  if (uEnd == 0) {
    if (m_uBuffered < kRecvSize) return kMoreData;
    VQC_LOG(5, kTag, "response header over %u bytes", kRecvSize);
    return VQC_ERR_PROTOCOL;
  }
  // Keeps a Content-Length or Connection header of the previous answer from being read as this
  // one's.
  m_pResponseParser->ClearHeaders();
  if (m_pResponseParser->ParseRecvMsg(m_buf, (uint32_t)uEnd) != HttpReadResult::kOk) {
    VQC_LOG(5, kTag, "response header not understood");
    return VQC_ERR_PROTOCOL;
  }
  const char* pszLength = m_pResponseParser->GetHeaderValue("Content-Length");
  if (!pszLength || !ReadContentLength(pszLength, &m_ullContentLength)) {
    VQC_LOG(5, kTag, "Content-Length missing or invalid: %.32s", pszLength ? pszLength : "(none)");
    return VQC_ERR_PROTOCOL;
  }
  // An HTTP/1.0 answer closes the connection unless it says keep-alive.
  const char* pszConnection = m_pResponseParser->GetHeaderValue("Connection");
  const bool bHttp10 = strcmp(m_pResponseParser->GetVersion(), "HTTP/1.0") == 0;
  m_bCloseAfter = HasToken(pszConnection, "close") || (bHttp10 && !HasToken(pszConnection, "keep-alive"));
  int32_t iStatus = *m_pResponseParser->GetStatusCode();
  m_bHeaderSeen = true;
  VQC_LOG(2, kTag, "stHttpHead.nBodyLen = %llu", (unsigned long long)m_ullContentLength);
  // The length is capped one below kHttpBodyLenUnknown so that a real one never equals it;
  // m_ullContentLength keeps the true value. stHead is a local that points into m_buf, which the
  // next receive overwrites, so it serves only during the callback.
  HTTP_HEAD_T stHead = {(uint32_t)iStatus,
                        m_ullContentLength >= kHttpBodyLenUnknown ? kHttpBodyLenUnknown - 1 : (uint32_t)m_ullContentLength,
                        (uint32_t)uEnd,
                        {0},
                        m_buf};
  m_pfnCallback(kEventHead, &stHead, sizeof(stHead), m_pContext);
  // Tested after the head event, so the owner hears the status before the failing end event.
  if (iStatus != 200) {
    VQC_LOG(5, kTag, "http status err %d", iStatus);
    return VQC_ERR_PROTOCOL;
  }
  // Body bytes that came with the header: 1500 buffered with a 300-byte header passes on 1200.
  uint32_t uBody = m_uBuffered - (uint32_t)uEnd;
  m_uBuffered = 0;
  return procDataBody(m_buf + uEnd, uBody);
}

void DashRequest::Finish(int32_t iResult) {
  m_bActive = false;
  // Worked out before m_uAnswered is raised. A failure of the first request on a connection gives
  // false, as m_uAnswered is 0; one of the second, before any answer byte, gives true.
  End stEnd = {iResult, iResult != 0 && !m_bAnswerStarted && m_uAnswered > 0};
  if (iResult == 0) ++m_uAnswered;
  // Dropped before the callback, so a request sent after the end event connects anew.
  if (iResult != 0 || m_bCloseAfter) DropConnectionLocked();
  m_pfnCallback(kEventEnd, &stEnd, sizeof(stEnd), m_pContext);
}
