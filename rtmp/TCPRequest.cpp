/*
 * Runs the asynchronous receives and sends of one RTMP connection. Each posted operation carries
 * an IoRecord with its kind, its registry identity and the connection serial at the time of
 * posting. Completions enter through TCPRequestAsyncCbf, which checks that the request is still
 * live before OnCompletion uses it. StartRecv begins the receive chain, and ProcessData arms the
 * next receive only when the receiver asks for more, so a single receive at a time writes to
 * m_aRecv.
 */
#include "rtmp/TCPRequest.h"

#include <string.h>

#include <new>

#include "core/VQStream.h"
#include "foundation/log/Log.h"
#include "net/AsyncContext.h"
#include "net/Manage.h"
#include "rtmp/RtmpReceiveResult.h"
#include "rtmp/RtmpReceiver.h"
#include "vqc.h"

namespace {

const char kTag[] = "RTMP";
const uint32_t kIoSend = 0;
const uint32_t kIoRecv = 1;
const char kReceiveFailedText[] = "Complete receive RTMP failed";

}  // namespace

// Belongs to the posting method until the post succeeds, then to the completion.
struct TCPRequest::IoRecord : AsyncContext {
  uint32_t uConnSerial = 0;
  uint8_t* pBytes = nullptr;  // a send's own copy
  uint32_t uLen = 0;
  ~IoRecord() { delete[] pBytes; }
};

TCPRequest::TCPRequest(VQStream* pStream, RtmpReceiver* pReceiver)
    : INetRequest(pStream, pStream->GetCompletionQueue()), m_pReceiver(pReceiver) {}

TCPRequest* TCPRequest::CreateNew(VQStream* pStream, RtmpReceiver* pReceiver) {
  if (!pStream || !pReceiver) return nullptr;
  TCPRequest* pRequest = new (std::nothrow) TCPRequest(pStream, pReceiver);
  if (!pRequest) VQC_LOG(5, "VQC", "new TCPRequest failed");
  return pRequest;
}

void TCPRequest::Destroy(TCPRequest* pRequest) { delete pRequest; }

void TCPRequest::SetRegistry(int32_t nManageId, uint32_t uGeneration) {
  SetManageId(nManageId);
  m_uGeneration = uGeneration;
}

int32_t TCPRequest::Reconnect(const char* pszHost, uint16_t uPort, uint32_t uTimeoutMs) {
  // Raised before the socket changes, so completions of the old connection no longer match in
  // OnCompletion.
  m_uConnSerial.fetch_add(1);
  return Connect(pszHost, uPort, uTimeoutMs);
}

void TCPRequest::CloseSocket() {
  m_uConnSerial.fetch_add(1);
  DisConnect();
}

TCPRequest::IoRecord* TCPRequest::NewRecord(uint32_t uKind) {
  IoRecord* pRecord = new (std::nothrow) IoRecord();
  if (!pRecord) return nullptr;
  pRecord->Bind(uKind, this, GetStream(), GetManageId(), m_uGeneration);
  pRecord->uConnSerial = m_uConnSerial.load();
  return pRecord;
}

// Deletes through the real type, so a send's copied bytes go with the record.
void TCPRequest::FreeRecord(void* pRecord) { delete static_cast<IoRecord*>(pRecord); }

int32_t TCPRequest::StartRecv() {
  IoRecord* pRecord = NewRecord(kIoRecv);
  if (!pRecord) {
    VQC_LOG(5, kTag, "Get asynchronous io receive info failed");
    return VQC_ERR_CREATE;
  }
  const int32_t nRet = AsyncRecv(m_aRecv, kRecvSize, &TCPRequest::TCPRequestAsyncCbf, pRecord);
  if (nRet != 0) {
    // A failed post is taken to bring no completion, so the record is freed here.
    delete pRecord;
    VQC_LOG(5, kTag, "AsyncRecv err =%x", static_cast<uint32_t>(nRet));
    return VQC_ERR_IO;
  }
  return 0;
}

