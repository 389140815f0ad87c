#include "rtsp/CRtspRequest.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/ReportCodes.h"
#include "foundation/util/StringUtil.h"
#include "net/Manage.h"
#include "rtsp/RtspAnswer.h"
#include "rtsp/RtspAsyncInfo.h"
#include "rtsp/RtspRequestText.h"
#include "rtsp/RtspResponseParser.h"
#include "vqc.h"

namespace {

const char* const kTag = "RTSPC";
const char kCrLf[] = "\r\n";
const uint32_t kLoggedPartLen = 200;
const char kMediaMethod[] = "RTP";
// Lower bound for CalcHeartBeatInterval, and the fixed period for pushing over UDP.
const int32_t kMinHeartBeatSeconds = 2;

// Requests whose answer is read by a receive posted after their send.
const char* const kAnsweredMethods[] = {"OPTIONS", "DESCRIBE", "ANNOUNCE", "SETUP", "PLAY", "RECORD", "GET_PARAMETER"};
// Requests whose receive completions carry their answer.
const char* const kResponseMethods[] = {"OPTIONS", "DESCRIBE", "ANNOUNCE", "SETUP",        "PLAY",
                                        "RECORD",  "TEARDOWN", "PAUSE",    "GET_PARAMETER"};

// The array size is deduced from the argument, so a method can be added to either list without
// keeping a count. The comparison is exact, including case.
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
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead stores
  // ahead of the delete. It stops at the terminator, so the text must be null-terminated.
  volatile char* p = psz;
  while (*p) *p++ = '\0';
  delete[] psz;
}

const uint32_t kStatusTextSize = 64;

// Only the prefix length is compared, so "digest realm=..." matches "Digest" whatever follows it.
bool StartsWithNoCase(const char* psz, const char* pszPrefix) {
  return ZRT_Strncasecmp(psz, pszPrefix, static_cast<uint32_t>(strlen(pszPrefix))) == 0;
}

// The message text as it may appear in a log line or a report.
std::string MaskedText(const char* pText, uint32_t uLen) {
  // The length bounds the copy because a header inside the receive buffer has no terminator of its
  // own. Without memory the result is an empty text, so a log line cannot abort the parsing of a
  // message.
  std::string strMasked;
  try {
    MaskRtspTextForLog(std::string(pText, strnlen(pText, uLen)).c_str(), &strMasked);
  } catch (const std::bad_alloc&) {
    strMasked.clear();
  }
  return strMasked;
}

}  // namespace

// Two-step creation: the constructor cannot report a failed allocation, so Init does it and a
// half-built request is destroyed here. The caller owns the result and gets null on failure.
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

// UnInit has to come first, since it takes the registry mutex that a running completion holds
// while it reads the buffers. Null is accepted.
void CRtspRequest::Destroy(CRtspRequest* pRequest) {
  if (!pRequest) return;
  pRequest->UnInit();
  VQC_LOG(2, kTag, "SAFE_DEL(pcRequest)");
  delete pRequest;
}

CRtspRequest::CRtspRequest(VQStream* pStream, IRtspRequestOwner* pClient)
    : INetRequest(pStream, pStream ? pStream->GetCompletionQueue() : nullptr),
      m_pStream(pStream),
      m_pClient(pClient),
      m_mediaAnswer(pStream) {}

// The media batch is released here and not in FreeBuffers, so UnInit leaves waiting frames alone.
CRtspRequest::~CRtspRequest() {
  FreeBuffers();
  delete[] m_pMediaBatch;
}

int32_t CRtspRequest::StreamId() const { return m_pStream ? m_pStream->GetId() : -1; }

// On failure the buffers that were already allocated are released again, so the request never
// keeps just a part of them.
int32_t CRtspRequest::Init() {
  int32_t iRet = AllocateBuffers();
  if (iRet != 0) {
    VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportRtspRequestBuffers, "[id:%d]new faild!",
               StreamId());
    FreeBuffers();
  }
  return iRet;
}

