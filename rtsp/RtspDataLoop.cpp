#include "rtsp/RtspDataLoop.h"

#include <string.h>

#include <new>

#include "core/VQStream.h"
#include "foundation/log/Log.h"
#include "net/CompletionGuard.h"
#include "rtsp/CMediaSubsession.h"
#include "rtsp/CRtspRequest.h"
#include "rtsp/IRtspLoopOwner.h"
#include "rtsp/RtspAsyncInfo.h"
#include "vqc.h"

namespace {

const char* const kTag = "RTSPC";
const uint32_t kFrameHeaderLen = 4;
const uint32_t kStatusOk = 200;
const char kConnectionClosedText[] = "RTSP connection closed";

}  // namespace


RtspDataLoop::RtspDataLoop(VQStream* pStream, IRtspLoopOwner* pOwner) : m_pStream(pStream), m_pOwner(pOwner) {
  m_byeWatcher.SetCallBack(&RtspDataLoop::HandleAfterRTCPBYE, pStream);
}

int32_t RtspDataLoop::Init() { return m_parser.Init() ? 0 : VQC_ERR_CREATE; }

int32_t RtspDataLoop::StreamId() const { return m_pStream ? m_pStream->GetId() : -1; }

void RtspDataLoop::SetSetupSubsession(CMediaSubsession* pSubsession, uint32_t uChannel) {
  if (!pSubsession) return;
  bool bMapped = m_channelMap.MapGranted(static_cast<int32_t>(uChannel), pSubsession);
  const char* pszMedium = pSubsession->GetMediumName();
  if (pszMedium && strcmp(pszMedium, "video") == 0) {
    // MapAlias stands first in the condition so that the alias is tried even when mapping the
    // granted channel failed.
    bMapped = m_channelMap.MapAlias(InterleavedChannelMap::kVideoAlias, pSubsession) && bMapped;
  }
  if (!bMapped) VQC_LOG(5, kTag, "VqcId[%03d]channel %u not mapped: no memory", StreamId(), uChannel);
}

// ---- the loop ------------------------------------------------------------------------

int32_t RtspDataLoop::Start(CRtspRequest* pRequest) {
  if (!pRequest) return VQC_ERR_STATE;
  m_pRequest = pRequest;
  // The read that brought the PLAY answer may also have brought the first frames. They go into the
  // parser before anything is received, or the stream would start in the middle of a frame.
  uint8_t* pRest = pRequest->GetPacketBuffer();
  int32_t nRest = pRequest->GetPacketLength();
  if (pRest && nRest > 0 && !m_parser.Append(pRest, static_cast<uint32_t>(nRest))) {
    VQC_LOG(5, kTag, "VqcId[%03d]bytes after the PLAY answer do not fit: %d", StreamId(), nRest);
    return VQC_ERR_STATE;
  }
  // Set before the first receive is posted, because its completion can run on another thread and
  // clear the flag; setting it afterwards could overwrite that.
  m_bRunning.store(1);
  int32_t iRet = ProcessAndPost();
  if (iRet != 0) m_bRunning.store(0);
  return iRet;
}

int32_t RtspDataLoop::ProcessAndPost() {
  InterleavedFrameParser::Result eResult = m_parser.Process(this);
  if (eResult == InterleavedFrameParser::Result::kZeroLengthFrame) VQC_LOG(5, kTag, "nRtpDataLength equal to 0");
  if (eResult != InterleavedFrameParser::Result::kUsedUp) {
    const int32_t iRet = VQC_ERR_STATE;
    VQC_LOG(5, kTag, "on TCP data error %d %x", iRet, static_cast<uint32_t>(iRet));
    return iRet;
  }
  // Tested after the parser has run, since OnRtspMessage sets the flag during Process. The nonzero
  // kLoopEnded makes OnReceive leave the chain and signal the end of the teardown.
  if (m_bTeardownAnswered.load()) {
    VQC_LOG(5, kTag, "VqcId[%03d]already send teardown", StreamId());
    return kLoopEnded;
  }
  // Compact comes before PostReceive, which hands the parser's free space to the pending receive;
  // the buffer must not be rearranged while that receive is outstanding.
  m_parser.Compact();
  return PostReceive();
}

int32_t RtspDataLoop::PostReceive() {
  RtspAsyncInfo* pInfo = RtspAsyncInfo::Create(RtspAsyncInfo::kIoRecv, this, m_pStream, m_pOwner->GetManageId(),
                                               m_pOwner->GetManageGeneration(), "DATA", "");
  if (!pInfo) {
    VQC_LOG(5, kTag, "id[%d]new VQC_ASYNC_INFO failed errNo:%u", StreamId(), GetOsLastError());
    return VQC_ERR_CREATE;
  }
  int32_t iRet = m_pRequest->AsyncRecvExt(m_parser.FreeSpace(), m_parser.FreeLength(), &RtspDataLoop::AsyncCbf, pInfo);
  if (iRet != 0) {
    RtspAsyncInfo::Free(pInfo);
    VQC_LOG(5, kTag, "AsyncRecv %d", iRet);
  }
  return iRet;
}

