/*
 * Runs one HTTP exchange over a plain socket. AsyncSend posts the request, then WaitHead reads on
 * the opening thread until m_reader has the header and arms the first AsyncRecv if more body is
 * due. From there each receive completion passes HTTPRequestAsyncCbf and OnCompletion, which feeds
 * m_reader and arms the next receive, so the buffer is not refilled while it is being parsed. The
 * reader hands its results back through the sink methods at the end, which pass them to the
 * stream. BindManageId has to come before the first send, because the context records carry the id
 * it stores.
 */
#include "http/HTTPRequest.h"

#include <string.h>

#include <new>

#include "core/VQCObject.h"
#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/ReportCodes.h"
#include "http/HttpLogUrl.h"
#include "http/HttpOpenDeadline.h"
#include "net/AsyncContext.h"
#include "vqc.h"

namespace {

const char kHttpBodyEndText[] = "Complete receive all http body";
// sizeof counts the terminating zero: the array has 31 bytes, the length is 30.
const uint32_t kHttpBodyEndTextLen = sizeof(kHttpBodyEndText) - 1;

const char kTag[] = "HTTPC";

}  // namespace

HTTPRequest::HTTPRequest(VQStream* pStream)
    : INetRequest(pStream, pStream->GetCompletionQueue()), m_pStream(pStream), m_reader(pStream, this) {}

// StopSSL joins the TLS worker before the copy goes, since the worker writes its request from
// m_pszRequestCopy.
HTTPRequest::~HTTPRequest() {
  StopSSL();
  delete[] m_pszRequestCopy;
}

int32_t HTTPRequest::Id() const { return m_pStream->GetId(); }

HTTPRequest* HTTPRequest::CreateNew(VQStream* pStream) {
  if (!pStream) return nullptr;
  HTTPRequest* pRequest = new (std::nothrow) HTTPRequest(pStream);
  if (!pRequest) {
    HttpLogUrl masked(pStream->GetUrl());
    VQC_LOG(5, "VQC", "<id[%d]New http request failed,url[%s]>", pStream->GetId(), masked.Get());
    return nullptr;
  }
  if (pRequest->__Init() != 0) {
    delete pRequest;
    return nullptr;
  }
  return pRequest;
}

int32_t HTTPRequest::__Init() {
  if (m_reader.Init() == 0) return 0;
  HttpLogUrl masked(m_pStream->GetUrl());
  if (!m_reader.GetParser()) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]New parser of request failed,url[%s]", Id(), Id(), masked.Get());
  } else {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]New http message buffer of request failed,url[%s]", Id(), Id(),
            masked.Get());
  }
  return VQC_ERR_CREATE;
}

void HTTPRequest::Destroy(HTTPRequest* pRequest) {
  if (!pRequest) return;
  VQC_LOG(2, "VQC", "<SAFE_DEL(pcRequest);>");
  delete pRequest;
}

void HTTPRequest::BindManageId(int32_t nManageId, uint32_t uGeneration) {
  m_nManageId = nManageId;
  m_uManageGeneration = uGeneration;
  SetManageId(nManageId);
}

// Gives the caller a record it owns until an operation is posted with it. After a successful post
// the completion releases it; after a failed one the caller must call FreeContext. Null when out
// of memory.
AsyncContext* HTTPRequest::NewContext(uint32_t uKind) {
  AsyncContext* pContext = new (std::nothrow) AsyncContext();
  if (pContext) pContext->Bind(uKind, this, m_pStream, m_nManageId, m_uManageGeneration);
  return pContext;
}

void HTTPRequest::FreeContext(void* pContext) { delete static_cast<AsyncContext*>(pContext); }

int32_t HTTPRequest::AsyncSend(const char* pszText, uint32_t uLen) {
  AsyncContext* pContext = NewContext(kIoSend);
  HttpLogUrl masked(m_pStream->GetUrl());
  if (!pContext) {
    VQC_REPORT(m_pStream->GetReporter(), kReportHttpAsyncSend, "[id:%d]AsyncSend new VQC_ASYNC_INFO failed %d,url[%s]",
               Id(), VQC_ERR_CREATE, masked.Get());
    return VQC_ERR_CREATE;
  }
  if (INetRequest::AsyncSend(pszText, uLen, &HTTPRequest::HTTPRequestAsyncCbf, pContext) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Asynchronous send failed,err[%u],url[%s]", Id(), Id(), ZRT_GetLastError(),
            masked.Get());
    FreeContext(pContext);
    return VQC_ERR_IO;
  }
  return 0;
}

