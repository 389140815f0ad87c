// CRtspRequest: turning the collected bytes into a parsed answer and acting on it.
#include <stdio.h>
#include <string.h>

#include <new>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/util/StringUtil.h"
#include "rtsp/CRtspRequest.h"
#include "rtsp/IRtspMediaSession.h"
#include "rtsp/IRtspSubsession.h"
#include "rtsp/RtspRequestText.h"
#include "rtsp/RtspResponseParser.h"
#include "vqc.h"

namespace {

const char* const kTag = "RTSPC";
const uint32_t kStatusTextSize = 64;

bool StartsWithNoCase(const char* psz, const char* pszPrefix) {
  return ZRT_Strncasecmp(psz, pszPrefix, static_cast<uint32_t>(strlen(pszPrefix))) == 0;
}

// The message text as it may appear in a log line or a report.
std::string MaskedText(const char* pText, uint32_t uLen) {
  // strnlen stops at the first zero byte or at uLen, and the temporary string supplies the
  // terminator that pText need not have. When memory runs out the result is an empty text, so a
  // log line can lose its message but does not break the parsing.
  std::string strMasked;
  try {
    MaskRtspTextForLog(std::string(pText, strnlen(pText, uLen)).c_str(), &strMasked);
  } catch (const std::bad_alloc&) {
    strMasked.clear();
  }
  return strMasked;
}

}  // namespace

// What the walk over the header lines of one message collects.
struct CRtspRequest::HeaderScan {
  const char* pHeader = nullptr;  // the original header text, for logs
  uint32_t uHeadLen = 0;
  // Set by ApplyCSeq on a mismatch. EvaluateStatus passes it on for status 200 and for a 401 that
  // will be retried; other codes bring their own result.
  int32_t iRet = 0;
  // Ends the walk: header lines after the one that set it are not applied.
  bool bStop = false;
  // This pointer and pszLocation point into the copy made by ParseRecvMsg, so they are valid only
  // until that copy is deleted.
  const char* pszAuthenticate = nullptr;
  const char* pszLocation = nullptr;
  bool bHasAnswered = false;
  RtspPendingRequest stAnswered;  // the request this message answers
};

// ProcessHeader frames and parses the message first, then the result picks the path. An unfinished
// message changes nothing in the queue, a failure takes off the oldest pending request, a server
// ANNOUNCE goes to the host, and anything else goes to the handler of the request it answers.
int32_t CRtspRequest::ProcessResponseHandler(char* pBuf, uint32_t uLen) {
  if (m_pStream) m_pStream->RefreshLastPacketTime();
  int32_t iRet = ProcessHeader(pBuf, uLen);
  // The framer is not reset here: it keeps what it has found so far for the next call, when more
  // bytes have been collected.
  if (iRet == kResultIncomplete) return iRet;
  if (iRet != 0) {
    // The failed answer has used up its request. Without the pop, the next answer would be
    // compared with a CSeq that is already dealt with. A redirect also comes through here, as its
    // result is not 0.
    PopAnswered();
    VQC_LOG(5, kTag, "Process header error %x %u", static_cast<uint32_t>(iRet), uLen);
    m_framer.Reset();
    return iRet;
  }
  // This must come before DeliverResponse, whose pop would remove a request that is still waiting
  // for its own answer.
  if (m_pStream && !m_pStream->IsPushMode() && m_strServerCmd == "ANNOUNCE") return DeliverServerAnnounce(pBuf);
  return DeliverResponse(pBuf, uLen);
}

