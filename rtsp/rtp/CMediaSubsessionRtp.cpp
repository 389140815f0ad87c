// RTP and RTCP over the subsession's UDP sockets: posting receives and sends,
// their completions, and the hand-off of each RTP packet to the client.
#include <string.h>

#include "core/VQStream.h"
#include "foundation/log/Log.h"
#include "rtsp/CMediaSession.h"
#include "rtsp/CMediaSubsession.h"
#include "rtsp/IRtspRequestOwner.h"
#include "rtsp/rtp/RtcpReceiverSeam.h"
#include "rtsp/rtp/RtpHeaderView.h"
#include "rtsp/rtp/SrtpSeam.h"
#include "rtsp/rtp/SubsessionAsyncInfo.h"
#include "vqc.h"

namespace {

const char* const kTag = "RTSPC";
const int32_t kResultBadArgument = VQC_ERR_PARAM;
const int32_t kResultSendFailed = VQC_ERR_NO_ANSWER;
const int32_t kResultNoMemory = VQC_ERR_CREATE;
const int32_t kResultPostFailed = VQC_ERR_IO;
// Failed receive completions in a row after which a socket's loop ends.
const uint32_t kMaxErrorRun = 16;
// Datagrams from other hosts are logged once in this many.
const uint32_t kForeignLogInterval = 1000;
const char kPlayOverText[] = "Ondemand Play Time is Over!";

// The first RTCP receive has a kind of its own but is a receive like the others. HandleAsyncResult
// treats a kind that is not listed here as a send.
bool IsReceive(uint32_t eIoType) {
  return eIoType == SubsessionAsyncInfo::kIoRtpRecv || eIoType == SubsessionAsyncInfo::kIoRtcpRecv ||
         eIoType == SubsessionAsyncInfo::kIoRtcpFirstRecv;
}

// Binds the socket to the queue on its first use.
bool BindOnce(ZRT_SOCKET s, ZRT_HANDLE hQueue, uint8_t* pbBound, uint8_t* pbToBind) {
  // With no bind pending, the answer is whether an earlier bind worked. A failed bind leaves both
  // flags as they were, so the next post tries again.
  if (!*pbToBind) return *pbBound != 0;
  if (ZRT_AsyncIO_BindIOHandleToQueueEx(s, hQueue) != ZRT_OK) return false;
  *pbBound = 1;
  *pbToBind = 0;
  return true;
}

// The masked copy of the URL belongs to this function, which releases it with delete[] after
// logging.
void LogNoRecord(VQStream* pStream) {
  char* pszUrl = MaskUrlCredentials(pStream ? pStream->GetUrl() : nullptr);
  VQC_LOG(5, kTag, "new VQC_ASYNC_INFO failed %d, url[%s]", static_cast<int>(GetOsLastError()),
          pszUrl ? pszUrl : "");
  delete[] pszUrl;
}

}  // namespace

// ---- posting ------------------------------------------------------------------------

int32_t CMediaSubsession::AsyncRecv() { return PostReceive(SubsessionAsyncInfo::kIoRtpRecv); }

// The RTCP loop starts with the first-receive kind, so that its first accepted datagram can set
// the address for later sends.
int32_t CMediaSubsession::AsyncRecvFromRtcp() { return PostReceive(SubsessionAsyncInfo::kIoRtcpFirstRecv); }

// The record carries the owner's manage id and generation, so the completion can later tell
// whether its owner is still there. Without a parent or an owner there is no record, and the
// result is the same as for a failed allocation.
int32_t CMediaSubsession::PostReceive(uint32_t eIoType) {
  IRtspRequestOwner* pOwner = m_pParent ? m_pParent->GetOwner() : nullptr;
  SubsessionAsyncInfo* pInfo =
      pOwner ? SubsessionAsyncInfo::Create(eIoType, this, m_pStream, pOwner->GetManageId(),
                                           pOwner->GetManageGeneration())
             : nullptr;
  if (!pInfo) {
    LogNoRecord(m_pStream);
    return kResultNoMemory;
  }
  int32_t nRet = AsyncRecvOnNet(pInfo);
  // Once posted, the record belongs to the completion. After a failed post no completion will
  // come, so it is freed here.
  if (nRet != 0) SubsessionAsyncInfo::Free(pInfo);
  return nRet;
}