// The lock covers the buffer test and the posting, so two callers cannot arm a receive at the same
// moment. Bytes that arrived earlier must be processed first, as the free space read here is fixed
// for the whole operation.
int32_t HTTPRequest::AsyncRecv() {
  ZRT_Guard guard(m_recvMutex);
  if (!m_reader.HasBuffer()) {
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]AsyncRecv : m_pszHttpMsg NULL, m_uHttpMsgLen[%u]", Id(), Id(),
            m_reader.Buffered());
    return VQC_ERR_CREATE;
  }
  AsyncContext* pContext = NewContext(kIoRecv);
  if (!pContext) {
    HttpLogUrl masked(m_pStream->GetUrl());
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Get asynchronous io receive info failed,url[%s]", Id(), Id(), masked.Get());
    return VQC_ERR_CREATE;
  }
  int32_t nRet =
      INetRequest::AsyncRecv(m_reader.FreeSpace(), m_reader.FreeRoom(), &HTTPRequest::HTTPRequestAsyncCbf, pContext);
  if (nRet != 0) {
    FreeContext(pContext);
    return nRet;
  }
  VQCObject* pEntry = m_pStream->GetEntry();
  if (pEntry) pEntry->SetStatus(4);
  return 0;
}

// Only 401 fails the open. A 404 or 500 gives 0, so the open succeeds and StatusCode still tells
// the code.
int32_t HTTPRequest::TransStatusToErrno(int32_t iStatus) {
  if (iStatus == 401) return VQC_ERR_AUTH;
  return 0;
}

// The order of the tests decides the result: a negative status code ends the open whatever
// nProcessRet holds, then a reader error counts only while the header is incomplete. With status
// 200, a finished header and a reader error the result is 0.
int32_t HTTPRequest::HeaderResult(int32_t nProcessRet) {
  if (StatusCode() < 0) {
    HttpLogUrl masked(m_pStream->GetUrl());
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Get status code of response failed,url[%s]", Id(), Id(), masked.Get());
    return VQC_ERR_TIMEOUT;
  }
  if (nProcessRet != 0 && !m_reader.IsHeaderDone()) return nProcessRet;
  // A fault in body bytes that came with the header ends the body, not the open.
  if (nProcessRet != 0)
    VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Body after the header refused,err[0x%x]", Id(), Id(),
            static_cast<uint32_t>(nProcessRet));
  return TransStatusToErrno(StatusCode());
}

int32_t HTTPRequest::WaitHead(const HttpOpenDeadline& deadline) {
  HttpLogUrl masked(m_pStream->GetUrl());
  for (;;) {
    // With no free room the next read could take no byte, and the header would never complete.
    if (m_reader.FreeRoom() == 0) {
      VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]HTTP buf is too small,m_uHttpMsgLen:%u", Id(), Id(), m_reader.Buffered());
      return HttpReadResultCode(HttpReadResult::kHeaderTooLong);
    }
    const uint32_t uStepMs = deadline.NextStepMs();
    // A step of 0 ends the wait; EndedByClose then tells a requested close from a time-out.
    if (uStepMs == 0) {
      if (EndedByClose(deadline)) return VQC_ERR_STATE;
      VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]No header within the time-out of %u ms,url[%s]", Id(), Id(),
              m_pStream->GetTimeout(), masked.Get());
      return VQC_ERR_TIMEOUT;
    }
    int32_t nRecv = SyncRecv(m_reader.FreeSpace(), m_reader.FreeRoom(), uStepMs);
    // An expired step is no failure: the loop asks the deadline again, which is how a close
    // request gets noticed while the server is silent.
    if (nRecv == ZRT_ERR_TIMEOUT) continue;
    if (nRecv == 0) {
      VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Connection closed before the header,url[%s]", Id(), Id(), masked.Get());
      VQC_REPORT(m_pStream->GetReporter(), kReportHttpIoCallback, "[id:%d]Connection closed before the header,url[%s]",
                 Id(), masked.Get());
      return VQC_ERR_NO_ANSWER;
    }
    if (nRecv < 0) {
      VQC_LOG(5, kTag, "VqcId[%03d][httpId:%d]Recv head failed,err[0x%x],url[%s]", Id(), Id(), ZRT_GetSystemLastError(),
              masked.Get());
      return VQC_ERR_IO;
    }
    HttpReadResult eResult = __ProcessData(nRecv);
    if (eResult == HttpReadResult::kNeedMore) continue;
    int32_t nRet = HeaderResult(HttpReadResultCode(eResult));
    if (nRet != 0) return nRet;
    // The opening thread lets go of the reader here: once the receive is armed, completions on the
    // stream's queue work on it.
    if (m_reader.NeedsMoreBody()) return AsyncRecv() == 0 ? 0 : VQC_ERR_IO;
    VQC_LOG(2, kTag, "VqcId[%03d][httpId:%d]Finish to recv all the content,len[%llu], url[%s]", Id(), Id(),
            static_cast<unsigned long long>(m_reader.TotalBodyLen()), masked.Get());
    // No receive is armed for a body that is already complete, so no completion would report the
    // end. A redirect stays silent because HTTPSession::Open goes on with TakeRedirect.
    if (!m_reader.IsRedirect()) PostEndMessage(VQC_MSG_CLOSED);
    return 0;
  }
}

bool HTTPRequest::EndedByClose(const HttpOpenDeadline& deadline) {
  if (!deadline.IsCloseRequested()) return false;
  HttpLogUrl masked(m_pStream->GetUrl());
  VQC_LOG(3, kTag, "VqcId[%03d][httpId:%d]Close asked for during the open, the open ends,url[%s]", Id(), Id(),
          masked.Get());
  return true;
}