int32_t CRtspRequest::ProcessHeader(char* pBuf, uint32_t uLen) {
  // The limit also protects the zero byte that DeliverResponse writes after the message. With uLen
  // at 32768 that byte can land at index 32768, which is the one extra byte of the message buffer.
  if (!pBuf || uLen > kMsgBufferSize) {
    VQC_LOG(5, kTag, "VqcId[%03d]Data length exceed the max length,len[%u]", StreamId(), uLen);
    return kResultNoMemory;
  }
  switch (m_framer.Feed(reinterpret_cast<const uint8_t*>(pBuf), uLen)) {
    case RtspMessageFramer::kTooLong:
      VQC_LOG(5, kTag, "VqcId[%03d]Data length exceed the max length,len[%u] m_uHeadLen %u m_uBodyLen:%u",
              StreamId(), uLen, m_framer.GetHeaderLength(), m_framer.GetBodyLength());
      return kResultNoMemory;
    case RtspMessageFramer::kFrameTooLong:
      VQC_LOG(5, kTag, "VqcId[%03d]interleaved frame before the response exceeds the max length,len[%u]", StreamId(),
              uLen);
      return kResultNoMemory;
    case RtspMessageFramer::kNeedMore:
      if (m_framer.IsHeaderFound()) {
        VQC_LOG(2, kTag,
                "VqcId[%03d]ProcessHeader continue Recv,m_nRtspMsgLen %u m_uHeadLen %u m_uRecvedBodyLen: %u, "
                "m_uBodyLen:%u m_uUnParseLen %u",
                StreamId(), uLen, m_framer.GetHeaderLength(), m_framer.GetReceivedBodyLength(),
                m_framer.GetBodyLength(), m_framer.GetUnparsedOffset());
      }
      return kResultIncomplete;
    case RtspMessageFramer::kComplete:
      break;
  }
  if (m_framer.GetSkippedFrames() > 0) {
    VQC_LOG(2, kTag, "recv RTCP/RTP Message before paly response, Message count: %u", m_framer.GetSkippedFrames());
  }
  // Interleaved frames skipped ahead of the answer stay in the buffer, so the header begins at the
  // message start and not at pBuf. The body is not passed on.
  int32_t iRet = ParseRecvMsg(pBuf + m_framer.GetMessageStart(), m_framer.GetHeaderLength());
  if (iRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d][id:%d]ParseRecvMsg failed ignore, nRet:%d", StreamId(), GetManageId(), iRet);
    // While the client is running, a refused answer is only logged. The 0 sends
    // ProcessResponseHandler on to DeliverResponse, which still pops the request and calls its
    // handler.
    if (IsClientRunning()) return 0;
  }
  return iRet;
}

bool CRtspRequest::IsClientRunning() const {
  return m_pClient && m_pClient->GetState() == IRtspRequestOwner::kStateRunning;
}

void CRtspRequest::PopAnswered() {
  if (m_cseqQueue.PopOldest(&m_stAnswered)) {
    VQC_LOG(2, kTag, "VqcId[%03d]seq %u outqueue", StreamId(), m_stAnswered.uCSeq);
  } else {
    // With nothing pending, the record is emptied so that DeliverResponse cannot call the handler
    // of an earlier request a second time.
    m_stAnswered = RtspPendingRequest();
  }
}

// A request of the server: handed to the host (header and body), not answered.
int32_t CRtspRequest::DeliverServerAnnounce(char* pBuf) {
  char* pMessage = pBuf + m_framer.GetMessageStart();
  uint32_t uMsgLen = m_framer.GetMessageLength();
  if (m_pStream && m_pStream->GetMsgHandler()) {
    m_pStream->PostMessage(VQC_MSG_ANNOUNCE, pMessage, uMsgLen);
  } else {
    VQC_LOG(2, kTag, "VqcId[%03d]Find ANNOUNCE msg, id[%d], msg[%.*s], len[%u]", StreamId(), GetManageId(),
            static_cast<int>(uMsgLen), pMessage, uMsgLen);
  }
  m_strServerCmd.clear();
  // The message buffer is cleared only when the message lies in it; for a caller's own buffer just
  // the framer starts afresh.
  if (pBuf == m_pszMsgBuf) {
    ClearMessage();
  } else {
    m_framer.Reset();
  }
  // No request was answered, so the result is the same as for an unfinished message and the
  // pending requests stay queued.
  return kResultIncomplete;
}