void RtspDataLoop::AsyncCbf(uint32_t nErrorCode, uint32_t nNumberOfBytes, void* pAsyncInfo) {
  RtspAsyncInfo* pInfo = static_cast<RtspAsyncInfo*>(pAsyncInfo);
  if (!pInfo) {
    VQC_LOG(5, kTag, "User data is NULL");
    return;
  }
  // The guard is given the record and its free function, and the owner is checked before pRequest
  // is used: the loop may be gone when a late completion arrives.
  CompletionGuard guard(pInfo, pInfo->Owner(), &RtspAsyncInfo::Free);
  if (!guard.IsLive()) return;
  static_cast<RtspDataLoop*>(pInfo->stBase.pRequest)->OnReceive(nErrorCode, nNumberOfBytes);
}

void RtspDataLoop::OnReceive(uint32_t nErrorCode, uint32_t nNumberOfBytes) {
  if (m_bStopped.load()) {
    m_bRunning.store(0);
    return;
  }
  int32_t iRet = 0;
  if (nErrorCode != 0 || nNumberOfBytes == 0) {
    if (!m_bTeardown.load()) {
      VQC_LOG(5, kTag, "VqcId[%03d]id[%d]RTSP connection %s, nErrorCode=%u", StreamId(), m_pOwner->GetManageId(),
              nErrorCode != 0 ? "failed" : "closed by the server", nErrorCode);
    }
    iRet = nErrorCode != 0 ? static_cast<int32_t>(nErrorCode) : VQC_ERR_STATE;
  } else {
    m_parser.Commit(nNumberOfBytes);
    iRet = ProcessAndPost();
    if (iRet == 0) return;
  }
  m_bRunning.store(0);
  if (m_bTeardown.load()) {
    SignalTeardownEnd();
    return;
  }
  CloseStream(iRet);
}

void RtspDataLoop::CloseStream(int32_t iRet) {
  VQC_LOG(2, kTag, "VqcId[%03d]id[%d]callback close!!!!!! AsyncType=1,iRet=%x", StreamId(), m_pOwner->GetManageId(),
          static_cast<uint32_t>(iRet));
  if (m_pStream) {
    m_pStream->PostMessage(VQC_MSG_CLOSED, const_cast<char*>(kConnectionClosedText), sizeof(kConnectionClosedText) - 1);
  }
}

// ---- RTSP text ---------------------------------------------------------------------------

bool RtspDataLoop::OnRtspByte(uint8_t uByte) {
  char* pszMsg = m_pRequest->GetMsgBuffer();
  uint32_t uLen = m_pRequest->GetMsgLength();
  if (!pszMsg) return false;
  // The message buffer has one byte beyond kMsgBufferSize, which ClearMessage also zeroes, so a
  // full message is still followed by a zero.
  if (uLen >= CRtspRequest::kMsgBufferSize) {
    VQC_LOG(5, kTag, "VqcId[%03d]GetRTPOverTCP msg Len error, m_nRtspMsgLen:%u ", StreamId(), uLen);
    ClearMessage();
    return false;
  }
  pszMsg[uLen++] = static_cast<char>(uByte);
  m_pRequest->SetMsgLength(uLen);
  // The engine is asked after every byte, so a message is recognised at its last byte and what
  // follows it stays with the frame parser.
  RtspAnswerResult eResult = m_pRequest->ProcessResponseHandler(pszMsg, uLen);
  if (eResult == RtspAnswerResult::kNeedMore) return true;
  // The text can go before OnRtspMessage runs, which reads only the answered request and the
  // response code kept by the engine.
  ClearMessage();
  if (eResult != RtspAnswerResult::kDone) {
    VQC_LOG(5, kTag, "VqcId[%03d]GetRTPOverTCP msg Handler error %x, m_nRtspMsgLen:%u ", StreamId(),
            static_cast<uint32_t>(RtspAnswerResultCode(eResult)), uLen);
    return false;
  }
  return OnRtspMessage();
}

bool RtspDataLoop::InRtspBody() const { return m_pRequest && m_pRequest->IsReadingBody(); }

// A whole answer was parsed: heartbeat and play-control answers go to the client.
bool RtspDataLoop::OnRtspMessage() {
  const RtspPendingRequest& stAnswered = m_pRequest->GetAnswered();
  if (m_bTeardown.load() && stAnswered.IsMethod("TEARDOWN")) {
    m_bTeardownAnswered.store(1);
    return true;
  }
  if (!stAnswered.IsHeartBeat()) return true;
  uint32_t uCode = m_pRequest->GetResponseCode();
  int32_t iResult = uCode == kStatusOk ? 0 : static_cast<int32_t>(uCode);
  return m_pOwner->DoHeartBeatResult(stAnswered.szMethod, iResult) == 0;
}

void RtspDataLoop::ClearMessage() {
  char* pszMsg = m_pRequest->GetMsgBuffer();
  if (pszMsg) memset(pszMsg, 0, CRtspRequest::kMsgBufferSize + 1);
  m_pRequest->SetMsgLength(0);
}

// ---- frames ------------------------------------------------------------------------------