// On failure the record stays with the caller, which must free it. Both PostReceive and
// AsyncCbfSubSession do so.
int32_t CMediaSubsession::AsyncRecvOnNet(SubsessionAsyncInfo* pInfo) {
  bool bRtp = pInfo->stBase.eVqcIoType == SubsessionAsyncInfo::kIoRtpRecv;
  // The lock spans the choice of socket, the bind and the post, so these steps see one state of
  // the socket and its flags.
  std::lock_guard<std::mutex> lock(m_socketMutex);
  ZRT_SOCKET s = bRtp ? m_sock : m_sockRtcp;
  uint8_t* pBuf = bRtp ? m_pszPacketBuf : m_pszRtcpPacketBuf;
  if (s == ZRT_INVALID_SOCKET || !pBuf || !m_hAsyncIO) return kResultNoMemory;
  if (!BindOnce(s, m_hAsyncIO, bRtp ? &m_bRtpBound : &m_bRtcpBound, bRtp ? &m_bRtpToBind : &m_bRtcpToBind)) {
    VQC_LOG(5, kTag, "VqcId[%03d]binding the socket to the queue failed, nZrtLastErr:%u", StreamId(),
            ZRT_GetLastError());
    return kResultPostFailed;
  }
  // A socket has one packet buffer, so a second receive posted beside this one would write over
  // the same bytes. After a successful post the completion may already be running on another
  // thread, so pInfo must not be touched again here.
  if (ZRT_AsyncIO_RecvFromEx(s, pBuf, kPacketBufferSize, pInfo, &pInfo->stFrom, &AsyncCbfSubSession) != ZRT_OK) {
    VQC_LOG(5, kTag, "VqcId[%03d]receive of kind %u not posted, nZrtLastErr:%u", StreamId(),
            pInfo->stBase.eVqcIoType, ZRT_GetLastError());
    return kResultPostFailed;
  }
  return 0;
}

int32_t CMediaSubsession::AsyncSendToOnNet(SubsessionAsyncInfo* pInfo) {
  bool bRtp = pInfo->stBase.eVqcIoType == SubsessionAsyncInfo::kIoRtpSend;
  std::lock_guard<std::mutex> lock(m_socketMutex);
  ZRT_SOCKET s = bRtp ? m_sock : m_sockRtcp;
  // Nothing is sent before the media peer is known.
  if (s == ZRT_INVALID_SOCKET || !m_hAsyncIO || !m_mediaPeer.IsSet()) return kResultNoMemory;
  if (!BindOnce(s, m_hAsyncIO, bRtp ? &m_bRtpBound : &m_bRtcpBound, bRtp ? &m_bRtpToBind : &m_bRtcpToBind)) {
    return kResultPostFailed;
  }
  // The record keeps its own copy of the address, because m_stServerAddr can change under the lock
  // while the send is still under way.
  pInfo->stFrom = m_stServerAddr;
  if (ZRT_AsyncIO_SendToEx(s, pInfo->pOwnedData, pInfo->uOwnedLen, pInfo, &pInfo->stFrom, &AsyncCbfSubSession) !=
      ZRT_OK) {
    return kResultPostFailed;
  }
  return 0;
}

// Sends a private copy of the data, so the caller may reuse its buffer as soon as this returns.
// SendRtcpRR depends on that: it empties the report buffer right after the call.
int32_t CMediaSubsession::PostSend(uint32_t eIoType, const uint8_t* pData, uint32_t uLen) {
  IRtspRequestOwner* pOwner = m_pParent ? m_pParent->GetOwner() : nullptr;
  SubsessionAsyncInfo* pInfo =
      pOwner ? SubsessionAsyncInfo::Create(eIoType, this, m_pStream, pOwner->GetManageId(),
                                           pOwner->GetManageGeneration())
             : nullptr;
  uint8_t* pCopy = pInfo ? new (std::nothrow) uint8_t[uLen] : nullptr;
  // pCopy is null both when the record and when the copy could not be allocated, so pInfo may be
  // null in the Free below.
  if (!pCopy) {
    SubsessionAsyncInfo::Free(pInfo);
    LogNoRecord(m_pStream);
    return kResultNoMemory;
  }
  memcpy(pCopy, pData, uLen);
  pInfo->pOwnedData = pCopy;
  pInfo->uOwnedLen = uLen;
  int32_t nRet = AsyncSendToOnNet(pInfo);
  if (nRet != 0) SubsessionAsyncInfo::Free(pInfo);
  return nRet;
}