int32_t CRtspRequest::DeliverResponse(char* pBuf, uint32_t uLen) {
  PopAnswered();
  // The offsets have to be read before Reset. With 8 skipped bytes, a header of 120 and a body of
  // 200, the body starts at 128 and the message ends at 328; if uLen is 400, uRest below becomes
  // 72.
  uint32_t uStart = m_framer.GetMessageStart();
  uint32_t uBodyStart = uStart + m_framer.GetHeaderLength();
  uint32_t uMsgEnd = uBodyStart + m_framer.GetBodyLength();
  m_framer.Reset();
  if (m_stAnswered.pfnResponse) {
    // The handler sees the answer alone, whatever follows it in the buffer.
    char cFollowing = pBuf[uMsgEnd];
    // The byte overwritten here may be the first one of an interleaved frame, which is why it is
    // put back after the handler returns and before the rest is copied.
    pBuf[uMsgEnd] = '\0';
    // A DESCRIBE handler receives only the body; handlers of other methods receive the message
    // from its first header line.
    char* pData = m_stAnswered.IsMethod("DESCRIBE") ? pBuf + uBodyStart : pBuf + uStart;
    m_stAnswered.pfnResponse(m_stAnswered.pResponseCtx, pData);
    pBuf[uMsgEnd] = cFollowing;
  }
  uint32_t uRest = uLen - uMsgEnd;
  // Only a PLAY that is not a heartbeat hands the following bytes to the packet buffer. In the
  // other cases nothing is copied.
  if (uRest == 0 || !m_stAnswered.IsMethod("PLAY") || m_stAnswered.IsHeartBeat()) return 0;
  // The bytes after the PLAY answer are the first interleaved data.
  m_nPacketLen = static_cast<int32_t>(uRest);
  VQC_LOG(2, kTag, "uRemainDataLength: %u", uRest);
  // ProcessHeader has already limited uLen to kMsgBufferSize, so uRest passes the size test and
  // the error below is left for a missing packet buffer.
  if (uRest <= kMsgBufferSize && m_pszPacketBuf) {
    memcpy(m_pszPacketBuf, pBuf + uMsgEnd, uRest);
    m_nPacketPos = 0;
    return 0;
  }
  VQC_LOG(5, kTag, "Buffer to short: %u", uRest);
  VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, 0x81040008, "[id:%d]Buffer to short: %u", StreamId(),
             uRest);
  return kResultBufferShort;
}

int32_t CRtspRequest::ParseRecvMsg(const char* pHeader, uint32_t uHeadLen) {
  // A server request has no status line, so an ANNOUNCE leaves the code at 200.
  m_uResponseCode = 200;
  m_strServerCmd.clear();
  // A zero byte inside the header ends the copied text there. The parsing works on this copy
  // because lines are split in place, while pHeader stays whole for logs and for messages to the
  // host.
  size_t uCopyLen = strnlen(pHeader, uHeadLen);
  char* pszCopy = new (std::nothrow) char[uCopyLen + 1];
  if (!pszCopy) return kResultNoMemory;
  memcpy(pszCopy, pHeader, uCopyLen);
  pszCopy[uCopyLen] = '\0';

  HeaderScan stScan;
  stScan.pHeader = pHeader;
  stScan.uHeadLen = uHeadLen;
  // The request is only peeked at, since ApplyCSeq and ApplyTransport still need the queue as it
  // is. PopAnswered removes it once the header has been judged.
  stScan.bHasAnswered = m_cseqQueue.PeekOldest(&stScan.stAnswered);
  char* pszText = pszCopy;
  char* pszLine = pszCopy;
  NextRtspLine(&pszText, &pszLine);
  // Tested before the status line is parsed, because a request line carries no status code. The
  // server's CSeq is not compared with the queue.
  if (strncmp(pszLine, "ANNOUNCE", 8) == 0) {
    m_strServerCmd = "ANNOUNCE";
    delete[] pszCopy;
    return 0;
  }
  uint32_t uCode = 0;
  if (!ParseRtspStatusLine(pszLine, &uCode)) {
    std::string strLine = MaskedText(pszLine, static_cast<uint32_t>(strlen(pszLine)));
    printf("Parse ResponseCode failed, Message:\n %s\n", strLine.c_str());
    VQC_LOG(5, kTag, "VqcId[%03d]Parse ResponseCode failed, Message:\n %s", StreamId(), strLine.c_str());
    VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, 0x81040005,
               "[id:%d]Parse ResponseCode failed, Message:\n %s\n", StreamId(), strLine.c_str());
    delete[] pszCopy;
    return kResultProtocol;
  }
  // Stored before the walk, as ApplyCSeq logs it. The walk then runs to the empty line, the end of
  // the text or bStop.
  m_uResponseCode = uCode;
  while (!stScan.bStop && NextRtspLine(&pszText, &pszLine) && *pszLine) ApplyHeaderLine(pszLine, &stScan);
  // Must run before the copy is deleted, because the challenge and Location pointers in stScan
  // refer to it.
  int32_t iRet = EvaluateStatus(stScan.iRet, pHeader, uHeadLen, stScan);
  delete[] pszCopy;
  return iRet;
}