// A buffer that already exists is kept, so a repeated call allocates what is absent and resets the
// receive state. The error return leaves the cleanup to Init.
int32_t CRtspRequest::AllocateBuffers() {
  {
    ZRT_Guard guard(m_requestMutex);
    if (!m_pszUrl) m_pszUrl = DuplicateString(m_pStream ? m_pStream->GetUrl() : "");
    if (!m_pszUrl) {
      VQC_LOG(5, kTag, "VqcId[%03d]Copy of the url of request failed", StreamId());
      return VQC_ERR_CREATE;
    }
  }
  if (!m_pszMsgBuf) {
    // The extra byte leaves room for a terminator when a message fills all kMsgBufferSize bytes,
    // because DeliverResponse writes a null right behind the message.
    m_pszMsgBuf = new (std::nothrow) char[kMsgBufferSize + 1]();
    if (!m_pszMsgBuf) {
      VQC_LOG(5, kTag, "VqcId[%03d]New rtsp message buffer of request failed", StreamId());
      return VQC_ERR_CREATE;
    }
  }
  // Only a stream that is not in push mode gets this buffer; it takes the media bytes that arrive
  // together with the PLAY answer.
  if (m_pStream && !m_pStream->IsPushMode() && !m_pszPacketBuf) {
    m_pszPacketBuf = new (std::nothrow) uint8_t[kPacketBufferSize]();
    if (!m_pszPacketBuf) {
      VQC_LOG(5, kTag, "VqcId[%03d]new m_pszPacketBuf Failed", StreamId());
      return VQC_ERR_CREATE;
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
  // The lock is needed for the URL alone, which GetUrl and request building read under the same
  // mutex. After this, GetUrl returns an empty string.
  ZRT_Guard guard(m_requestMutex);
  delete[] m_pszUrl;
  m_pszUrl = nullptr;
}

// The mutex belongs to the owner's slot in Manage, not to this object, so it outlives the request.
// A negative id or an absent Manage gives null.
ZRT_Mutex* CRtspRequest::RegistryMutex() const {
  int32_t nManageId = m_pClient ? m_pClient->GetManageId() : Manage::kNoId;
  Manage* pManage = nManageId >= 0 ? Manage::Object() : nullptr;
  return pManage ? pManage->getMutex(nManageId) : nullptr;
}

void CRtspRequest::UnInit() {
  // A completion that is still running reads the buffers under this mutex.
  ZRT_Guard guard(RegistryMutex());
  // The lengths and the framer are reset together with the buffers, so that no count describes
  // bytes that have been freed.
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
  // pExtra has two meanings. For OPTIONS it points to an Authentic object that replaces the stored
  // credentials; for other methods it is null-terminated text that ends the request. Passing the
  // wrong kind would be read as the other.
  bool bOptions = strcmp(pszMethodText, "OPTIONS") == 0;
  const char* pszEnding = !bOptions && pExtra ? static_cast<const char*>(pExtra) : kCrLf;
  std::string strText;
  uint32_t uCSeq = 0;
  int32_t iRet = VQC_ERR_CREATE;
  try {
    // The mutex is held from taking the CSeq until the send is posted, so the queue order equals
    // the order on the wire, on which ApplyCSeq relies. CreateAuthString locks the same mutex
    // again further down, so it must be recursive.
    ZRT_Guard guard(m_requestMutex);
    if (bOptions && pExtra) m_cAuthentic = *static_cast<const Authentic*>(pExtra);
    // A new request cancels the resend that an earlier 401 asked for; whoever needs the flag has
    // to read it before sending.
    m_bResend = 0;
    uint32_t uQueueSize = 0;
    // The entry goes in before the send is posted, since the text needs its number and the answer
    // is matched against it. Zero means that nothing was queued.
    uCSeq = m_cseqQueue.Push(pszMethodText, pszTagText, pfnResponse, pResponseCtx, &uQueueSize);
    if (uCSeq == 0) return VQC_ERR_CREATE;
    VQC_LOG(1, kTag, "VqcId[%03d]id[%d]seq %u inqueue!", StreamId(), GetManageId(), uCSeq);
    // The send runs after this function returns, so it needs a heap copy rather than strText.
    // PostOperation takes that copy over even when it fails, which is why it is not deleted here.
    char* pszOwned = BuildRequestLocked(pszMethodText, uCSeq, pszEnding, &strText) ? DuplicateString(strText.c_str())
                                                                                    : nullptr;
    if (pszOwned) {
      iRet = PostOperation(RtspAsyncInfo::kIoSend, pszMethodText, pszTagText, reinterpret_cast<uint8_t*>(pszOwned),
                           static_cast<uint32_t>(strText.size()), pszOwned);
    }
    // A request that never left must not stay queued: its CSeq would be the expected one, and the
    // answer to the next request would be refused as a mismatch.
    if (iRet != 0) m_cseqQueue.RemoveNewest(uCSeq);
  } catch (const std::bad_alloc&) {
    if (uCSeq != 0) m_cseqQueue.RemoveNewest(uCSeq);
    iRet = VQC_ERR_CREATE;
  }
  LogRequestText(strText);
  std::fill(strText.begin(), strText.end(), '\0');  // it may carry credentials
  // Callers get one error code for any failed post; the precise value appears only in the log.
  if (iRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]id:[%d]SyncSend failed, nRet:[%d]", StreamId(), GetManageId(), iRet);
    return VQC_ERR_CREATE;
  }
  return 0;
}

// Under the request mutex: request line, CSeq, Authorization, User-Agent,
// Session and the ending. The control URL is used once; TEARDOWN ends the session.
bool CRtspRequest::BuildRequestLocked(const char* pszMethod, uint32_t uCSeq, const char* pszEnding,
                                      std::string* pOut) {
  std::string strUri;
  // If the URI cannot be joined, the function returns before the control URL is cleared, so that
  // URL stays for the next attempt.
  if (!JoinRtspRequestUri(m_pszUrl, m_strSetupUrl.c_str(), m_bRelativeUrl == 1, &strUri)) return false;
  m_strSetupUrl.clear();
  char* pszAuth = CreateAuthString(pszMethod, m_pszUrl);
  RtspRequestFields stFields;
  stFields.pszMethod = pszMethod;
  // The fields only borrow their texts, so strUri, pszAuth and m_strSession have to stay unchanged
  // until BuildRtspRequestText returns. The authorization line is wiped and the session cleared
  // after that call for this reason.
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
  // If masking fails nothing is logged, because the plain text could show credentials.
  if (!MaskRtspTextForLog(strText.c_str(), &strMasked)) return;
  VQC_LOG(1, kTag, "VqcId[%03d]id[%d]send msg :\n[ %s ]", StreamId(), GetManageId(), strMasked.c_str());
  // A long text gets a second line that starts at offset 200: with 450 masked bytes, the first
  // line is given all of them and the second the last 250.
  if (strMasked.size() > kLoggedPartLen) {
    VQC_LOG(1, kTag, "VqcId[%03d]id[%d]send msg :\n+200[ %s ]", StreamId(), GetManageId(),
            strMasked.c_str() + kLoggedPartLen);
  }
}

// Takes effect with the next request that is built, which uses it up. A null control or a failed
// copy leaves an empty control URL.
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
  if (bSent) {
    // Frames still waiting in the batch go out ahead of the TEARDOWN.
    std::lock_guard<std::mutex> lock(m_mediaMutex);
    if (PostMediaBatchLocked() != 0) VQC_LOG(5, kTag, "VqcId[%03d]interleaved media batch not posted", StreamId());
  }
  // Raised after the batch is posted, because OnMediaSent posts no batch once the flag is up. From
  // here on AsyncCbfInner ignores results and errors, so the closing connection is not reported as
  // a loss.
  m_bTeardownSent.store(bSent);
  return 0;
}

// The beat comes two seconds before the session would expire: a timeout of 60 gives 58, while a
// timeout of 3 would give 1 and is raised to 2. A timeout of zero or less counts as not set and
// the default is used.
int32_t CRtspRequest::CalcHeartBeatInterval() {
  if (m_pStream && m_pStream->IsPushMode() && m_pStream->GetTransmitMode() == VQC_TRANSMIT_UDP) {
    return kMinHeartBeatSeconds;
  }
  int32_t iTimeout = m_nSessionTimeout.load();
  if (iTimeout <= 0) iTimeout = kDefaultSessionTimeout;
  int32_t iPeriod = iTimeout - 2;
  return iPeriod < kMinHeartBeatSeconds ? kMinHeartBeatSeconds : iPeriod;
}

// Returns a copy made under the lock, since ApplySession or a TEARDOWN can change the string from
// another thread.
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

// True between a 401 that can be answered with credentials and the next SendRequest.
bool CRtspRequest::IsResendPending() {
  ZRT_Guard guard(m_requestMutex);
  return m_bResend != 0;
}

// ---- posting -------------------------------------------------------------------

