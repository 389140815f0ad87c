/*
 * Drives one HTTP exchange as a chain of asynchronous socket operations. SendRequest posts the
 * text, the send's completion posts the first receive, and each receive posts the next for as long
 * as procData answers kMore. Completions run under the registry guard, which also covers the
 * header and body counters. Closing raises the connection serial, so operations posted earlier are
 * recognised as stale when they complete. The owner learns of everything through the event
 * callback and may close or retire the request from inside it.
 */
#include "mmsh/MmshRequest.h"

#include <string.h>

#include <new>

#include "core/VQStream.h"
#include "foundation/log/Log.h"
#include "http/HTTPParser.h"
#include "http/HttpHeaderEnd.h"
#include "http/UrlParse.h"
#include "mmsh/HttpMessage.h"
#include "net/AsyncContext.h"
#include "net/INetRequest.h"
#include "net/Manage.h"
#include "net/TearDownGuard.h"
#include "vqc.h"

namespace {

const char kTag[] = "MMSH";
const char kMmshScheme[] = "mmsh://";
const uint32_t kIoSend = 0;
const uint32_t kIoRecv = 1;

}  // namespace

// A record belongs to its posted operation: the completion frees it, or the poster does when the
// post fails.
struct MmshRequest::IoRecord : AsyncContext {
  uint32_t uConnSerial = 0;
  char* pszText = nullptr;  // a send's own copy of the request text
  ~IoRecord() { delete[] pszText; }
};

MmshRequest::MmshRequest(VQStream* pStream, EventCallback pfnEvent, void* pUser)
    : m_pStream(pStream), m_pfnEvent(pfnEvent), m_pUser(pUser) {
  m_aRecv[0] = '\0';
}

MmshRequest::~MmshRequest() {
  delete m_pSocket;
  HTTPParser::Destroy(m_pParser);
}

int32_t MmshRequest::Id() const { return m_pStream->GetId(); }

MmshRequest* MmshRequest::CreateNew(VQStream* pStream, EventCallback pfnEvent, void* pUser) {
  if (!pStream || !pfnEvent) return nullptr;
  MmshRequest* pRequest = new (std::nothrow) MmshRequest(pStream, pfnEvent, pUser);
  if (!pRequest) return nullptr;
  pRequest->m_pSocket = new (std::nothrow) INetRequest(pStream, pStream->GetCompletionQueue());
  pRequest->m_pParser = HTTPParser::CreateNew(pStream);
  // The registry is asked only when both parts exist. Otherwise the id keeps its initial -1, so
  // the one test below catches every failure.
  Manage* pManage = pRequest->m_pSocket && pRequest->m_pParser ? Manage::Object() : nullptr;
  if (pManage) pManage->Register(&pRequest->m_nManageId, &pRequest->m_uManageGeneration);
  if (pRequest->m_nManageId < 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]No socket, parser or registry id", pStream->GetId());
    delete pRequest;
    return nullptr;
  }
  pRequest->m_pSocket->SetManageId(pRequest->m_nManageId);
  return pRequest;
}

void MmshRequest::Destroy(MmshRequest* pRequest) {
  if (!pRequest) return;
  // A retired request has left the registry and closed its connection: what
  // remains touches no stream record (it may already be gone).
  if (!pRequest->m_bRetired) {
    TearDownGuard guard(pRequest->m_nManageId, pRequest->m_uManageGeneration);
    pRequest->CloseConnection();
  }
  delete pRequest;
}

bool MmshRequest::Retire(ReleaseFunc pfnRelease, void* pOwner) {
  TearDownGuard guard(m_nManageId, m_uManageGeneration);
  CloseConnection();
  m_bRetired = true;
  // Another thread's completion cannot run now: it would hold the mutex.
  if (!m_bInCompletion) return false;
  // MmshAsyncCbf calls this after OnCompletion has returned, so the owner can destroy the request
  // when none of its methods is still on the stack.
  m_pfnRelease = pfnRelease;
  m_pReleaseOwner = pOwner;
  return true;
}