void CRtspRequest::ApplyHeaderLine(char* pszLine, HeaderScan* pScan) {
  const char* pszValue = nullptr;
  uint32_t uNumber = 0;
  // Each line takes effect as soon as it is met, so the order of the lines in the message matters
  // and a later stop does not undo earlier ones.
  switch (ClassifyRtspHeader(pszLine, &pszValue)) {
    case kRtspHeaderCSeq:
      pScan->bStop = !ApplyCSeq(pszValue, pScan);
      break;
    case kRtspHeaderContentLength:
      // The framer has taken the length; an unreadable one ends the header here as well.
      pScan->bStop = !ParseRtspUnsigned(pszValue, &uNumber);
      break;
    case kRtspHeaderContentBase:
      ApplyContentBase(pszValue);
      break;
    case kRtspHeaderSession:
      pScan->bStop = !ApplySession(pszValue);
      break;
    case kRtspHeaderTransport:
      // The value lies in this message's own copy, which the parser splits in place.
      ApplyTransport(pszLine + (pszValue - pszLine));
      break;
    case kRtspHeaderScale:
      pScan->bStop = !ApplyScale(pszValue);
      break;
    case kRtspHeaderRange:
      pScan->bStop = !ApplyRange(pszValue);
      break;
    case kRtspHeaderRtpInfo:
      ApplyRtpInfo(pszValue);
      break;
    case kRtspHeaderWwwAuthenticate:
      // The first challenge is kept unless a later one is Digest. Basic followed by Digest gives
      // Digest, Digest followed by Basic also gives Digest, and of two Digest lines the last is
      // used.
      if (!pScan->pszAuthenticate || StartsWithNoCase(pszValue, "Digest")) pScan->pszAuthenticate = pszValue;
      break;
    case kRtspHeaderLocation:
      pScan->pszLocation = pszValue;
      break;
    case kRtspHeaderPublic:
    case kRtspHeaderAllow:
    case kRtspHeaderOther:
      break;
  }
}

bool CRtspRequest::ApplyCSeq(const char* pszValue, HeaderScan* pScan) {
  uint32_t uCSeq = 0;
  if (!ParseRtspUnsigned(pszValue, &uCSeq) || uCSeq == 0) return false;
  uint32_t uQueueSize = 0;
  uint32_t uExpected = m_cseqQueue.ExpectedCSeq(&uQueueSize);
  std::string strMessage = MaskedText(pScan->pHeader, pScan->uHeadLen);
  // Answers must arrive in the order the queue expects. If it expects 7 and the answer carries 8,
  // iRet becomes kResultProtocol and the walk ends.
  if (uExpected != uCSeq) {
    VQC_LOG(5, kTag,
            "VqcId[%03d]Response CSeq is not match fatal error %u %u, seqQueSize:%u, message: \n%s\n", StreamId(),
            uExpected, uCSeq, uQueueSize, strMessage.c_str());
    VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, 0x81040006,
               "[id:%d]Response CSeq is not match fatal error %u %u, seqQueSize:%u, message: \n%s\n", StreamId(),
               uExpected, uCSeq, uQueueSize, strMessage.c_str());
    pScan->iRet = kResultProtocol;
    return false;
  }
  VQC_LOG(2, kTag, "VqcId[%03d]%s cmd response code is %u seq %u, id:[%d], message:\n%s\n", StreamId(),
          pScan->bHasAnswered ? pScan->stAnswered.szMethod : "", m_uResponseCode, uCSeq, StreamId(),
          strMessage.c_str());
  return true;
}