int32_t CRtspRequest::PostOperation(uint32_t eIoType, const char* pszMethod, const char* pszTag, uint8_t* pBuf,
                                    uint32_t uLen, char* pOwnedData, bool bClearOwned) {
  // The owner's id and generation are stored with the operation when it is posted, so the
  // completion can be checked against the owner it was posted for.
  int32_t nManageId = m_pClient ? m_pClient->GetManageId() : -1;
  uint32_t uGeneration = m_pClient ? m_pClient->GetManageGeneration() : 0;
  RtspAsyncInfo* pInfo = RtspAsyncInfo::Create(eIoType, this, m_pStream, nManageId, uGeneration, pszMethod, pszTag);
  if (!pInfo) {
    // This function owns pOwnedData from the moment it is called. Without an info object nothing
    // else can release it, so it is deleted by hand here.
    delete[] pOwnedData;
    if (eIoType == RtspAsyncInfo::kIoSend) {
      VQC_LOG(5, kTag, "id[%d]new VQC_ASYNC_INFO failed %u", StreamId(), GetOsLastError());
      VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportRtspAsyncSend,
                 "[id:%d]new VQC_ASYNC_INFO failed %u", StreamId(), GetOsLastError());
    } else {
      VQC_LOG(5, kTag, "id[%d]new VQC_ASYNC_INFO failed errNo:%u", StreamId(), GetOsLastError());
    }
    return VQC_ERR_CREATE;
  }
  pInfo->pOwnedData = pOwnedData;
  // OnMediaSent gives back exactly this length, so for media it must equal the number of bytes
  // that were counted when the frames came in.
  pInfo->uOwnedLen = pOwnedData ? uLen : 0;
  pInfo->bClearOwned = bClearOwned;
  if (GetManageId() != nManageId) SetManageId(nManageId);
  int32_t iRet = eIoType == RtspAsyncInfo::kIoSend ? AsyncSendExt(pBuf, uLen, &CRtspRequest::AsyncCbf, pInfo)
                                                   : AsyncRecvExt(pBuf, uLen, &CRtspRequest::AsyncCbf, pInfo);
  // The info is released here because a refused post gets no completion. A post that fails must
  // therefore never call AsyncCbf, or the info would be freed twice.
  if (iRet != 0) {
    if (eIoType == RtspAsyncInfo::kIoSend) VQC_LOG(5, kTag, "id[%d]INetRequest::AsyncSend failed %d", StreamId(), iRet);
    RtspAsyncInfo::Free(pInfo);
  }
  return iRet;
}

int32_t CRtspRequest::AsyncSend(const char* pszMethod, const char* pszTag, const uint8_t* pData, uint32_t uLen) {
  VQC_LOG(2, kTag, "id[%d]AsyncSend %s %s %p %u", StreamId(), pszMethod ? pszMethod : "", pszTag ? pszTag : "",
          static_cast<const void*>(pData), uLen);
  // Passes no owned data, so the caller keeps pData and must leave it valid until the send
  // completes. No CSeq is queued either; the bytes go out as they are.
  return PostOperation(RtspAsyncInfo::kIoSend, pszMethod, pszTag, const_cast<uint8_t*>(pData), uLen, nullptr);
}

// Takes over pFrame, which must come from new[], on success and on failure alike; the caller must
// not touch it afterwards. Frames go out in the order in which they take the media mutex.
int32_t CRtspRequest::SendMediaFrame(char* pFrame, uint32_t uLen) {
  // The bytes are reserved first and given back if the limit is passed, so several threads cannot
  // slip over it together. fetch_add returns the old value, hence the second addition.
  if (m_uMediaBytesInFlight.fetch_add(uLen) + uLen > kMaxMediaBytesInFlight) {
    m_uMediaBytesInFlight.fetch_sub(uLen);
    delete[] pFrame;
    VQC_LOG(4, kTag, "VqcId[%03d]interleaved sends back up, frame of %u bytes refused", StreamId(), uLen);
    return VQC_ERR_NO_ANSWER;
  }
  std::lock_guard<std::mutex> lock(m_mediaMutex);
  // With nothing under way and nothing waiting, the frame is posted directly and the copy is
  // saved. Otherwise it joins the batch, which goes out when it is full or when the last running
  // send completes.
  if (m_uMediaPostsInFlight == 0 && m_uMediaBatchLen == 0) return PostMediaLocked(pFrame, uLen);
  // A frame that does not fit pushes the waiting batch out first, which keeps the order. If that
  // fails, the batch's bytes have already been given back by PostMediaLocked, so only this frame's
  // are subtracted here.
  if (m_uMediaBatchLen + uLen > kMediaBatchSize && PostMediaBatchLocked() != 0) {
    m_uMediaBytesInFlight.fetch_sub(uLen);
    delete[] pFrame;
    return VQC_ERR_CREATE;
  }
  // A frame larger than a whole batch travels alone. The check above has just emptied the batch in
  // this case, so the frame cannot overtake earlier ones.
  if (uLen > kMediaBatchSize) return PostMediaLocked(pFrame, uLen);
  // Allocated on demand, since each posted batch gives its buffer away to the send.
  if (!m_pMediaBatch) m_pMediaBatch = new (std::nothrow) char[kMediaBatchSize];
  if (!m_pMediaBatch) {
    m_uMediaBytesInFlight.fetch_sub(uLen);
    delete[] pFrame;
    return VQC_ERR_CREATE;
  }
  memcpy(m_pMediaBatch + m_uMediaBatchLen, pFrame, uLen);
  m_uMediaBatchLen += uLen;
  // The copy replaces the frame, but its bytes stay counted. Frames of 300 and 500 bytes add 800
  // in two steps, and the completion of their batch subtracts 800 at once.
  delete[] pFrame;
  return 0;
}

// Call with the media mutex held and with uLen already added to m_uMediaBytesInFlight.
int32_t CRtspRequest::PostMediaLocked(char* pData, uint32_t uLen) {
  ++m_uMediaPostsInFlight;
  if (PostOperation(RtspAsyncInfo::kIoSend, kMediaMethod, "", reinterpret_cast<uint8_t*>(pData), uLen, pData,
                    false) == 0) {
    return 0;
  }
  // Undoes both counters, as no completion will do it. The data itself has been released by
  // PostOperation.
  --m_uMediaPostsInFlight;
  m_uMediaBytesInFlight.fetch_sub(uLen);
  return VQC_ERR_CREATE;
}

// The batch becomes the send's own bytes; the next frame starts a new one.
int32_t CRtspRequest::PostMediaBatchLocked() {
  char* pBatch = m_pMediaBatch;
  uint32_t uLen = m_uMediaBatchLen;
  // The buffer is detached before posting because the send owns it from then on, even if the post
  // fails; keeping the pointer would let the next frame write into freed memory.
  m_pMediaBatch = nullptr;
  m_uMediaBatchLen = 0;
  if (uLen == 0) {
    delete[] pBatch;
    return 0;
  }
  return PostMediaLocked(pBatch, uLen);
}

// Runs for failed sends too, since the byte count would otherwise never drop and SendMediaFrame
// would end up refusing frames.
void CRtspRequest::OnMediaSent(uint32_t uLen) {
  m_uMediaBytesInFlight.fetch_sub(uLen);
  std::lock_guard<std::mutex> lock(m_mediaMutex);
  if (m_uMediaPostsInFlight > 0) --m_uMediaPostsInFlight;
  // The batch waits until no media send is left, so it grows while the connection is busy and many
  // small frames share one send.
  if (m_uMediaPostsInFlight != 0 || m_uMediaBatchLen == 0 || m_bTeardownSent.load()) return;
  if (PostMediaBatchLocked() != 0) VQC_LOG(5, kTag, "VqcId[%03d]interleaved media batch not posted", StreamId());
}