void MmshRequest::CloseConnection() {
  ZRT_Guard guard(Manage::Object() ? Manage::Object()->getMutex(m_nManageId) : nullptr);
  // The serial goes up before the socket closes, so completions caused by the close already count
  // as stale: a record stamped 3 meets a request at 4.
  m_uConnSerial.fetch_add(1);
  m_bConnected.store(false);
  m_pSocket->DisConnect();
}

int32_t MmshRequest::DisConnect() {
  if (!m_bConnected.load()) return VQC_ERR_STATE;
  CloseConnection();
  return 0;
}

MmshRequest::IoRecord* MmshRequest::NewRecord(uint32_t uKind) {
  IoRecord* pRecord = new (std::nothrow) IoRecord();
  if (!pRecord) return nullptr;
  pRecord->Bind(uKind, this, m_pStream, m_nManageId, m_uManageGeneration);
  pRecord->uConnSerial = m_uConnSerial.load();
  return pRecord;
}

void MmshRequest::FreeRecord(void* pRecord) { delete static_cast<IoRecord*>(pRecord); }

// Whatever can fail without the network (URL, text, memory) is done before connecting, so such a
// failure leaves the connection state as it was.
int32_t MmshRequest::SendRequest(const char* pszUrl, HttpMessage* pMessage) {
  if (!pszUrl || !pMessage) return VQC_ERR_STATE;
  UrlParse url;
  if (url.Parse(pszUrl, kMmshScheme) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]m_pUrlParse err", Id());
    return VQC_ERR_STATE;
  }
  uint32_t uLen = 0;
  const char* pszText = pMessage->GetMessage(&uLen);
  if (!pszText || uLen == 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]buildRequest err", Id());
    return VQC_ERR_STATE;
  }
  IoRecord* pRecord = NewRecord(kIoSend);
  // A failed record also leaves the copy null, so one test handles both allocations.
  char* pszCopy = pRecord ? new (std::nothrow) char[uLen + 1] : nullptr;
  if (!pszCopy) {
    delete pRecord;
    return VQC_ERR_CREATE;
  }
  // The extra byte is the terminator, so the message text must be readable at index uLen.
  memcpy(pszCopy, pszText, uLen + 1);
  // From here on, deleting the record frees the copy too.
  pRecord->pszText = pszCopy;
  // The URL's host and port matter only when a new connection has to be made.
  if (!m_bConnected.load()) {
    const uint32_t uTimeout = m_pStream->GetTimeout();
    int32_t nRet = m_pSocket->Connect(url.GetHost(), url.GetPort(), uTimeout);
    if (nRet != 0) {
      VQC_LOG(5, kTag, "VqcId[%03d]Connect err time=%u", Id(), uTimeout);
      delete pRecord;
      return nRet;
    }
    m_bConnected.store(true);
  }
  {
    // Completions use these fields under the same mutex. Clearing m_bHeaderSeen makes the next
    // received bytes count as a new response header, and the serial is read again because the
    // record was stamped before the connect.
    ZRT_Guard guard(Manage::Object()->getMutex(m_nManageId));
    m_uContentLength = kHttpBodyLenUnknown;
    m_uBodyCount = 0;
    m_bHeaderSeen = false;
    pRecord->uConnSerial = m_uConnSerial.load();
  }
  // After a successful post the completion may already have freed the record, so it is touched
  // again only on failure.
  int32_t nRet = m_pSocket->AsyncSend(pszCopy, uLen, &MmshRequest::MmshAsyncCbf, pRecord);
  if (nRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]AsyncSend err 0x%x", Id(), static_cast<uint32_t>(nRet));
    delete pRecord;
  }
  return nRet;
}