void CRtspRequest::ApplyContentBase(const char* pszValue) {
  // The copy is made before the lock is taken, and a failed allocation keeps the old URL. The swap
  // needs the mutex because requests are built from m_pszUrl.
  char* pszUrl = DuplicateString(pszValue);
  if (!pszUrl) return;
  ZRT_Guard guard(m_requestMutex);
  delete[] m_pszUrl;
  m_pszUrl = pszUrl;
}

bool CRtspRequest::ApplySession(const char* pszValue) {
  RtspSessionValue stSession;
  RtspSessionResult eResult = ParseRtspSession(pszValue, &stSession);
  if (eResult != kRtspSessionOk) {
    VQC_LOG(5, kTag, "VqcId[%03d]Missing or bad \"Session:\" header%s", StreamId(),
            eResult == kRtspSessionTooLong ? " (identifier longer than 127 characters)" : "");
    return false;
  }
  {
    ZRT_Guard guard(m_requestMutex);
    m_strSession = stSession.szId;
  }
  // The time-out is atomic and needs no lock. A Session line without one keeps the previous value,
  // which is 60 at the start.
  if (stSession.bHasTimeout) m_nSessionTimeout.store(stSession.iTimeout);
  return true;
}

void CRtspRequest::ApplyTransport(char* pszValue) {
  RtspTransportValue stTransport;
  if (!ParseRtspTransport(pszValue, &stTransport)) {
    VQC_LOG(5, kTag, "VqcId[%03d]ParseTransportParams failed, ClientId[%d]", StreamId(), GetManageId());
    return;
  }
  m_uInterleavedChannel = stTransport.uRtpChannel;
  RtspPendingRequest stAnswered;
  // The answered request is still the oldest in the queue at this point, so its context learns the
  // address, port and channel before its response handler runs.
  if (m_cseqQueue.PeekOldest(&stAnswered) && stAnswered.pResponseCtx) {
    stAnswered.pResponseCtx->SetMediaInfo(const_cast<char*>(stTransport.pszAddress), stTransport.uPort,
                                          stTransport.uRtpChannel);
  }
}

bool CRtspRequest::ApplyScale(const char* pszValue) {
  // Without a current subsession there is nothing to scale, and the line is passed over without
  // stopping the walk.
  if (!m_pSubsession) return true;
  float fScale = 0.0f;
  if (!ParseRtspScale(pszValue, &fScale)) return false;
  IRtspMediaSession* pSession = m_pSubsession->GetMediaSession();
  if (pSession) pSession->SetScale(fScale);
  return true;
}

bool CRtspRequest::ApplyRange(const char* pszValue) {
  if (!m_pSubsession) return true;
  double dStart = 0.0, dEnd = -1.0;
  if (!ParseRangeParam(pszValue, &dStart, &dEnd)) return false;
  // An end of -1 means that none was given. Start 10 with end 25 sets both times; start 10 with
  // end 10 or -1 sets only the start.
  bool bSetEnd = dEnd != -1.0 && dEnd > dStart;
  IRtspMediaSession* pSession = m_pSubsession->GetMediaSession();
  const char* pszMedium = m_pSubsession->GetMediumName();
  // The session-wide times follow the video subsession, or the only one there is, so the range of
  // an audio answer does not replace them. The subsession's own times are set in either case.
  if (pSession && ((pszMedium && strcmp(pszMedium, "video") == 0) || pSession->HasOneSubsession())) {
    pSession->SetPlayStartTime(dStart);
    if (bSetEnd) pSession->SetPlayEndTime(dEnd);
  }
  m_pSubsession->SetPlayStartTime(dStart);
  if (bSetEnd) m_pSubsession->SetPlayEndTime(dEnd);
  VQC_LOG(2, kTag, "VqcId[%03d]SetRange:[mediaName:%s,pt:%u]dStartTime:%f,dEndTime:%f", StreamId(),
          pszMedium ? pszMedium : "", m_pSubsession->GetPayloadFormat(), dStart, dEnd);
  return true;
}