int32_t CRtspRequest::AsyncRecv(const char* pszMethod, const char* pszTag, uint8_t* pBuf, uint32_t uLen) {
  // A receive into zero bytes could only end with a count of zero, which HandleResponseBytes would
  // take for a connection closed by the server.
  if (uLen == 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]no room left to receive into", StreamId(), GetManageId());
    return VQC_ERR_CREATE;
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
  // The guard is given the info together with its release function, so the early return and an
  // exception below leave the release to it.
  CompletionGuard guard(pInfo, pInfo->Owner(), &RtspAsyncInfo::Free);
  // The request pointer inside the info may only be used after this check, because the request can
  // have been destroyed since the operation was posted.
  if (!guard.IsLive()) return;
  // Nothing may be thrown into the network layer that calls this function, so every exception ends
  // here.
  try {
    static_cast<CRtspRequest*>(pInfo->stBase.pRequest)->AsyncCbfInner(nErrorCode, nNumberOfBytes, pInfo);
  } catch (...) {
    VQC_LOG(5, kTag, "id[%u]completion failed: no memory", pInfo->stBase.uStreamId);
  }
}

// The order of the checks matters: media accounting first, then the teardown flag, then errors,
// and only then the work for the method.
void CRtspRequest::AsyncCbfInner(uint32_t nErrorCode, uint32_t nNumberOfBytes, RtspAsyncInfo* pInfo) {
  uint32_t eIoType = pInfo->stBase.eVqcIoType;
  const bool bMedia = eIoType == RtspAsyncInfo::kIoSend && strcmp(pInfo->szMethod, kMediaMethod) == 0;
  // Done ahead of the teardown and error checks, so that the counters are corrected for each media
  // send that completes.
  if (bMedia) OnMediaSent(pInfo->uOwnedLen);
  if (m_bTeardownSent.load()) return;
  if (bMedia && nErrorCode == 0) return;
  if (nErrorCode != 0) {
    VQC_LOG(5, kTag,
            "VqcId[%03d]id[%d]callback error pAsyncInfo->eVqcIoType=%u,nErrorCode=%u,nNumberOfBytes=%u",
            StreamId(), GetManageId(), eIoType, nErrorCode, nNumberOfBytes);
    // The open result is signalled before the host hears of the close, so a waiting open ends with
    // the cause of the loss.
    EndOpenOnLostConnection(pInfo->szMethod, nErrorCode);
    ClosePath(eIoType, static_cast<int32_t>(nErrorCode));
    return;
  }
  if (eIoType == RtspAsyncInfo::kIoSend) {
    bool bClose = false;
    AsyncSendCbf(pInfo->szMethod, pInfo->szTag, &bClose);
    if (bClose) ClosePath(eIoType, VQC_ERR_CREATE);
  } else if (eIoType == RtspAsyncInfo::kIoRecv) {
    if (IsOneOf(pInfo->szMethod, kResponseMethods)) HandleResponseBytes(pInfo, nNumberOfBytes);
  } else {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]unsupported type %u", StreamId(), GetManageId(), eIoType);
  }
}

// Posts the receive for the answer once its request has gone out. TEARDOWN and PAUSE are not in
// kAnsweredMethods, so no receive follows them from here.
void CRtspRequest::AsyncSendCbf(const char* pszMethod, const char* pszTag, bool* pbClose) {
  VQC_LOG(2, kTag, "VqcId[%03d]processAfterSend:%s, id:[%d]", StreamId(), pszMethod ? pszMethod : "",
          GetManageId());
  if (!pszMethod || !pszTag) {
    VQC_LOG(5, kTag, "pCmd or pHeartBear is NULL");
    return;
  }
  if (!IsOneOf(pszMethod, kAnsweredMethods)) return;
  // Checked before the remaining room is calculated, as the unsigned subtraction below would wrap
  // if the length were larger than the buffer.
  if (!m_pszMsgBuf || m_nRtspMsgLen >= kMsgBufferSize) {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]rtsp message buffer full, len:%u", StreamId(), GetManageId(), m_nRtspMsgLen);
    if (m_pClient) m_pClient->SignalOpenResult(static_cast<uint32_t>(VQC_ERR_CREATE));
    *pbClose = true;
    return;
  }
  // No receive is posted here for a request tagged "HeartBeat", nor once the teardown flag is up.
  if (m_bTeardownSent.load() || strcmp(pszTag, "HeartBeat") == 0) return;
  if (AsyncRecv(pszMethod, pszTag, reinterpret_cast<uint8_t*>(m_pszMsgBuf) + m_nRtspMsgLen,
                kMsgBufferSize - m_nRtspMsgLen) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]AsyncRecv system error", StreamId());
  }
}

void CRtspRequest::HandleResponseBytes(const RtspAsyncInfo* pInfo, uint32_t nNumberOfBytes) {
  if (!m_pszMsgBuf) return;
  // A receive that succeeds with zero bytes means that the peer has closed the connection. An
  // answer held in part is not parsed; ClosePath passes its bytes to the host.
  if (nNumberOfBytes == 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]connection closed by the server, %u bytes of the answer held", StreamId(),
            GetManageId(), m_nRtspMsgLen);
    EndOpenOnLostConnection(pInfo->szMethod, 0);
    ClosePath(pInfo->stBase.eVqcIoType, VQC_ERR_NO_ANSWER);
    return;
  }
  // The new bytes were received behind those already held, so the handler gets the whole buffer
  // each time and not just the last piece.
  m_nRtspMsgLen += nNumberOfBytes;
  RtspAnswerResult eResult = ProcessResponseHandler(m_pszMsgBuf, m_nRtspMsgLen);
  // These three results complete the exchange, and the owner decides in DoSignal whether to go on,
  // follow the redirect, repeat the request or give up.
  if (eResult == RtspAnswerResult::kDone || eResult == RtspAnswerResult::kRedirect ||
      eResult == RtspAnswerResult::kAuthRefused) {
    // Cleared before DoSignal, which may send the next request; the receive for that answer has to
    // find an empty buffer.
    ClearMessage();
    // Read before DoSignal for the same reason: SendRequest resets the flag.
    bool bResend = IsResendPending();
    int32_t iSignal = 0;
    if (m_pClient) {
      Authentic* pAuth = &m_cAuthentic;
      iSignal = m_pClient->DoSignal(pInfo->szMethod, eResult, pAuth, bResend);
    }
    // A nonzero value can only come from DoSignal, so m_pClient is known to be set here.
    if (iSignal != 0) {
      m_pClient->SignalOpenResult(static_cast<uint32_t>(iSignal));
      VQC_LOG(5, kTag, "VqcId[%03d]id[%d]Async DoSignal error,pCmd:%s", StreamId(), GetManageId(), pInfo->szMethod);
      ClosePath(pInfo->stBase.eVqcIoType, iSignal);
    }
    return;
  }
  if (eResult == RtspAnswerResult::kNeedMore) {
    DropSkippedLeadingBytes();
    // The method and tag are passed on unchanged, so the next piece comes back through this
    // function for the same request.
    if (AsyncRecv(pInfo->szMethod, pInfo->szTag, reinterpret_cast<uint8_t*>(m_pszMsgBuf) + m_nRtspMsgLen,
                  kMsgBufferSize - m_nRtspMsgLen) != 0) {
      VQC_LOG(5, kTag, "VqcId[%03d]id[%d]System error", StreamId(), GetManageId());
      ClosePath(pInfo->stBase.eVqcIoType, VQC_ERR_CREATE);
    }
    return;
  }
  // The results left are malformed, out of memory and buffer too short; each of them ends the open
  // and the connection.
  int32_t iRet = RtspAnswerResultCode(eResult);
  if (m_pClient) m_pClient->SignalOpenResult(static_cast<uint32_t>(iRet));
  VQC_LOG(5, kTag, "VqcId[%03d]id[%d]ProcessResponseHandler error,nRet=%d", StreamId(), GetManageId(), iRet);
  // ClosePath sends the host whatever the buffer holds, so after this clear its message carries no
  // bytes of the refused answer.
  ClearMessage();
  ClosePath(pInfo->stBase.eVqcIoType, iRet);
}