int32_t CMediaSubsession::SendRtp(const uint8_t* pData, uint32_t uLen) {
  if (!pData || uLen == 0) return kResultBadArgument;
  // The bytes are reserved before the post, since the completion may give them back before
  // PostSend even returns. fetch_add yields the old total: with 3000 bytes in flight and a packet
  // of 1200, the value compared with the limit is 4200. A refused or failed packet returns its
  // share here, a posted one in HandleAsyncResult.
  if (m_uSendBytesInFlight.fetch_add(uLen) + uLen > kMaxSendBytesInFlight) {
    m_uSendBytesInFlight.fetch_sub(uLen);
    VQC_LOG(4, kTag, "VqcId[%03d]RTP sends back up, packet of %u bytes refused", StreamId(), uLen);
    return kResultSendFailed;
  }
  if (PostSend(SubsessionAsyncInfo::kIoRtpSend, pData, uLen) != 0) {
    m_uSendBytesInFlight.fetch_sub(uLen);
    VQC_LOG(5, kTag, "VqcId[%03d]RTP send of %u bytes failed", StreamId(), uLen);
    return kResultSendFailed;
  }
  return 0;
}

// ---- receiver reports ---------------------------------------------------------------

int32_t CMediaSubsession::BuildRtcpRR(const uint8_t** ppData, uint32_t* puLen) {
  // The pointer handed out leads into the receiver's own buffer, so the bytes have to be used or
  // copied before the next reset.
  if (!m_pRtcp) return kResultNoMemory;
  // Every report starts from an empty buffer.
  m_pRtcp->Reset();
  m_pRtcp->BuildRR();
  return m_pRtcp->GetData(ppData, puLen) == 0 ? 0 : kResultNoMemory;
}

void CMediaSubsession::ResetRtcpRR() {
  if (m_pRtcp) m_pRtcp->Reset();
}

int32_t CMediaSubsession::SendRtcpRR() {
  const uint8_t* pReport = nullptr;
  uint32_t uLen = 0;
  if (BuildRtcpRR(&pReport, &uLen) != 0 || !pReport || uLen == 0) return kResultNoMemory;
  if (PostSend(SubsessionAsyncInfo::kIoRtcpSend, pReport, uLen) != 0) return kResultNoMemory;
  ResetRtcpRR();
  return 0;
}

void CMediaSubsession::InputRtcp(const uint8_t* pData, uint32_t uLen) {
  if (!m_pRtcp || !pData) return;
  int32_t nRet = m_pRtcp->RtcpParser(pData, uLen);
  if (nRet != 0) VQC_LOG(2, kTag, "VqcId[%03d]RTCP of %u bytes not understood: 0x%x", StreamId(), uLen, nRet);
}

// Reports are driven by arriving packets: there is no timer here, so a silent stream sends none.
// Packets are counted even when the section has no RTCP port and so sends no reports.
void CMediaSubsession::NoteReception(const uint8_t* pData, uint32_t uLen) {
  if (!m_pRtcp) return;
  m_pRtcp->NotePacket(pData, uLen, ZRT_TimeNow());
  if (m_uRtcpPort == 0 || !m_pStream) return;
  int64_t llNow = static_cast<int64_t>(ZRT_GetTimeTick64());
  // The gap must be exceeded, not just reached: with RRGap 5000 and the last report at tick 10000,
  // tick 15000 sends nothing and 15001 does.
  if (llNow - m_llLastRRTime.load() > m_pStream->GetPushBlock().RRGap) {
    if (SendRtcpRR() != 0) VQC_LOG(4, kTag, "VqcId[%03d]receiver report not sent", StreamId());
    // Stored after a failed report too; otherwise a lasting failure would be tried and logged
    // again with each packet.
    m_llLastRRTime.store(llNow);
  }
}

// ---- completions --------------------------------------------------------------------

void CMediaSubsession::AsyncCbfSubSession(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pAsyncInfo) {
  SubsessionAsyncInfo* pInfo = static_cast<SubsessionAsyncInfo*>(pAsyncInfo);
  if (!pInfo) {
    VQC_LOG(5, kTag, "User data is NULL");
    return;
  }
  // The guard is given Free as the way to release the record, which covers the early returns
  // below.
  CompletionGuard guard(pInfo, pInfo->Owner(), &SubsessionAsyncInfo::Free);
  // Has to come before Subsession() is used, because the subsession may have gone while the
  // operation was pending.
  if (!guard.IsLive()) return;
  CMediaSubsession* pSelf = pInfo->Subsession();
  if (pSelf->HandleAsyncResult(pInfo, nErrorCode, nNumberOfBytes) != kPostAgain) return;
  // The same record goes out with the next receive.
  guard.TakeRecord();
  // The guard has given the record up, so a failed post must free it here. That also ends the
  // receive loop of this socket.
  if (pSelf->AsyncRecvOnNet(pInfo) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]receive loop of kind %u ends", pSelf->StreamId(), pInfo->stBase.eVqcIoType);
    SubsessionAsyncInfo::Free(pInfo);
  }
}