bool CRtspRequest::ParseRangeParam(const char* pszValue, double* pdStart, double* pdEnd) {
  VQC_RTSP_SETTINGS* pSettings = m_pStream ? &m_pStream->GetProtocolSettings().stRtsp : nullptr;
  // NPT is the default and is written before parsing, so it also stands when the value cannot be
  // read; a clock range replaces it further down.
  if (pSettings) pSettings->uRangeType = VQC_RANGE_NPT;
  VQC_LOG(2, kTag, "Id = %d, Range Str = %s", StreamId(), pszValue);
  RtspRangeValue stRange;
  if (!ParseRtspRange(pszValue, &stRange)) return false;
  *pdStart = stRange.dStart;
  // For other forms *pdEnd keeps the caller's value, which ApplyRange has set to -1 for no end.
  if (stRange.eForm == kRtspRangeNpt || stRange.eForm == kRtspRangeClock || stRange.eForm == kRtspRangeNptNow) {
    *pdEnd = stRange.dEnd;
  }
  if (stRange.eForm == kRtspRangeClock) {
    if (pSettings) pSettings->uRangeType = VQC_RANGE_CLOCK;
    VQC_LOG(2, kTag, "VqcId[%03d]dStart:%lld,dEnd:%lld,Range:%s", StreamId(), static_cast<long long>(*pdStart),
            static_cast<long long>(*pdEnd), pszValue);
  }
  // The settings take the range only when its end is above 0; an open range leaves their earlier
  // start and end in place.
  if ((stRange.eForm == kRtspRangeNpt || stRange.eForm == kRtspRangeClock) && *pdEnd > 0 && pSettings) {
    pSettings->dStart = *pdStart;
    pSettings->dEnd = *pdEnd;
  }
  return true;
}

void CRtspRequest::ApplyRtpInfo(const char* pszValue) {
  VQC_LOG(3, kTag, "VqcId[%03d]Parsing RTP-Info, RTP-Info is:[%s]", StreamId(), pszValue);
  if (!m_pSubsession) return;
  // One entry's URL cannot be longer than the whole value, so this size serves every entry. If the
  // allocation fails, RTP-Info is ignored and the answer still counts.
  char* pszUrl = new (std::nothrow) char[strlen(pszValue) + 1];
  if (!pszUrl) return;
  uint16_t uSeq = 0;
  uint32_t uTimestamp = 0;
  const char* pszPos = pszValue;
  while (*pszPos) {
    bool bHasUrl = false;
    if (!ParseRtspRtpInfoEntry(&pszPos, pszUrl, &bHasUrl, &uSeq, &uTimestamp)) break;
    VQC_LOG(3, kTag, "VqcId[%03d]ParseRtpInfoParams, pRtpInfoUrl:[%s] ", StreamId(), bHasUrl ? pszUrl : "");
    if (bHasUrl) MatchRtpInfoEntry(pszUrl, uSeq, uTimestamp);
  }
  delete[] pszUrl;
}