// VQC_ERR_NO_ANSWER for a close by the server, VQC_ERR_IO for a failed connection;
// an aborted operation is a close of our own and ends nothing here.
void CRtspRequest::EndOpenOnLostConnection(const char* pszMethod, uint32_t nErrorCode) {
  // Once the owner is running, the open is long finished and there is no result to signal. An
  // error code of 0 stands for a close by the server, as HandleResponseBytes passes it.
  if (!m_pClient || IsClientRunning() || nErrorCode == ZRT_IOERR_ABORTED) return;
  const bool bClosed = nErrorCode == 0;
  VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportRtspConnectionEnded,
             "[id:%d]connection %s during %s, error %u", StreamId(), bClosed ? "closed by the server" : "failed",
             pszMethod ? pszMethod : "", nErrorCode);
  m_pClient->SignalOpenResult(static_cast<uint32_t>(bClosed ? VQC_ERR_NO_ANSWER : VQC_ERR_IO));
}

// Interleaved frames and line ends in front of a message are dropped from the
// buffer, so that they never take room from the message itself.
void CRtspRequest::DropSkippedLeadingBytes() {
  uint32_t uSkip = m_framer.GetMessageStart();
  // An offset beyond the held length would make the subtraction below wrap around.
  if (uSkip == 0 || uSkip > m_nRtspMsgLen) return;
  // With 300 bytes held and the message starting at 40, 260 bytes move to the front, the length
  // becomes 260 and the last 40 bytes are zeroed. The areas overlap, hence memmove.
  memmove(m_pszMsgBuf, m_pszMsgBuf + uSkip, m_nRtspMsgLen - uSkip);
  m_nRtspMsgLen -= uSkip;
  memset(m_pszMsgBuf + m_nRtspMsgLen, 0, uSkip);
  // The framer has to learn of the shift, since its offsets would otherwise still count the
  // removed bytes.
  m_framer.DropSkipped();
}

void CRtspRequest::ClearMessage() {
  if (m_pszMsgBuf) memset(m_pszMsgBuf, 0, kMsgBufferSize + 1);
  m_nRtspMsgLen = 0;
  m_framer.Reset();
}

// Closes nothing itself: it posts VQC_MSG_CLOSED with the bytes still held and leaves the closing
// to the receiver of that message.
void CRtspRequest::ClosePath(uint32_t eIoType, int32_t iRet) {
  VQC_LOG(2, kTag, "VqcId[%03d]id[%d]callback close!!!!!! AsyncType=%u,iRet=%x", StreamId(), GetManageId(), eIoType,
          static_cast<uint32_t>(iRet));
  if (m_pStream) m_pStream->PostMessage(VQC_MSG_CLOSED, m_pszMsgBuf, m_pszMsgBuf ? m_nRtspMsgLen : 0);
}

// ---- authentication ----------------------------------------------------------------

char* CRtspRequest::CreateAuthString(const char* pszMethod, const char* pszUri) {
  // Locks again although BuildRequestLocked already runs under this mutex. The line returned
  // belongs to the caller, which wipes it with FreeSecretText. A failure is logged and does not
  // stop the request.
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
      VQC_REPORT(pReporter, kReportRtspAuthBuffer, "[id:%d]new pszAuthenticatorStr faild! nAuthBufSize:%u", StreamId(),
                 uSize);
      break;
    case Authentic::kBasicTextNoMemory:
      VQC_LOG(5, kTag, "VqcId[%03d][Basic]pszTmp new faild, size:%u", StreamId(), uSize);
      VQC_REPORT(pReporter, kReportRtspBasicBuffer, "[id:%d][Basic]pszTmp new faild! nLength:%u", StreamId(), uSize);
      break;
    case Authentic::kBasicEncodeFailed:
      VQC_LOG(5, kTag, "VqcId[%03d][Basic]pszResponse NULL! nLen:%u", StreamId(), uSize);
      VQC_REPORT(pReporter, kReportRtspBasicEncode, "[id:%d][Basic]Base64Encode err! nLen*3/4:%f", StreamId(),
                 static_cast<double>(uSize) * 3 / 4);
      break;
    case Authentic::kBasicLineNoMemory:
      VQC_LOG(5, kTag, "VqcId[%03d][Basic]pszAuthenticatorStr new faild, size:%u", StreamId(), uSize);
      VQC_REPORT(pReporter, kReportRtspBasicResult, "[id:%d][Basic]pszAuthenticatorStr new faild nAuthBufSize:%u",
                 StreamId(), uSize);
      break;
  }
  return pszLine;
}