void MmshRequest::MmshAsyncCbf(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pContext) {
  IoRecord* pRecord = static_cast<IoRecord*>(pContext);
  if (!pRecord) return;
  MmshRequest* pRequest = static_cast<MmshRequest*>(pRecord->stBase.pRequest);
  // Copied now because the guard frees the record, while the log line below still needs the kind.
  const uint32_t uKind = pRecord->stBase.eVqcIoType;
  ReleaseFunc pfnRelease = nullptr;
  void* pOwner = nullptr;
  {
    CompletionGuard guard(pRecord, pRecord->Owner(), &MmshRequest::FreeRecord);
    if (!guard.IsLive()) {
      VQC_LOG(2, kTag, "pManage is not used, eVqcIoType=%u", uKind);
      return;
    }
    // A stale completion reports nothing and posts nothing; leaving the scope frees its record.
    if (pRecord->uConnSerial != pRequest->m_uConnSerial.load()) return;
    // Retire reads this flag to tell a call made from within the callback from one made outside.
    pRequest->m_bInCompletion = true;
    pRequest->OnCompletion(nErrorCode, nNumberOfBytes, uKind);
    pRequest->m_bInCompletion = false;
    // Taken while the guard still holds, since the request may be gone afterwards.
    pfnRelease = pRequest->m_pfnRelease;
    pOwner = pRequest->m_pReleaseOwner;
  }
  // Runs outside the guard's scope because the owner may destroy the request here.
  if (pfnRelease) pfnRelease(pOwner);
}

void MmshRequest::OnCompletion(uint32_t nErrorCode, uint32_t nNumberOfBytes, uint32_t uKind) {
  // An error or a zero count ends the chain, as no further receive is posted.
  if (nErrorCode != 0 || nNumberOfBytes == 0) {
    VQC_LOG(2, kTag, "VqcId[%03d]nErrorCode =%u", Id(), nErrorCode);
    // An orderly close ends a body that has no Content-Length.
    if (nErrorCode == 0 && uKind == kIoRecv && m_bHeaderSeen) m_pfnEvent(kEventClosed, nullptr, 0, m_pUser);
    return;
  }
  if (uKind == kIoSend) {
    PostRecv();
    return;
  }
  // The cap keeps the terminator inside the array, whose last index is kRecvSize.
  const uint32_t uLen = nNumberOfBytes < kRecvSize ? nNumberOfBytes : kRecvSize;
  m_aRecv[uLen] = '\0';
  // The single receive buffer is posted again only after the callbacks have finished with its
  // bytes.
  if (procData(m_aRecv, uLen) == kMore) PostRecv();
}

int32_t MmshRequest::PostRecv() {
  IoRecord* pRecord = NewRecord(kIoRecv);
  if (!pRecord) return VQC_ERR_CREATE;
  int32_t nRet = m_pSocket->AsyncRecv(m_aRecv, kRecvSize, &MmshRequest::MmshAsyncCbf, pRecord);
  if (nRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]AsyncRecv err 0x%x", Id(), static_cast<uint32_t>(nRet));
    delete pRecord;
  }
  return nRet;
}

int32_t MmshRequest::BodyResult() const {
  // The callback may have closed the connection; no receive may follow then.
  if (!m_bConnected.load()) return 0;
  // With a length of 1000, chunks of 600 and 500 count 1100 and end the response.
  if (m_uContentLength != kHttpBodyLenUnknown && m_uBodyCount >= m_uContentLength) return 0;
  return kMore;
}

int32_t MmshRequest::procData(char* pChunk, uint32_t uLen) {
  // One answer per connection: only its first bytes can be the header.
  if (!m_bHeaderSeen) {
    if (uLen < 4 || memcmp(pChunk, "HTTP", 4) != 0) {
      VQC_LOG(5, kTag, "VqcId[%03d]body before a response header", Id());
      return VQC_ERR_STATE;
    }
    m_uContentLength = kHttpBodyLenUnknown;
    m_uBodyCount = 0;
    m_bHeaderSeen = true;
    int32_t nRet = procDataHeader(pChunk, uLen);
    return nRet == 0 || nRet == kMore ? nRet : VQC_ERR_STATE;
  }
  // Counted before the bytes are passed on, so procDataBody can tell that this chunk reaches the
  // end.
  m_uBodyCount += uLen;
  procDataBody(pChunk, uLen);
  return BodyResult();
}