// Decides whether the receive loop goes on: kPostAgain reuses the record for the next receive,
// kDone lets it be released. Sends end here with kDone, whatever their outcome.
CMediaSubsession::AfterCompletion CMediaSubsession::HandleAsyncResult(SubsessionAsyncInfo* pInfo,
                                                                      uint32_t nErrorCode, uint32_t nNumberOfBytes) {
  uint32_t eIoType = pInfo->stBase.eVqcIoType;
  if (!IsReceive(eIoType)) {
    // Gives back what SendRtp reserved, for failed sends as well. RTCP sends are not counted, so
    // subtracting them would upset the total.
    if (eIoType == SubsessionAsyncInfo::kIoRtpSend) m_uSendBytesInFlight.fetch_sub(pInfo->uOwnedLen);
    if (nErrorCode != 0) VQC_LOG(4, kTag, "VqcId[%03d]send of kind %u failed: %u", StreamId(), eIoType, nErrorCode);
    return kDone;
  }
  // Tested before the error code, so a session that is closing ends its loops without counting or
  // logging failures.
  if (m_pParent && m_pParent->IsClosing()) return kDone;
  if (nErrorCode != 0) return HandleFailedReceive(pInfo, nErrorCode);
  // One good completion starts the count afresh; failures scattered among good receives do not end
  // the loop.
  pInfo->uErrorRun = 0;
  // An empty datagram, or one from another host, is not delivered.
  if (nNumberOfBytes == 0 || !FromMediaPeer(pInfo)) return kPostAgain;
  if (eIoType == SubsessionAsyncInfo::kIoRtpRecv) {
    OutRTPData(m_pszPacketBuf, nNumberOfBytes);
    return kPostAgain;
  }
  if (eIoType == SubsessionAsyncInfo::kIoRtcpFirstRecv) {
    // Reports go where the server sends its RTCP from.
    std::lock_guard<std::mutex> lock(m_socketMutex);
    m_stServerAddr = pInfo->stFrom;
    // From here on the record is an ordinary RTCP receive, so later datagrams leave the address
    // alone. An empty or foreign datagram returned earlier and left the kind unchanged, so the
    // next one can still set the address.
    pInfo->stBase.eVqcIoType = SubsessionAsyncInfo::kIoRtcpRecv;
  }
  InputRtcp(m_pszRtcpPacketBuf, nNumberOfBytes);
  return kPostAgain;
}

CMediaSubsession::AfterCompletion CMediaSubsession::HandleFailedReceive(SubsessionAsyncInfo* pInfo,
                                                                       uint32_t nErrorCode) {
  // A cancelled receive is not posted again and does not count as a failure.
  if (nErrorCode == ZRT_IOERR_ABORTED) {
    VQC_LOG(2, kTag, "VqcId[%03d]receive of kind %u cancelled", StreamId(), pInfo->stBase.eVqcIoType);
    return kDone;
  }
  // The increment comes first, so failures 1 to 15 in a row post again and the 16th ends the loop.
  if (++pInfo->uErrorRun >= kMaxErrorRun) {
    VQC_LOG(5, kTag, "VqcId[%03d]receive of kind %u failed %u times: %u", StreamId(), pInfo->stBase.eVqcIoType,
            pInfo->uErrorRun, nErrorCode);
    return kDone;
  }
  VQC_LOG(4, kTag, "VqcId[%03d]receive of kind %u failed: %u", StreamId(), pInfo->stBase.eVqcIoType, nErrorCode);
  return kPostAgain;
}

bool CMediaSubsession::FromMediaPeer(SubsessionAsyncInfo* pInfo) {
  std::lock_guard<std::mutex> lock(m_socketMutex);
  if (m_mediaPeer.Matches(pInfo->stFrom)) return true;
  // The test uses the count before the increment, so the 1st, 1001st and 2001st foreign datagrams
  // are logged, while the message shows the count after it.
  if (m_uForeignDatagrams++ % kForeignLogInterval == 0) {
    char szAddr[64] = {};
    ZRT_GetAddrString(&pInfo->stFrom, szAddr, sizeof(szAddr));
    VQC_LOG(4, kTag, "VqcId[%03d]datagram from %s:%u dropped: not the media peer (%u so far)", StreamId(), szAddr,
            ZRT_GetAddrPort(&pInfo->stFrom), m_uForeignDatagrams);
  }
  return false;
}

// ---- packet hand-off ----------------------------------------------------------------