// Returns 1 when repeating the request with credentials makes sense, otherwise 0; a missing
// challenge also gives 0.
int32_t CRtspRequest::HandleAuthMsg(const char* pszParams) {
  if (!pszParams) {
    VQC_LOG(5, kTag, "VqcId[%03d]bpszParams Null", StreamId());
    return 0;
  }
  ZRT_Guard guard(m_requestMutex);
  // Read before ApplyChallenge, which may set the realm. A realm known beforehand means that a
  // challenge was already taken, so a second 401 is not retried and a wrong password cannot loop.
  bool bAlreadyHadRealm = m_cAuthentic.HasRealm();
  bool bSuccess = m_cAuthentic.ApplyChallenge(pszParams);
  std::string strLogged;
  // The header name is put back in front so that the masking sees a complete header line, as it
  // would in a message.
  std::string strLine = std::string("WWW-Authenticate: ") + pszParams;
  MaskRtspTextForLog(strLine.c_str(), &strLogged);
  VQC_LOG(2, kTag, "VqcId[%03d]bSuccess:%d,bAlreadyHadRealm:%d,pszParams:%s", StreamId(), bSuccess ? 1 : 0,
          bAlreadyHadRealm ? 1 : 0, strLogged.c_str());
  return bSuccess && !bAlreadyHadRealm && m_cAuthentic.HasUserAndPassword() ? 1 : 0;
}

// ---- answers ------------------------------------------------------------------------

// What the walk over the header lines of one message collects.
struct CRtspRequest::HeaderScan {
  const char* pHeader = nullptr;  // the original header text, for logs
  uint32_t uHeadLen = 0;
  RtspAnswerResult eResult = RtspAnswerResult::kDone;
  // Ends the walk over the headers; on its own it does not make the answer a failure.
  bool bStop = false;
  // This pointer and pszLocation point into the copy made by ParseRecvMsg and are valid only until
  // that copy is deleted.
  const char* pszAuthenticate = nullptr;
  const char* pszLocation = nullptr;
  bool bHasAnswered = false;
  RtspPendingRequest stAnswered;  // the request this message answers
};

RtspAnswerResult CRtspRequest::ProcessResponseHandler(char* pBuf, uint32_t uLen) {
  if (m_pStream) m_pStream->RefreshLastPacketTime();
  RtspAnswerResult eResult = ProcessHeader(pBuf, uLen);
  // An incomplete message leaves the queue alone, because its request is still waiting for the
  // answer.
  if (eResult == RtspAnswerResult::kNeedMore) return eResult;
  if (eResult != RtspAnswerResult::kDone) {
    // A failed answer uses up its request just as a good one does in DeliverResponse; otherwise
    // the next answer would be compared with the wrong CSeq.
    PopAnswered();
    VQC_LOG(5, kTag, "Process header error %x %u", static_cast<uint32_t>(RtspAnswerResultCode(eResult)), uLen);
    m_framer.Reset();
    return eResult;
  }
  // ParseRecvMsg sets m_strServerCmd when the first line is a request and not a status line. Such
  // a message answers nothing, so the queue is not popped for it.
  if (m_pStream && !m_pStream->IsPushMode() && m_strServerCmd == "ANNOUNCE") return DeliverServerAnnounce(pBuf);
  return DeliverResponse(pBuf, uLen);
}

RtspAnswerResult CRtspRequest::ProcessHeader(char* pBuf, uint32_t uLen) {
  if (!pBuf || uLen > kMsgBufferSize) {
    VQC_LOG(5, kTag, "VqcId[%03d]Data length exceed the max length,len[%u]", StreamId(), uLen);
    return RtspAnswerResult::kNoMemory;
  }
  // Feed gets all bytes held so far, and its offsets count from the start of the buffer.
  switch (m_framer.Feed(reinterpret_cast<const uint8_t*>(pBuf), uLen)) {
    case RtspMessageFramer::kTooLong:
      VQC_LOG(5, kTag, "VqcId[%03d]Data length exceed the max length,len[%u] m_uHeadLen %u m_uBodyLen:%u",
              StreamId(), uLen, m_framer.GetHeaderLength(), m_framer.GetBodyLength());
      return RtspAnswerResult::kNoMemory;
    case RtspMessageFramer::kFrameTooLong:
      VQC_LOG(5, kTag, "VqcId[%03d]interleaved frame before the response exceeds the max length,len[%u]", StreamId(),
              uLen);
      return RtspAnswerResult::kNoMemory;
    case RtspMessageFramer::kMalformed:
      VQC_LOG(5, kTag, "VqcId[%03d]unreadable or conflicting Content-Length, len[%u]", StreamId(), uLen);
      return RtspAnswerResult::kMalformed;
    case RtspMessageFramer::kNeedMore:
      if (m_framer.IsHeaderFound()) {
        VQC_LOG(2, kTag,
                "VqcId[%03d]ProcessHeader continue Recv,m_nRtspMsgLen %u m_uHeadLen %u m_uRecvedBodyLen: %u, "
                "m_uBodyLen:%u m_uUnParseLen %u",
                StreamId(), uLen, m_framer.GetHeaderLength(), m_framer.GetReceivedBodyLength(),
                m_framer.GetBodyLength(), m_framer.GetUnparsedOffset());
      }
      return RtspAnswerResult::kNeedMore;
    case RtspMessageFramer::kComplete:
      break;
  }
  if (m_framer.GetSkippedFrames() > 0) {
    VQC_LOG(2, kTag, "recv RTCP/RTP Message before paly response, Message count: %u", m_framer.GetSkippedFrames());
  }
  RtspAnswerResult eResult = ParseRecvMsg(pBuf + m_framer.GetMessageStart(), m_framer.GetHeaderLength());
  if (eResult != RtspAnswerResult::kDone) {
    VQC_LOG(5, kTag, "VqcId[%03d][id:%d]ParseRecvMsg failed ignore, nRet:%d", StreamId(), GetManageId(),
            RtspAnswerResultCode(eResult));
    // While the stream plays, a bad answer must not end it. A 404 to a later request becomes
    // kMalformed in EvaluateStatus and kDone here, so it is handled like a normal answer.
    if (IsClientRunning()) return RtspAnswerResult::kDone;
  }
  return eResult;
}

bool CRtspRequest::IsClientRunning() const {
  return m_pClient && m_pClient->GetState() == IRtspRequestOwner::kStateRunning;
}

void CRtspRequest::PopAnswered() {
  if (m_cseqQueue.PopOldest(&m_stAnswered)) {
    VQC_LOG(2, kTag, "VqcId[%03d]seq %u outqueue", StreamId(), m_stAnswered.uCSeq);
  } else {
    // With an empty queue the previous entry has to be wiped, or its handler would be called a
    // second time for a message that answers nothing.
    m_stAnswered = RtspPendingRequest();
  }
}

// A request of the server: handed to the host (header and body), not answered.
RtspAnswerResult CRtspRequest::DeliverServerAnnounce(char* pBuf) {
  char* pMessage = pBuf + m_framer.GetMessageStart();
  uint32_t uMsgLen = m_framer.GetMessageLength();
  if (m_pStream && m_pStream->GetMsgHandler()) {
    m_pStream->PostMessage(VQC_MSG_ANNOUNCE, pMessage, uMsgLen);
  } else {
    // The precision limits the output to the message, which has no terminator of its own in the
    // buffer.
    VQC_LOG(2, kTag, "VqcId[%03d]Find ANNOUNCE msg, id[%d], msg[%.*s], len[%u]", StreamId(), GetManageId(),
            static_cast<int>(uMsgLen), pMessage, uMsgLen);
  }
  m_strServerCmd.clear();
  if (pBuf == m_pszMsgBuf) {
    ClearMessage();
  } else {
    m_framer.Reset();
  }
  // Asking for more makes HandleResponseBytes post another receive, and the request that is still
  // queued goes on waiting for its answer.
  return RtspAnswerResult::kNeedMore;
}