HttpReadResult HTTPRequest::__ProcessData(int32_t iLen) { return m_reader.ProcessData(iLen); }

void HTTPRequest::PostEndMessage(uint32_t uMsgType) {
  m_pStream->PostMessage(uMsgType, const_cast<char*>(kHttpBodyEndText), kHttpBodyEndTextLen);
}

void HTTPRequest::HTTPRequestAsyncCbf(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pContext) {
  AsyncContext* pIo = static_cast<AsyncContext*>(pContext);
  if (!pIo) {
    VQC_LOG(5, "VQC", "<para err>");
    return;
  }
  // Kind and request are copied out before the guard takes the record. The request may already be
  // torn down, so the pointer is not followed until IsLive has agreed, and the guard stays in
  // scope until OnCompletion returns.
  const uint32_t uKind = pIo->stBase.eVqcIoType;
  HTTPRequest* pRequest = static_cast<HTTPRequest*>(pIo->stBase.pRequest);
  CompletionGuard guard(pIo, pIo->Owner(), &HTTPRequest::FreeContext);
  if (!guard.IsLive()) return;
  if (!pRequest) {
    VQC_LOG(5, "VQC", "pHttpRequest null should never seen");
    return;
  }
  pRequest->OnCompletion(nErrorCode, nNumberOfBytes, uKind);
}

void HTTPRequest::OnCompletion(uint32_t nErrorCode, uint32_t nNumberOfBytes, uint32_t uKind) {
  if (nErrorCode == ZRT_IOERR_ABORTED) {
    // Our own close cancelled the operation.
    VQC_LOG(2, "VQC", "[id:%d]operation aborted, eVqcIoType=%u", Id(), uKind);
    return;
  }
  // Zero bytes without an error is how a receive shows that the peer closed the connection. A
  // failed send ends up here as well and closes the exchange in the same way.
  if (nErrorCode != 0 || nNumberOfBytes == 0) {
    // Both codes are saved first, since logging and reporting may overwrite them.
    const uint32_t uZrtErr = ZRT_GetLastError();
    const uint32_t uSysErr = ZRT_GetSystemLastError();
    VQC_LOG(5, "VQC", "[id:%d]callback error eVqcIoType=%u,nErrorCode=%u,nNumberOfBytes=%u", Id(), uKind, nErrorCode,
            nNumberOfBytes);
    VQC_REPORT(m_pStream->GetReporter(), kReportHttpIoCallback,
               "[id:%d]callback error pAsyncInfo->eVqcIoType=%u,nErrorCode=%u,nNumberOfBytes=%u,nZrtLastErr:%u,"
               "nSysLastErr:%u",
               Id(), uKind, nErrorCode, nNumberOfBytes, uZrtErr, uSysErr);
    PostEndMessage(VQC_MSG_CLOSED);
    return;
  }
  if (uKind != kIoRecv) return;
  int32_t nRet = HttpReadResultCode(__ProcessData(static_cast<int32_t>(nNumberOfBytes)));
  if (nRet < 0) VQC_LOG(5, "VQC", "[id:%d]pHttpRequest->__ProcessData Err 0x%x", Id(), static_cast<uint32_t>(nRet));
  if (!m_reader.NeedsMoreBody()) {
    PostEndMessage(VQC_MSG_CLOSED);
    return;
  }
  if (GetSockFd() == ZRT_INVALID_SOCKET) return;
  // Without an armed receive no further completion would come, so a failure has to post the end
  // itself.
  if (AsyncRecv() != 0) PostEndMessage(VQC_MSG_CLOSED);
}

void HTTPRequest::OnResponseHeader(HTTP_HEAD_T* pHead) {
  m_pStream->DeliverData(VQC_DATA_HTTP_HEAD, reinterpret_cast<uint8_t*>(pHead), sizeof(*pHead));
}

void HTTPRequest::OnResponseBody(uint8_t* pData, uint32_t uLen) {
  const uint64_t ullNow = ZRT_GetTimeTick64();
  // Limits this log, not the delivery, to one line per time-out period. With a time-out of 10000
  // ms and a line logged at tick 50000, pieces up to tick 60000 stay silent and one at 60001 logs
  // again.
  if (ullNow - m_ullLastDataLogTick > m_pStream->GetTimeout()) {
    m_ullLastDataLogTick = ullNow;
    VQC_LOG(2, kTag, "VqcId[%03d][ClientId:%d][%s]data callback,call:%p, dataLen:%u", Id(), Id(),
            m_reader.IsChunked() ? "chunked" : "single", reinterpret_cast<void*>(m_pStream->GetDataCallback()), uLen);
  }
  m_pStream->DeliverData(VQC_DATA_BODY, pData, uLen);
}

void HTTPRequest::OnBodyComplete() { PostEndMessage(VQC_MSG_COMPLETE); }

void HTTPRequest::OnBodyActivity() { m_pStream->RefreshLastPacketTime(); }