void CRtspRequest::MatchRtpInfoEntry(const char* pszUrl, uint16_t uSeq, uint32_t uTimestamp) {
  IRtspMediaSession* pSession = m_pSubsession ? m_pSubsession->GetMediaSession() : nullptr;
  if (!pSession) return;
  // The subsessions are walked by index until GetSubsession returns null, and the first match ends
  // the search.
  for (uint32_t i = 0;; ++i) {
    IRtspSubsession* pSubsession = pSession->GetSubsession(i);
    if (!pSubsession) return;
    const char* pszPath = pSubsession->GetControlPath();
    VQC_LOG(3, kTag, "VqcId[%03d]pSubSession->ControlPath():[%s] ", StreamId(), pszPath ? pszPath : "");
    // An entry belongs to a subsession when its URL contains the control path, as one ending in
    // "/trackID=1" does for "trackID=1". Empty paths are skipped because an empty string is found
    // in every URL.
    if (!pszPath || *pszPath == '\0' || !ZRT_Strstr(pszUrl, pszPath)) continue;
    VQC_LOG(3, kTag, "VqcId[%03d]ParseRTPInfo, Match a subsession, RTP-Info URL:[%s] ", StreamId(), pszUrl);
    pSubsession->SetRtpInfo(pszUrl, uSeq, uTimestamp);
    const char* pszMedium = pSubsession->GetMediumName();
    // The video subsession becomes the current one, so Scale or Range lines that follow in the
    // same message apply to it.
    if (pszMedium && strcmp(pszMedium, "video") == 0) m_pSubsession = pSubsession;
    return;
  }
}

// Turns the status code into the final result. The walk's own result counts only for 200 and an
// accepted 401; every code without a case of its own, 404 or 201 alike, ends as kResultProtocol.
int32_t CRtspRequest::EvaluateStatus(int32_t iRet, const char* pHeader, uint32_t uHeadLen, const HeaderScan& stScan) {
  switch (m_uResponseCode) {
    case 200:
      return iRet;
    case 401:
      // The challenge is null when the answer had no WWW-Authenticate line. On 1 the resend flag
      // is set under the request mutex and the answer takes the normal path, so its request is
      // popped like any other.
      if (HandleAuthMsg(stScan.pszAuthenticate) == 1) {
        ZRT_Guard guard(m_requestMutex);
        m_bResend = 1;
        return iRet;
      }
      return kResultAuthRefused;
    case 301:
    case 302:
      return FollowRedirect(stScan.pszLocation);
    case 500:
      if (m_pStream && m_pStream->GetMsgHandler()) {
        m_pStream->PostMessage(VQC_MSG_ANNOUNCE, const_cast<char*>(pHeader), uHeadLen);
      }
      return kResultProtocol;
    default: {
      char szStatus[kStatusTextSize];
      // A 32-bit number has at most ten digits, so the text always fits and iLen is its true
      // length: 404 is posted as "404" with length 3.
      int iLen = snprintf(szStatus, sizeof(szStatus), "%u", m_uResponseCode);
      if (m_pStream && m_pStream->GetMsgHandler()) {
        m_pStream->PostMessage(VQC_MSG_STATUS, szStatus, static_cast<uint32_t>(iLen));
      }
      VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, 0x81040007, "[id:%d]protocol err! m_uResponseCode:%u",
                 StreamId(), m_uResponseCode);
      return kResultProtocol;
    }
  }
}

// The stream's URL becomes the Location, without credentials; the challenge of
// the old server is forgotten, so that credentials go only to the new one
// after it has asked for them.
int32_t CRtspRequest::FollowRedirect(const char* pszLocation) {
  if (!pszLocation) {
    VQC_LOG(5, kTag, "VqcId[%03d]redirect %u without a Location", StreamId(), m_uResponseCode);
    return kResultProtocol;
  }
  // The user information is removed in place, so this needs a writable copy of its own.
  char* pszUrl = DuplicateString(pszLocation);
  if (!pszUrl) return kResultNoMemory;
  RemoveRtspUrlUserInfo(pszUrl);
  // False without a stream as well. The result is checked only after both temporary texts have
  // been released.
  bool bStored = m_pStream && m_pStream->SetUrl(pszUrl);
  char* pszMasked = MaskUrlCredentials(pszUrl);
  VQC_LOG(2, kTag, "VqcId[%03d]redirect %u to [%s]", StreamId(), m_uResponseCode, pszMasked ? pszMasked : "");
  delete[] pszMasked;
  delete[] pszUrl;
  if (!bStored) return kResultNoMemory;
  ZRT_Guard guard(m_requestMutex);
  // Reached only once the new URL is stored, so a failed redirect keeps the old challenge.
  m_cAuthentic.ClearChallenge();
  return kResultRedirect;
}