int32_t TCPRequest::AsyncSendCopy(const uint8_t* pData, uint32_t uLen) {
  if (!pData || uLen == 0) return VQC_ERR_PARAM;
  // The 64-bit sum cannot wrap. With 8388000 bytes in flight, a send of 1000 passes the cap of
  // 8388608 and is refused.
  if (m_uBytesInFlight.load() + static_cast<uint64_t>(uLen) > kMaxBytesInFlight) {
    VQC_LOG(5, kTag, "VqcId[%03d]send refused: %u bytes in flight", GetStream()->GetId(), m_uBytesInFlight.load());
    return VQC_ERR_IO;
  }
  IoRecord* pRecord = NewRecord(kIoSend);
  uint8_t* pCopy = pRecord ? new (std::nothrow) uint8_t[uLen] : nullptr;
  // Covers both failed allocations; pRecord may be null here, which delete accepts.
  if (!pCopy) {
    delete pRecord;
    VQC_LOG(5, kTag, "Get asynchronous send io data failed %u", GetOsLastError());
    return VQC_ERR_CREATE;
  }
  memcpy(pCopy, pData, uLen);
  pRecord->pBytes = pCopy;
  pRecord->uLen = uLen;
  // Counted before the post, because the completion may run on another thread before AsyncSend
  // returns and would take the unsigned counter below zero.
  m_uBytesInFlight.fetch_add(uLen);
  const int32_t nRet = AsyncSend(pCopy, uLen, &TCPRequest::TCPRequestAsyncCbf, pRecord);
  if (nRet != 0) {
    m_uBytesInFlight.fetch_sub(uLen);
    delete pRecord;
  }
  return nRet;
}

void TCPRequest::TCPRequestAsyncCbf(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pContext) {
  IoRecord* pRecord = static_cast<IoRecord*>(pContext);
  if (!pRecord) {
    VQC_LOG(5, kTag, "User data is NULL");
    return;
  }
  CompletionGuard guard(pRecord, pRecord->Owner(), &TCPRequest::FreeRecord);
  if (!guard.IsLive()) {
    VQC_LOG(2, kTag, "pTcpManage is not used, eVqcIoType=%u", pRecord->stBase.eVqcIoType);
    return;
  }
  static_cast<TCPRequest*>(pRecord->stBase.pRequest)->OnCompletion(nErrorCode, nNumberOfBytes, pRecord);
}

void TCPRequest::OnCompletion(uint32_t nErrorCode, uint32_t nNumberOfBytes, IoRecord* pRecord) {
  const uint32_t uKind = pRecord->stBase.eVqcIoType;
  // Comes before the serial check, so sends of a closed connection give back their share of the
  // cap too.
  if (uKind == kIoSend) m_uBytesInFlight.fetch_sub(pRecord->uLen);
  // Bytes or errors of a replaced connection must not reach the receiver or end the session.
  if (pRecord->uConnSerial != m_uConnSerial.load()) return;
  if (nErrorCode != 0) {
    VQC_LOG(4, kTag, "callback error pAsyncInfo->eVqcIoType=%u,nErrorCode=%u,nNumberOfBytes=%u", uKind, nErrorCode,
            nNumberOfBytes);
  }
  // A send completion never closes: the receive side sees a broken connection.
  if (uKind != kIoRecv) return;
  const int32_t nRet = nErrorCode != 0 ? VQC_ERR_IO : ProcessData(static_cast<int32_t>(nNumberOfBytes));
  // 0 means either that the next receive is armed or that the receiver wants no more; neither
  // closes the session.
  if (nRet == 0 || nRet == kRtmpNeedMoreCode) return;
  VQC_LOG(4, kTag, "VqcId[%03d]callback close!!!!!! iRet=%x", GetStream()->GetId(), static_cast<uint32_t>(nRet));
  // Keeps the closed message to one per session, even if several failures arrive.
  if (!m_pReceiver->EndOnce()) return;
  GetStream()->PostMessage(VQC_MSG_CLOSED, const_cast<char*>(kReceiveFailedText), sizeof(kReceiveFailedText) - 1);
}

int32_t TCPRequest::ProcessData(int32_t nLen) {
  if (nLen < 0) {
    VQC_LOG(5, kTag, "iDataLen=%x", static_cast<uint32_t>(nLen));
    return VQC_ERR_PARAM;
  }
  if (nLen > static_cast<int32_t>(kRecvSize)) {
    VQC_LOG(5, kTag, "Data length exceed the max length,len[%d]", nLen);
    return VQC_ERR_CREATE;
  }
  // A length of 0 is passed on as well: it tells the receiver that the peer closed.
  const int32_t nRet = m_pReceiver->ProcessRevMsg(m_aRecv, nLen);
  if (nRet != kRtmpNeedMoreCode) return nRet;
  // The next receive overwrites m_aRecv, so the receiver must have used or copied the bytes before
  // it returns.
  return StartRecv();
}