void CMediaSubsession::OutRTPData(uint8_t* pData, uint32_t uLen) {
  // A null pointer stands for the subsession's own RTP buffer.
  if (!pData) pData = m_pszPacketBuf;
  // Shorter than the fixed header: not an RTP packet.
  if (!pData || uLen < RtpHeaderView::kFixedHeaderSize) return;
  // Reception is noted before the lock and before decryption, so packets that are dropped further
  // down still count in the receiver reports. SRTP leaves the RTP header readable, which makes
  // this possible.
  NoteReception(pData, uLen);
  // Held across both callbacks, so the client is called with m_mutex locked.
  ZRT_Guard lock(m_mutex);
  if (!m_pfnData) return;
  RtpHeaderView stHeader(pData);
  bool bPlain = stHeader.PayloadType() == kPlainPayloadType;
  // Decrypts in place and may change uLen. Packets of the plain payload type skip this step even
  // in an SRTP section.
  if (m_bIsSrtp && !bPlain && SrtpUnPack(pData, &uLen) != 0) return;
  if (m_uDataType == 0) return;
  m_pfnData(m_uDataType, pData, uLen, m_pCallbackUser);
  LogOutput(uLen);
  // The end of play is looked for on marked packets only, and not again once it has been reported.
  if (!stHeader.Marker() || bPlain || !m_pfnMsg || m_bPlayOverSent || !WatchesPlayEnd()) return;
  if (!CheckDemandPlayOver(stHeader.SequenceNumber(), stHeader.Timestamp())) return;
  m_bPlayOverSent = true;
  char szText[sizeof(kPlayOverText)];
  memcpy(szText, kPlayOverText, sizeof(szText));
  // The client gets a writable local copy that lasts only for the call. The length leaves out the
  // closing zero: 27 for this text.
  m_pfnMsg(kMsgPlayOver, szText, sizeof(kPlayOverText) - 1, m_pCallbackUser);
  VQC_LOG(3, kTag, "VqcId[%03d]%s", StreamId(), kPlayOverText);
}

bool CMediaSubsession::CheckDemandPlayOver(uint16_t uSeq, uint32_t uTimestamp) {
  // OutRTPData already holds m_mutex when it calls this, so the lock is nested on that path.
  ZRT_Guard lock(m_mutex);
  const double dStart = m_dPlayStartTime.load(), dEnd = m_dPlayEndTime.load();
  if (!m_playEnd.Check(uSeq, uTimestamp, m_uRtpTimestampFrequency, dStart, dEnd)) return false;
  VQC_LOG(2, kTag, "VqcId[%03d]m_dCurNPT:%f, m_dPlayStartTime:%f, m_dPlayEndTime:%f", StreamId(),
          m_playEnd.GetCurNPT(), dStart, dEnd);
  return true;
}

int32_t CMediaSubsession::SrtpUnPack(uint8_t* pPacket, uint32_t* puLen) {
  if (!pPacket || !puLen) return kResultBadArgument;
  if (!m_bSrtpReady) {
    // Set before the receiver is created, so creation is tried once, at the first encrypted
    // packet. If it fails, later packets get an error at once and OutRTPData drops them.
    m_bSrtpReady = 1;
    m_pSrtp = CreateSrtpReceiver(m_pszCryptoKey);
    if (!m_pSrtp) VQC_LOG(5, kTag, "VqcId[%03d]no SRTP for this section: its packets are dropped", StreamId());
  }
  return m_pSrtp ? m_pSrtp->Unprotect(pPacket, puLen) : kResultBadArgument;
}

// In a session with several sections the video section is the one that watches, so an audio
// section beside it does not report the end as well. A lone section watches whatever its medium.
bool CMediaSubsession::WatchesPlayEnd() const {
  return ZRT_Strcmp(m_pszMediumName, "video") == 0 || (m_pParent && m_pParent->HasOneSubsession());
}

void CMediaSubsession::LogOutput(uint32_t uLen) {
  int64_t llNow = static_cast<int64_t>(ZRT_GetTimeTick64());
  int64_t llGap = m_pStream ? m_pStream->GetTimeout() / 2 : 0;
  // Limits the log to one line per half timeout: with a timeout of 10000 the next line needs a gap
  // above 5000. Without a stream the gap is 0, and a line appears whenever the tick has moved on.
  if (llNow - m_llLastOutputLogTime <= llGap) return;
  m_llLastOutputLogTime = llNow;
  VQC_LOG(2, kTag, "VqcId[%03d]output rtp,MediumName:%s, nRTPLength:%u", StreamId(),
          m_pszMediumName ? m_pszMediumName : "", uLen);
}