int32_t MmshRequest::RefuseHeader(HTTP_HEAD_T* pHead) {
  // The event comes before the close, so the owner sees the refused header first.
  m_pfnEvent(kEventHeaderRefused, pHead, sizeof(*pHead), m_pUser);
  CloseConnection();
  return VQC_ERR_STATE;
}

bool MmshRequest::ParseContentLength(const char* pszValue, uint32_t* puLen) {
  if (!pszValue) return false;
  const char* p = pszValue;
  while (*p == ' ' || *p == '\t') ++p;
  const char* pDigits = p;
  // The loop stops once the value reaches the limit, so 64 bits cannot overflow: "99999999999"
  // stops after ten digits and the leftover 9 makes it fail.
  uint64_t ullValue = 0;
  while (*p >= '0' && *p <= '9' && ullValue < kHttpBodyLenUnknown) ullValue = ullValue * 10 + (*p++ - '0');
  while (*p == ' ' || *p == '\t') ++p;
  if (p == pDigits || *p != '\0' || ullValue >= kHttpBodyLenUnknown) return false;
  *puLen = static_cast<uint32_t>(ullValue);
  return true;
}

int32_t MmshRequest::procDataHeader(char* pChunk, uint32_t uLen) {
  HTTP_HEAD_T stHead = {};
  stHead.nBodyLen = kHttpBodyLenUnknown;
  // This points into the receive buffer, so the callback must not keep it.
  stHead.pszHead = pChunk;
  const char* pEnd = FindHeaderEnd(pChunk, uLen);
  if (!pEnd) {
    VQC_LOG(5, kTag, "VqcId[%03d]response header not complete in one receive", Id());
    return RefuseHeader(&stHead);
  }
  stHead.nHeadLen = static_cast<uint32_t>(pEnd - pChunk);
  // The parser is reused, and headers of an earlier answer must not be found again.
  m_pParser->ClearHeaders();
  if (m_pParser->ParseRecvMsg(pChunk, stHead.nHeadLen) != HttpReadResult::kOk) {
    VQC_LOG(5, kTag, "VqcId[%03d]response header not parsed", Id());
    return RefuseHeader(&stHead);
  }
  const int32_t iStatus = *m_pParser->GetStatusCode();
  stHead.nStatusCode = static_cast<uint32_t>(iStatus);
  const char* pszLength = m_pParser->GetHeaderValue("Content-Length");
  // A missing length is accepted and leaves the body open-ended; a malformed one refuses the
  // answer.
  if (pszLength && !ParseContentLength(pszLength, &stHead.nBodyLen)) {
    VQC_LOG(5, kTag, "VqcId[%03d]Content-Length err,[%.32s]", Id(), pszLength);
    return RefuseHeader(&stHead);
  }
  VQC_LOG(2, kTag, "VqcId[%03d]stHttpHead.nBodyLen = %u", Id(), stHead.nBodyLen);
  if (iStatus != 200) {
    VQC_LOG(5, kTag, "VqcId[%03d]http status err %d", Id(), iStatus);
    RefuseHeader(&stHead);
    return 0;
  }
  if (m_pfnEvent(kEventHeaderOk, &stHead, sizeof(stHead), m_pUser) != 0) {
    CloseConnection();
    return 0;
  }
  m_uContentLength = stHead.nBodyLen;
  // Body bytes can share the receive with the header: 1500 bytes with a 200-byte header leave
  // 1300.
  const uint32_t uBody = uLen - stHead.nHeadLen;
  m_uBodyCount += uBody;
  procDataBody(pChunk + stHead.nHeadLen, uBody);
  return BodyResult();
}

void MmshRequest::procDataBody(char* pData, uint32_t uLen) {
  if (!pData || uLen == 0) return;
  const bool bEnd = m_uContentLength != kHttpBodyLenUnknown && m_uBodyCount >= m_uContentLength;
  m_pfnEvent(bEnd ? kEventBodyEnd : kEventBody, pData, uLen, m_pUser);
}