void RtspDataLoop::OnFrame(uint8_t uChannel, uint8_t* pPayload, uint32_t uLen) {
  if (m_bTeardown.load()) return;
  CMediaSubsession* pSubsession = nullptr;
  if (m_channelMap.FindRtp(uChannel, &pSubsession)) {
    // The channel is known as an RTP channel but has no subsession; the payload is dropped here
    // and not taken for RTCP.
    if (!pSubsession) return;
    pSubsession->OutRTPData(pPayload, uLen);
    MaybeSendReport(pSubsession);
    return;
  }
  CMediaSubsession* pRtcpOwner = m_channelMap.FindRtcp(uChannel);
  if (pRtcpOwner) pRtcpOwner->InputRtcp(pPayload, uLen);
  // The watcher sees each packet that is not on an RTP channel, even when no subsession owns the
  // channel.
  m_byeWatcher.CheckPacket(pPayload, uLen);
  VQC_LOG(2, kTag, "VqcId[%03d]other m_nStreamChannelId:= %u, nPacketSize:%u", StreamId(), uChannel, uLen);
}

void RtspDataLoop::MaybeSendReport(CMediaSubsession* pSubsession) {
  if (!m_pStream || !m_pStream->GetPushBlock().bSendRtcp) return;
  int64_t llNow = static_cast<int64_t>(ZRT_GetTimeTick64());
  // The gap must be exceeded: with RRGap at 5000, a difference of 5000 still waits and 5001 sends.
  if (llNow - pSubsession->GetLastRRTime() <= m_pStream->GetPushBlock().RRGap) return;
  SendRtcpRR(pSubsession);
  // The time is stored whatever SendRtcpRR returned, so a failed report is not retried with every
  // following packet but waits for the next gap.
  pSubsession->SetLastRRTime(llNow);
}

int32_t RtspDataLoop::SendRtcpRR(CMediaSubsession* pSubsession) {
  if (!m_pRequest || !m_pStream || !m_pStream->GetPushBlock().bSendRtcp) return VQC_ERR_CREATE;
  const uint8_t* pReport = nullptr;
  uint32_t uLen = 0;
  if (pSubsession->BuildRtcpRR(&pReport, &uLen) != 0 || !pReport || uLen == 0 ||
      uLen + kFrameHeaderLen > kRtcpFrameMax) {
    pSubsession->ResetRtcpRR();
    return VQC_ERR_CREATE;
  }
  RtspAsyncInfo* pInfo = RtspAsyncInfo::Create(RtspAsyncInfo::kIoSend, m_pRequest, m_pStream,
                                               m_pOwner->GetManageId(), m_pOwner->GetManageGeneration(), "RTCP_RR", "");
  char* pFrame = pInfo ? new (std::nothrow) char[uLen + kFrameHeaderLen] : nullptr;
  if (!pFrame) {
    RtspAsyncInfo::Free(pInfo);
    pSubsession->ResetRtcpRR();
    return VQC_ERR_CREATE;
  }
  pFrame[0] = static_cast<char>(InterleavedFrameParser::kFrameMarker);
  pFrame[1] = static_cast<char>(pSubsession->GetRtcpChannel());
  pFrame[2] = static_cast<char>(uLen >> 8);
  pFrame[3] = static_cast<char>(uLen & 0xFF);
  memcpy(pFrame + kFrameHeaderLen, pReport, uLen);
  pSubsession->ResetRtcpRR();
  // The frame lives with the record until the send completes.
  pInfo->pOwnedData = pFrame;
  pInfo->uOwnedLen = uLen + kFrameHeaderLen;
  VQC_LOG(2, kTag, "id[%d]AsyncSend RTCP_RR %p %u", StreamId(), static_cast<void*>(pFrame), uLen + kFrameHeaderLen);
  if (m_pRequest->AsyncSendExt(pFrame, uLen + kFrameHeaderLen, &CRtspRequest::AsyncCbf, pInfo) != 0) {
    RtspAsyncInfo::Free(pInfo);
    return VQC_ERR_CREATE;
  }
  return 0;
}

void RtspDataLoop::HandleAfterRTCPBYE(void* pStream, const char* pszText) {
  VQC_LOG(2, kTag, "HandleAfterRTCPBYE");
  VQStream* pRecord = static_cast<VQStream*>(pStream);
  if (!pRecord || !pRecord->GetMsgHandler() || !pszText) return;
  pRecord->PostMessage(VQC_MSG_CLOSED, const_cast<char*>(pszText), static_cast<uint32_t>(strlen(pszText)));
}

// ---- teardown --------------------------------------------------------------------------------

void RtspDataLoop::SignalTeardownEnd() {
  // The exchange lets only the first caller post, so the semaphore is raised at most once.
  if (m_bTeardownSignalled.exchange(1) == 0) m_teardownEnded.Post();
}

bool RtspDataLoop::WaitTeardownAnswer(uint32_t uWaitMs) {
  // With no loop running and no signal given, nothing would ever post, so waiting is pointless. A
  // loop that has already ended may have left its signal, which the wait below then collects at
  // once.
  if (!m_bRunning.load() && !m_bTeardownSignalled.load()) return false;
  return m_teardownEnded.TimedWait(uWaitMs) == 0;
}