RtspAnswerResult CRtspRequest::DeliverResponse(char* pBuf, uint32_t uLen) {
  PopAnswered();
  // The positions are taken first, as Reset makes the framer forget them.
  uint32_t uStart = m_framer.GetMessageStart();
  uint32_t uBodyStart = uStart + m_framer.GetHeaderLength();
  // A message at offset 0 with a header of 120 bytes and a body of 80 has its body at 120 and ends
  // at 200; with 260 bytes held, 60 are left over.
  uint32_t uMsgEnd = uBodyStart + m_framer.GetBodyLength();
  m_framer.Reset();
  if (m_stAnswered.pfnResponse) {
    // The handler sees the answer alone, whatever follows it in the buffer.
    char cFollowing = pBuf[uMsgEnd];
    pBuf[uMsgEnd] = '\0';
    // A DESCRIBE handler gets just the body, the session description; other handlers get the
    // message from its status line on.
    char* pData = m_stAnswered.IsMethod("DESCRIBE") ? pBuf + uBodyStart : pBuf + uStart;
    m_stAnswered.pfnResponse(m_stAnswered.pResponseCtx, pData);
    pBuf[uMsgEnd] = cFollowing;
  }
  uint32_t uRest = uLen - uMsgEnd;
  // Leftover bytes matter only behind the answer to a real PLAY; a PLAY used as heartbeat does not
  // start the media.
  if (uRest == 0 || !m_stAnswered.IsMethod("PLAY") || m_stAnswered.IsHeartBeat()) return RtspAnswerResult::kDone;
  // The bytes after the PLAY answer are the first interleaved data.
  m_nPacketLen = static_cast<int32_t>(uRest);
  VQC_LOG(2, kTag, "uRemainDataLength: %u", uRest);
  if (uRest <= kMsgBufferSize && m_pszPacketBuf) {
    // Copied out because HandleResponseBytes clears the message buffer as soon as this result
    // reaches it.
    memcpy(m_pszPacketBuf, pBuf + uMsgEnd, uRest);
    m_nPacketPos = 0;
    return RtspAnswerResult::kDone;
  }
  VQC_LOG(5, kTag, "Buffer to short: %u", uRest);
  VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportRtspRequestBuffers, "[id:%d]Buffer to short: %u",
             StreamId(), uRest);
  return RtspAnswerResult::kBufferShort;
}

RtspAnswerResult CRtspRequest::ParseRecvMsg(const char* pHeader, uint32_t uHeadLen) {
  m_uResponseCode = 200;
  m_strServerCmd.clear();
  RtspAnswer stAnswer;
  switch (stAnswer.Read(pHeader, uHeadLen)) {
    case RtspAnswer::kRead:
      break;
    case RtspAnswer::kServerAnnounce:
      m_strServerCmd = "ANNOUNCE";
      return RtspAnswerResult::kDone;
    case RtspAnswer::kBadStatusLine: {
      const char* pszLine = stAnswer.GetFirstLine();
      std::string strLine = MaskedText(pszLine, static_cast<uint32_t>(strlen(pszLine)));
      printf("Parse ResponseCode failed, Message:\n %s\n", strLine.c_str());
      VQC_LOG(5, kTag, "VqcId[%03d]Parse ResponseCode failed, Message:\n %s", StreamId(), strLine.c_str());
      VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportRtspStatusLine,
                 "[id:%d]Parse ResponseCode failed, Message:\n %s\n", StreamId(), strLine.c_str());
      return RtspAnswerResult::kMalformed;
    }
    case RtspAnswer::kNoMemory:
      return RtspAnswerResult::kNoMemory;
  }
  m_uResponseCode = stAnswer.GetStatusCode();
  HeaderScan stScan;
  stScan.pHeader = pHeader;
  stScan.uHeadLen = uHeadLen;
  stScan.bHasAnswered = m_cseqQueue.PeekOldest(&stScan.stAnswered);
  for (const RtspAnswer::Line& stLine : stAnswer.GetLines()) {
    if (stScan.bStop) break;
    ApplyHeaderLine(stLine, &stScan);
  }
  return EvaluateStatus(stScan.eResult, pHeader, uHeadLen, stScan);
}

void CRtspRequest::ApplyHeaderLine(const RtspAnswer::Line& stLine, HeaderScan* pScan) {
  switch (stLine.eKind) {
    case kRtspHeaderCSeq:
      pScan->bStop = !ApplyCSeq(stLine, pScan);
      break;
    case kRtspHeaderContentBase:
      ApplyContentBase(stLine.pszValue);
      break;
    case kRtspHeaderSession:
      pScan->bStop = !ApplySession(stLine, pScan);
      break;
    case kRtspHeaderTransport:
      if (!ApplyTransport(stLine)) RefuseAnswer(pScan);
      break;
    case kRtspHeaderScale:
      pScan->bStop = !m_mediaAnswer.ApplyScale(stLine);
      break;
    case kRtspHeaderRange:
      pScan->bStop = !m_mediaAnswer.ApplyRange(stLine);
      break;
    case kRtspHeaderRtpInfo:
      m_mediaAnswer.ApplyRtpInfo(stLine.pszValue);
      break;
    case kRtspHeaderWwwAuthenticate:
      if (!pScan->pszAuthenticate || StartsWithNoCase(stLine.pszValue, "Digest")) {
        pScan->pszAuthenticate = stLine.pszValue;
      }
      break;
    case kRtspHeaderLocation:
      pScan->pszLocation = stLine.pszValue;
      break;
    case kRtspHeaderContentLength:  // read and checked by the framer: an unreadable one refused the answer
    case kRtspHeaderPublic:
    case kRtspHeaderAllow:
    case kRtspHeaderOther:
      break;
  }
}

void CRtspRequest::RefuseAnswer(HeaderScan* pScan) {
  pScan->eResult = RtspAnswerResult::kMalformed;
  pScan->bStop = true;
}

bool CRtspRequest::ApplyCSeq(const RtspAnswer::Line& stLine, HeaderScan* pScan) {
  if (!stLine.bValid) return false;
  const uint32_t uCSeq = stLine.uCSeq;
  uint32_t uQueueSize = 0;
  uint32_t uExpected = m_cseqQueue.ExpectedCSeq(&uQueueSize);
  std::string strMessage = MaskedText(pScan->pHeader, pScan->uHeadLen);
  if (uExpected != uCSeq) {
    VQC_LOG(5, kTag,
            "VqcId[%03d]Response CSeq is not match fatal error %u %u, seqQueSize:%u, message: \n%s\n", StreamId(),
            uExpected, uCSeq, uQueueSize, strMessage.c_str());
    VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportRtspCSeqMismatch,
               "[id:%d]Response CSeq is not match fatal error %u %u, seqQueSize:%u, message: \n%s\n", StreamId(),
               uExpected, uCSeq, uQueueSize, strMessage.c_str());
    pScan->eResult = RtspAnswerResult::kMalformed;
    return false;
  }
  VQC_LOG(2, kTag, "VqcId[%03d]%s cmd response code is %u seq %u, id:[%d], message:\n%s\n", StreamId(),
          pScan->bHasAnswered ? pScan->stAnswered.szMethod : "", m_uResponseCode, uCSeq, StreamId(),
          strMessage.c_str());
  return true;
}

void CRtspRequest::ApplyContentBase(const char* pszValue) {
  // The copy is made before the lock is taken and the old URL is deleted, so a failed allocation
  // leaves the current URL in use. Later requests are built on the new one.
  char* pszUrl = DuplicateString(pszValue);
  if (!pszUrl) return;
  ZRT_Guard guard(m_requestMutex);
  delete[] m_pszUrl;
  m_pszUrl = pszUrl;
}

bool CRtspRequest::ApplySession(const RtspAnswer::Line& stLine, HeaderScan* pScan) {
  const RtspSessionResult eResult = stLine.eSession;
  const RtspSessionValue& stSession = stLine.stSession;
  if (eResult != kRtspSessionOk) {
    VQC_LOG(5, kTag, "VqcId[%03d]Missing or bad \"Session:\" header%s", StreamId(),
            eResult == kRtspSessionTooLong ? " (identifier longer than 127 characters)" : "");
    // Without its session the answer cannot be used.
    if (eResult == kRtspSessionTooLong) pScan->eResult = RtspAnswerResult::kMalformed;
    return false;
  }
  {
    ZRT_Guard guard(m_requestMutex);
    m_strSession = stSession.szId;
  }
  if (stSession.bHasTimeout) m_nSessionTimeout.store(stSession.iTimeout);
  return true;
}

bool CRtspRequest::ApplyTransport(const RtspAnswer::Line& stLine) {
  const RtspTransportValue& stTransport = stLine.stTransport;
  if (!stLine.bValid) {
    VQC_LOG(5, kTag, "VqcId[%03d]ParseTransportParams failed%s, ClientId[%d]", StreamId(),
            stTransport.bBadChannel ? " (interleaved channel above 255)" : "", GetManageId());
    if (!stTransport.bBadChannel) return true;
    VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportRtspBadChannel,
               "[id:%d]Transport names an interleaved channel above 255", StreamId());
    return false;
  }
  m_uInterleavedChannel = stTransport.uRtpChannel;
  RtspPendingRequest stAnswered;
  if (m_cseqQueue.PeekOldest(&stAnswered) && stAnswered.pResponseCtx) {
    stAnswered.pResponseCtx->SetMediaInfo(const_cast<char*>(stTransport.pszAddress), stTransport.uPort,
                                          stTransport.uRtpChannel);
  }
  return true;
}

RtspAnswerResult CRtspRequest::EvaluateStatus(RtspAnswerResult eResult, const char* pHeader, uint32_t uHeadLen,
                                              const HeaderScan& stScan) {
  switch (m_uResponseCode) {
    case 200:
      // A good status does not override a failure found in the headers, such as a wrong CSeq.
      return eResult;
    case 401:
      if (HandleAuthMsg(stScan.pszAuthenticate) == 1) {
        ZRT_Guard guard(m_requestMutex);
        // HandleResponseBytes reads this flag and passes it to DoSignal, which so learns that the
        // request should be repeated.
        m_bResend = 1;
        return eResult;
      }
      // Reached when there is no usable challenge, no credentials, or a realm was already known
      // before this answer.
      return RtspAnswerResult::kAuthRefused;
    case 301:
    case 302:
      return FollowRedirect(stScan.pszLocation);
    case 500:
      // The host gets the header of a 500 answer as a VQC_MSG_ANNOUNCE message, taken from the
      // receive buffer and not from the split copy.
      if (m_pStream && m_pStream->GetMsgHandler()) {
        m_pStream->PostMessage(VQC_MSG_ANNOUNCE, const_cast<char*>(pHeader), uHeadLen);
      }
      return RtspAnswerResult::kMalformed;
    default: {
      // For other codes the host is given the number as decimal text, for example "404" with
      // length 3.
      char szStatus[kStatusTextSize];
      int iLen = snprintf(szStatus, sizeof(szStatus), "%u", m_uResponseCode);
      if (m_pStream && m_pStream->GetMsgHandler()) {
        m_pStream->PostMessage(VQC_MSG_STATUS, szStatus, static_cast<uint32_t>(iLen));
      }
      VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportRtspAnswerRefused,
                 "[id:%d]protocol err! m_uResponseCode:%u", StreamId(), m_uResponseCode);
      return RtspAnswerResult::kMalformed;
    }
  }
}

// The stream's URL becomes the Location, without credentials; the challenge of
// the old server is forgotten, so that credentials go only to the new one
// after it has asked for them.
RtspAnswerResult CRtspRequest::FollowRedirect(const char* pszLocation) {
  if (!pszLocation) {
    VQC_LOG(5, kTag, "VqcId[%03d]redirect %u without a Location", StreamId(), m_uResponseCode);
    return RtspAnswerResult::kMalformed;
  }
  // The copy is needed because the user info is cut out of the URL in place and pszLocation points
  // into the header text.
  char* pszUrl = DuplicateString(pszLocation);
  if (!pszUrl) return RtspAnswerResult::kNoMemory;
  RemoveRtspUrlUserInfo(pszUrl);
  bool bStored = m_pStream && m_pStream->SetUrl(pszUrl);
  char* pszMasked = MaskUrlCredentials(pszUrl);
  VQC_LOG(2, kTag, "VqcId[%03d]redirect %u to [%s]", StreamId(), m_uResponseCode, pszMasked ? pszMasked : "");
  delete[] pszMasked;
  delete[] pszUrl;
  // Also taken when there is no stream to hold the new URL, in which case there is nothing to
  // redirect.
  if (!bStored) return RtspAnswerResult::kNoMemory;
  ZRT_Guard guard(m_requestMutex);
  // HandleAuthMsg retries only while no realm is known, so with the old challenge still in place
  // the new server's first 401 would be refused.
  m_cAuthentic.ClearChallenge();
  return RtspAnswerResult::kRedirect;
}
