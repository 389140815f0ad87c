/*
 * Runs the opening, upkeep and closing of one RTSP session as a state machine. OpenRtspClient
 * connects, sends OPTIONS and then sleeps on a semaphore, while DoSignal takes each answer, lets
 * ApplyAnswer move the state and lets SendStateRequest send what the new state calls for: OPTIONS,
 * DESCRIBE or ANNOUNCE, one SETUP per subsession, then PLAY or RECORD. SignalOpenResult wakes the
 * opener. Once open, a timer sends heartbeats and the subsession callbacks pass media and messages
 * on to the stream. Closing goes in a fixed order: timer, TEARDOWN, data loop, connection,
 * subsession sockets, and CloseRtspClient then destroys the subsessions.
 */
#include "rtsp/CRTSPClient.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "core/TimerService.h"
#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/log/ReportCodes.h"
#include "foundation/util/UrlAuthority.h"
#include "net/Manage.h"
#include "rtsp/Authentic.h"
#include "rtsp/CMediaSession.h"
#include "rtsp/CMediaSubsession.h"
#include "rtsp/CMediaSubsessionIterator.h"
#include "rtsp/CRtspRequest.h"
#include "rtsp/RtspDataLoop.h"
#include "vqc.h"

namespace {

const char* const kTag = "RTSPC";
const char* const kCoreTag = "VQC";
const char kScheme[] = "rtsp://";
// sizeof counts the closing zero byte, so 8 - 1 = 7 characters are compared.
const uint32_t kSchemeLen = sizeof(kScheme) - 1;
const uint8_t kNoChannel = 255;
// Microseconds of 9999-12-31T23:59:59Z: the last time a clock range can carry.
const double kMaxClockUs = 253402300799.0 * 1000000.0;

// "YYYYMMDDThhmmssZ" of a time in microseconds since 1970: false when it
// lies outside what the text can carry.
bool FormatClockText(double dTimeUs, char* pszOut, size_t uSize) {
  // Written as a negated comparison so that NaN is refused too; a plain dTimeUs < 0.0 would let it
  // through to the integer cast.
  if (!(dTimeUs >= 0.0) || dTimeUs > kMaxClockUs) return false;
  ZRT_ExpTime stTime;
  if (ZRT_ExpTimeFromTime(&stTime, static_cast<int64_t>(dTimeUs), 0) != 0) return false;
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections: time 0 becomes
  // 19700101T000000Z.
  int iLen = snprintf(pszOut, uSize, "%04d%02d%02dT%02d%02d%02dZ", stTime.tm_year + 1900, stTime.tm_mon + 1,
                      stTime.tm_mday, stTime.tm_hour, stTime.tm_min, stTime.tm_sec);
  // snprintf returns the length the whole text needs, so a value of uSize or more means the text
  // was cut off and must not be used.
  return iLen > 0 && static_cast<size_t>(iLen) < uSize;
}

}  // namespace

CRTSPClient::CRTSPClient(VQStream* pStream) : m_pStream(pStream) {}

// Releases only the semaphore. The request, media session, iterator and data loop are released by
// Destroy, so a client has to end there and not through a bare delete.
CRTSPClient::~CRTSPClient() {
  if (m_hOpenSem) ZRT_SemDestroy(m_hOpenSem);
}

int32_t CRTSPClient::StreamId() const { return m_pStream ? m_pStream->GetId() : -1; }

// Null when there is no Manage object. The mutex is looked up by the registry id, so it belongs to
// this client only after Prepare has registered it.
ZRT_Mutex* CRTSPClient::RegistryMutex() const {
  Manage* pManage = Manage::Object();
  return pManage ? pManage->getMutex(m_nMangerId) : nullptr;
}

bool CRTSPClient::IsUdp() const { return m_pStream && m_pStream->GetTransmitMode() == VQC_TRANSMIT_UDP; }

// ---- creation ------------------------------------------------------------------------------

CRTSPClient* CRTSPClient::Prepare(CRTSPClient* pClient) {
  // Takes over pClient: each failure below destroys it and returns null, so the caller may go on
  // only with the returned pointer. Registration comes last, so that an id is taken only for a
  // client whose semaphore, data loop and request exist.
  if (!pClient) return nullptr;
  VQStream* pStream = pClient->m_pStream;
  if (pClient->init() != 0) {
    VQC_LOG(5, kCoreTag, "id[%d]CRTSPClient init failed", pStream->GetId());
    Destroy(pClient);
    return nullptr;
  }
  pClient->m_pRequest = CRtspRequest::CreateNew(pStream, pClient);
  if (!pClient->m_pRequest) {
    VQC_LOG(5, kCoreTag, "id[%d]Create CRtspRequest failed", pStream->GetId());
    Destroy(pClient);
    return nullptr;
  }
  Manage* pManage = Manage::Object();
  // Register fills in the id and the generation; an id that is negative afterwards means that none
  // was given.
  if (pManage) pManage->Register(&pClient->m_nMangerId, &pClient->m_uManageGeneration);
  if (!pManage || pClient->m_nMangerId < 0) {
    VQC_LOG(5, kCoreTag, "id[%d]no registry id for CRTSPClient", pStream->GetId());
    Destroy(pClient);
    return nullptr;
  }
  return pClient;
}

// Makes what the open needs before a request exists. On failure it leaves the members made so far
// in place, because Prepare then calls Destroy, which releases them.
int32_t CRTSPClient::init() {
  // The count starts at 0, so that OpenRtspClient blocks until SignalOpenResult posts.
  m_hOpenSem = ZRT_SemCreate(0);
  if (!m_hOpenSem) {
    // Both error codes are read before logging, whose own system calls could overwrite them.
    uint32_t uZrtErr = ZRT_GetLastError();
    uint32_t uSysErr = ZRT_GetSystemLastError();
    VQC_LOG(5, kTag, "VqcId[%03d]Create semaphore failed,nZrtLastErr:%u,nSysLastErr:%u", StreamId(), uZrtErr, uSysErr);
    VQC_REPORT(m_pStream->GetReporter(), kReportRtspSemaphore,
               "[id:%d]Create semaphore failed,nZrtLastErr:%u,nSysLastErr:%u", StreamId(), uZrtErr, uSysErr);
    return VQC_ERR_CREATE;
  }
  m_pDataLoop = new (std::nothrow) RtspDataLoop(m_pStream, this);
  if (!m_pDataLoop || m_pDataLoop->Init() != 0) return VQC_ERR_CREATE;
  return 0;
}

// Also serves for a client that Prepare built only in part, so the members may still be null. The
// iterator goes first because it holds a reference to the media session.
void CRTSPClient::Destroy(CRTSPClient* pClient) {
  if (!pClient) return;
  delete pClient->m_pIterator;
  pClient->m_pIterator = nullptr;
  CMediaSession::Destroy(pClient->m_pMediaSession);
  pClient->m_pMediaSession = nullptr;
  CRtspRequest::Destroy(pClient->m_pRequest);
  pClient->m_pRequest = nullptr;
  delete pClient->m_pDataLoop;
  pClient->m_pDataLoop = nullptr;
  delete pClient;
}

// ---- URL, range and transport texts ---------------------------------------------------------------

int32_t CRTSPClient::ParseRTSPURL(const char* pszUrl, char* pszHost, uint16_t* puPort, uint32_t* pbIpv6,
                                  int32_t iId) {
  // Returns 1 for success and 0 for failure, the reverse of the 0-is-success codes used by most
  // methods here. pszHost must hold kHostSize bytes. The port and the IPv6 flag are written only
  // on success, so a refused URL leaves the caller's earlier values.
  UrlAuthority stAddress;
  switch (stAddress.Split(pszUrl, kRtspAddressRules)) {
    case UrlAuthority::kOk:
      break;
    case UrlAuthority::kNoScheme:
      VQC_LOG(2, kTag, "VqcId[%03d]URL is not of the form \" %s \"", iId, kScheme);
      return 0;
    case UrlAuthority::kUnclosedBracket:
      VQC_LOG(2, kTag, "VqcId[%03d]URL has no ']' after '['", iId);
      return 0;
    case UrlAuthority::kNoPortDigits:
      VQC_LOG(2, kTag, "VqcId[%03d]No port number follows ':'", iId);
      return 0;
    case UrlAuthority::kBadPort:
      VQC_LOG(2, kTag, "VqcId[%03d]Bad port number", iId);
      return 0;
    case UrlAuthority::kHostTooLong:
    case UrlAuthority::kBadHost:
      VQC_LOG(2, kTag, "VqcId[%03d]URL is pcToo long", iId);
      return 0;
  }
  if (!stAddress.CopyHost(pszHost, kHostSize)) return 0;
  *puPort = stAddress.Port();
  if (pbIpv6) *pbIpv6 = stAddress.IsBracketHost() ? 1 : 0;
  return 1;
}

// Stores the address family in m_bIpv6 as a side effect; DoSetup later passes it to InitSocket to
// choose the kind of UDP socket.
int32_t CRTSPClient::ParseRTSPURL(const char* pszUrl, char* pszHost, uint16_t* puPort) {
  return ParseRTSPURL(pszUrl, pszHost, puPort, &m_bIpv6, StreamId());
}

// Leaves either one complete header line, CRLF included, or an empty text, never a partial line.
// pszOut must hold kRangeTextSize bytes. Times are seconds for npt and microseconds since 1970 for
// clock. A negative or NaN start gives the empty text, so that no Range header is sent.
void CRTSPClient::CreateRangeString(uint32_t uRangeType, double dStart, double dEnd, char* pszOut) {
  pszOut[0] = '\0';
  if (!(dStart >= 0.0)) return;
  char szStart[32];
  char szEnd[32];
  int iLen = -1;
  // An end of 0 or less means play without an end, so nothing follows the dash: a start of 10
  // gives npt=10.000-.
  if (!(dEnd > 0.0)) {
    if (uRangeType == VQC_RANGE_CLOCK) {
      if (FormatClockText(dStart, szStart, sizeof(szStart))) {
        iLen = snprintf(pszOut, kRangeTextSize, "Range: clock=%s-\r\n", szStart);
      }
    } else {
      iLen = snprintf(pszOut, kRangeTextSize, "Range: npt=%.3f-\r\n", dStart);
    }
  } else if (uRangeType == VQC_RANGE_NPT) {
    // With start 10 and end 20.5 this gives npt=10.000-20.500. Types other than VQC_RANGE_NPT go
    // to the clock form, for which both times must be expressible.
    iLen = snprintf(pszOut, kRangeTextSize, "Range: npt=%.3f-%.3f\r\n", dStart, dEnd);
  } else if (FormatClockText(dStart, szStart, sizeof(szStart)) && FormatClockText(dEnd, szEnd, sizeof(szEnd))) {
    iLen = snprintf(pszOut, kRangeTextSize, "Range: clock=%s-%s\r\n", szStart, szEnd);
  }
  // iLen is still -1 when a clock time could not be written. That case and a cut-off line both end
  // as the empty text.
  if (iLen < 0 || static_cast<uint32_t>(iLen) >= kRangeTextSize) pszOut[0] = '\0';
}

// Builds the last header of a SETUP: the second CRLF is the empty line that ends the request's
// headers, so nothing can be appended after it. False for an unknown mode, which leaves pszOut
// unwritten, or when the text does not fit in kTransportTextSize.
bool CRTSPClient::CreateTransportString(uint32_t uMode, uint16_t uClientPort, uint32_t uChannel, bool bRecord,
                                        char* pszOut) {
  const char* pszMode = bRecord ? ";mode=record" : "";
  int iLen = -1;
  if (uMode == VQC_TRANSMIT_UDP) {
    // RTP takes the given port and RTCP the next one, so client port 5000 is announced as
    // 5000-5001. The interleaved channels below pair up in the same way.
    iLen = snprintf(pszOut, kTransportTextSize, "Transport: RTP/AVP;unicast;client_port=%u-%u%s\r\n\r\n", uClientPort,
                    uClientPort + 1u, pszMode);
  } else if (uMode == VQC_TRANSMIT_TCP) {
    iLen = snprintf(pszOut, kTransportTextSize, "Transport: RTP/AVP/TCP;unicast;interleaved=%u-%u%s\r\n\r\n",
                    uChannel, uChannel + 1u, pszMode);
  }
  return iLen > 0 && static_cast<uint32_t>(iLen) < kTransportTextSize;
}

// ---- open -------------------------------------------------------------------------------------------

int32_t CRTSPClient::OpenRtspClient(Authentic* pAuth) {
  // Taken before the connect, so that the time spent connecting also counts against the limit that
  // ElapsedCheck applies to every later step.
  m_ullOpenStartMs = ZRT_GetTimeTick64();
  char szHost[kHostSize];
  uint16_t uPort = 0;
  if (!ParseRTSPURL(m_pStream->GetUrl(), szHost, &uPort)) {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]ParseRTSPURL failed", StreamId(), m_nMangerId);
    return VQC_ERR_PARAM;
  }
  uint32_t uTimeout = m_pStream->GetTimeout();
  int32_t iRet = m_pRequest->Connect(szHost, uPort, uTimeout);
  if (iRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]Connect failed", StreamId(), m_nMangerId);
    return iRet;
  }
  iRet = DoOptions(pAuth);
  if (iRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]Do options error %d", StreamId(), m_nMangerId, iRet);
    return iRet;
  }
  // This wait gets the full timeout afresh. With a timeout of 5000 ms and a connect that took 2000
  // ms it may last until 7000 ms after the start, although DoSignal stops advancing the sequence
  // after 5000 ms.
  if (SemTimedWait(m_hOpenSem, uTimeout) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]rtsp open timeout state %u", StreamId(), m_nMangerId, m_enState.load());
    return VQC_ERR_TIMEOUT;
  }
  // Being woken says only that the sequence ended. The state tells success from failure, and
  // m_uOpenResult then holds the code that was stored before the post.
  if (m_enState.load() != kStateRun) {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]rtsp open error state %u", StreamId(), m_nMangerId, m_enState.load());
    return static_cast<int32_t>(m_uOpenResult.load());
  }
  if (!m_pStream->GetPushBlock().bNoHeartbeat) {
    iRet = StartHeartBeat();
    if (iRet != 0) {
      // Unlike the failures above, this one comes after PLAY or RECORD was answered, so the server
      // already holds a running session; the flag records that a TEARDOWN is due.
      m_bTeardownAfterFailedOpen = true;
      return iRet;
    }
  }
  m_bOpened = 1;
  if (IsUdp()) m_pStream->NotifyConnectInfo(1);
  return 0;
}

// Starts the periodic timer and keeps its id in m_hEvent for CloseTimer. Returns 0, or VQC_ERR_IO
// with m_hEvent set to kNoTimer.
int32_t CRTSPClient::StartHeartBeat() {
  int32_t iPeriod = m_pRequest->CalcHeartBeatInterval();
  uint32_t uTimerId = kNoTimer;
  bool bTableFull = false;
  // The timer takes a unit a thousand times finer than the interval, so 30 becomes 30000. The
  // product is 32 bits wide, which limits the interval to 4294967.
  uint32_t uRet = TimerSetTimer(&CRTSPClient::HeartBeatTimerProc, this, static_cast<uint32_t>(iPeriod) * 1000u,
                                &uTimerId, 0, &bTableFull);
  if (uRet == 0) {
    m_hEvent = uTimerId;
    return 0;
  }
  VQC_LOG(5, kTag, "VqcId[%03d]id[%d]m_hEvent:%d VQC_SetTimer error nRet:%d", StreamId(), m_nMangerId,
          static_cast<int32_t>(uTimerId), static_cast<int32_t>(uRet));
  ReportHeartBeatRefused(bTableFull);
  // A failed call may still have handed out an id. It is released here, so that no timer keeps
  // calling back into a client whose open has failed.
  if (uTimerId != kNoTimer) TimerKillTimer(uTimerId);
  m_hEvent = kNoTimer;
  return VQC_ERR_IO;
}

// The open fails and the stream closes again at once (TEARDOWN, port pairs
// back to the pool); the host learns why from the report.
void CRTSPClient::ReportHeartBeatRefused(bool bTableFull) {
  char szCause[64];
  if (bTableFull) {
    snprintf(szCause, sizeof(szCause), "timer table full, all %u slots in use", kTimerSlotCount);
  } else {
    snprintf(szCause, sizeof(szCause), "timer not started");
  }
  MaskedUrl url(m_pStream->GetUrl());
  VQC_LOG(5, kTag, "VqcId[%03d]id[%d]no heartbeat timer: %s, Url[%s]", StreamId(), m_nMangerId, szCause, url.Get());
  VQC_REPORT(m_pStream->GetReporter(), kReportRtspHeartBeatTimer, "[id:%d]no heartbeat timer: %s, Url[%s]",
             StreamId(), szCause, url.Get());
}

// Used for the first request, with the caller's credentials, and again by SendStateRequest with
// null after a redirect or an authentication retry.
int32_t CRTSPClient::DoOptions(Authentic* pAuth) {
  if (!m_pRequest) return VQC_ERR_STATE;
  int32_t iRet = m_pRequest->SendRequest("OPTIONS", "", &CRTSPClient::OnOptionsResponse, this,
                                         m_pStream->GetTimeout(), pAuth);
  if (iRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]Send OPTIONS failed,id[%d]", StreamId(), m_nMangerId);
  } else {
    VQC_LOG(2, kTag, "VqcId[%03d]Send OPTIONS success,id[%d]", StreamId(), m_nMangerId);
  }
  return iRet;
}

void CRTSPClient::OnOptionsResponse(IRtspRequestOwner* pContext, char* pData) {
  CRTSPClient* pClient = static_cast<CRTSPClient*>(pContext);
  // Looks for the method name anywhere in the zero-terminated answer. The flag is only ever raised
  // here, so a later OPTIONS answer without the name does not withdraw it.
  if (pClient && pData && strstr(pData, "GET_PARAMETER")) pClient->m_bGetParameterOffered.store(1);
}

// ---- the sequence ---------------------------------------------------------------------------------

int32_t CRTSPClient::SignalOpenResult(uint32_t uCode) {
  // The code is stored before the post, because the opener may read it the moment it wakes.
  m_uOpenResult.store(uCode);
  if (m_hOpenSem) ZRT_SemPost(m_hOpenSem);
  return 0;
}

// One time budget covers the whole opening sequence, redirects included, since the start time is
// not reset. With a timeout of 10000 ms and 3200 ms elapsed, 6800 is left; at exactly 10000 the
// check still passes with 0 left. *puRemainingMs is written only on success.
int32_t CRTSPClient::ElapsedCheck(uint32_t* puRemainingMs) {
  uint64_t ullElapsed = ZRT_GetTimeTick64() - m_ullOpenStartMs;
  uint32_t uTimeout = m_pStream->GetTimeout();
  if (ullElapsed > uTimeout) {
    MaskedUrl url(m_pStream->GetUrl());
    VQC_LOG(5, kTag, "VqcId[%03d]DoSignal failed nDiffTime:%llu,uTimeOut:%u, id[%d], url[%s]", StreamId(),
            static_cast<unsigned long long>(ullElapsed), uTimeout, m_nMangerId, url.Get());
    VQC_REPORT(m_pStream->GetReporter(), kReportRtspSequenceTime,
               "[id:%d]DoSignal failed m_enState:%u,nDiffTime:%llu,uTimeOut:%u, url[%s]", StreamId(), m_enState.load(),
               static_cast<unsigned long long>(ullElapsed), uTimeout, url.Get());
    return VQC_ERR_STATE;
  }
  *puRemainingMs = uTimeout - static_cast<uint32_t>(ullElapsed);
  return 0;
}

// Entry point for each answer of the opening sequence. A failure is only returned, without waking
// the opener, so the caller has to hand the code to SignalOpenResult or OpenRtspClient waits out
// its timeout.
int32_t CRTSPClient::DoSignal(const char* /*pszMethod*/, RtspAnswerResult eResult, Authentic* /*pAuth*/, bool bResend) {
  char szHost[kHostSize];
  uint16_t uPort = 0;
  // Host and port are not used further here. The call confirms that the current URL can be parsed
  // and refreshes m_bIpv6, which matters when a redirect has changed the URL.
  if (!ParseRTSPURL(m_pStream->GetUrl(), szHost, &uPort)) {
    MaskedUrl url(m_pStream->GetUrl());
    VQC_LOG(5, kTag, "VqcId[%03d]ParseRTSPURL failed,id[%d], url[%s]", StreamId(), m_nMangerId, url.Get());
    return VQC_ERR_PARAM;
  }
  // Checked before the elapsed time, because the limit belongs to the opening only: answers to
  // heartbeats arrive long after it has passed.
  if (m_enState.load() == kStateRun) return 0;
  uint32_t uRemainingMs = 0;
  int32_t iRet = ElapsedCheck(&uRemainingMs);
  if (iRet != 0) return iRet;
  switch (ApplyAnswer(eResult, bResend, uRemainingMs, &iRet)) {
    case kStepFailed:
      return iRet;
    case kSequenceDone:
      return 0;
    case kSendNext:
      break;
  }
  return SendStateRequest();
}

// Moves the state according to the answer but sends nothing. kSendNext asks DoSignal to send the
// request of whichever state now holds, and on kStepFailed *piRet has the code. With two
// subsessions the states run OPTIONS, DESCRIBE, SETUP, SETUP, PLAY, then run.
CRTSPClient::Step CRTSPClient::ApplyAnswer(RtspAnswerResult eResult, bool bResend, uint32_t uRemainingMs,
                                           int32_t* piRet) {
  int32_t iResult = RtspAnswerResultCode(eResult);
  MaskedUrl url(m_pStream->GetUrl());
  switch (m_enState.load()) {
    case kStateOptions:
      if (eResult == RtspAnswerResult::kRedirect) return ApplyRedirect(kReportRtspRedirectOptions, uRemainingMs, piRet);
      if (eResult == RtspAnswerResult::kAuthRefused) return ApplyRefusal(kReportRtspAuthOptions, kStateOptions, piRet);
      // A resend keeps the state, so OPTIONS goes out once more, and it uses up the single
      // authentication retry that ApplyRefusal would otherwise grant.
      if (bResend) {
        m_bAuthRetried = 1;
      } else {
        m_enState.store(kStateDescribe);
      }
      return kSendNext;
    case kStateDescribe:
      if (eResult == RtspAnswerResult::kRedirect) {
        return ApplyRedirect(kReportRtspRedirectDescribe, uRemainingMs, piRet);
      }
      // The retry starts over from OPTIONS rather than repeating DESCRIBE alone.
      if (eResult == RtspAnswerResult::kAuthRefused) return ApplyRefusal(kReportRtspAuthDescribe, kStateOptions, piRet);
      if (!bResend) m_enState.store(kStateSetup);
      return kSendNext;
    case kStateSetup:
      // From SETUP on, redirects and refusals get no special treatment: every nonzero result ends
      // the opening.
      if (iResult != 0) {
        VQC_LOG(5, kTag, "VqcId[%03d]DoSetup error[%d], url[%s]", StreamId(), iResult, url.Get());
        *piRet = iResult;
        return kStepFailed;
      }
      if (bResend) {
        // Without this flag DoSetup would advance the iterator, and the section whose SETUP has to
        // be repeated would be skipped.
        m_bRepeatSetup = true;
        return kSendNext;
      }
      // Counts answered SETUPs only; a resend returned above. The state stays at SETUP until each
      // subsession has its answer: with two, the first answer makes the count 1 and sends the next
      // SETUP, the second makes it 2 and moves on to PLAY.
      ++m_uSetupCount;
      if (m_pMediaSession && m_uSetupCount == m_pMediaSession->GetSubsessionCount()) {
        VQC_LOG(2, kTag, "VqcId[%03d]setupnum equal subsessionnum", StreamId());
        m_enState.store(kStatePlay);
      }
      return kSendNext;
    case kStatePlay:
      if (iResult != 0) {
        VQC_LOG(5, kTag, "VqcId[%03d]DoPlay error[%d], url[%s]", StreamId(), iResult, url.Get());
        *piRet = iResult;
        return kStepFailed;
      }
      if (bResend) return kSendNext;
      *piRet = HandleMsgAfterConnection();
      if (*piRet != 0) {
        VQC_LOG(5, kTag, "VqcId[%03d]HandleMsgAfterConnection err[%d], url[%s]", StreamId(), *piRet, url.Get());
        return kStepFailed;
      }
      // The state has to change before the semaphore is posted: the opener tests it on waking and
      // would otherwise report a failed open.
      m_enState.store(kStateRun);
      SignalOpenResult(0);
      return kSequenceDone;
    default:
      return kSequenceDone;
  }
}

// Follows a single redirect per client and leaves the state alone, so the same request is sent
// again to the new server. The target must already be the stream's URL, since ReConnect reads it
// from there.
CRTSPClient::Step CRTSPClient::ApplyRedirect(uint32_t uReportCode, uint32_t uRemainingMs, int32_t* piRet) {
  MaskedUrl url(m_pStream->GetUrl());
  if (m_bRedirected) {
    if (uReportCode == kReportRtspRedirectOptions) {
      VQC_REPORT(m_pStream->GetReporter(), uReportCode, "[id:%d]Rtsp redirection again?,Url[%s]", StreamId(), url.Get());
    } else {
      VQC_REPORT(m_pStream->GetReporter(), uReportCode, "[id:%d]Rtsp redirection again? Url[%s]", StreamId(), url.Get());
    }
    *piRet = RtspAnswerResultCode(RtspAnswerResult::kRedirect);
    return kStepFailed;
  }
  VQC_LOG(2, kTag, "VqcId[%03d]Rtsp redirection,Url[%s],unTimeOut:%u", StreamId(), url.Get(), uRemainingMs);
  char szHost[kHostSize];
  uint16_t uPort = 0;
  int32_t iRet = ReConnect(szHost, &uPort, uRemainingMs);
  if (iRet != 0) {
    if (uReportCode == kReportRtspRedirectOptions) {
      VQC_LOG(5, kTag, "VqcId[%03d]ReConn failed,id[%d], url[%s]", StreamId(), m_nMangerId, url.Get());
    } else {
      VQC_LOG(5, kTag, "VqcId[%03d]descrannc ReConn failed,id[%d], url[%s]", StreamId(), m_nMangerId, url.Get());
    }
    *piRet = iRet;
    return kStepFailed;
  }
  // Set only once the new connection stands. The new server may ask for credentials of its own, so
  // the authentication retry becomes available again.
  m_bRedirected = 1;
  m_bAuthRetried = 0;
  return kSendNext;
}

// Allows one retry, shared by OPTIONS and DESCRIBE: if OPTIONS has used it, the first refusal of
// DESCRIBE already ends the open with VQC_ERR_AUTH. Only a redirect gives it back.
CRTSPClient::Step CRTSPClient::ApplyRefusal(uint32_t uReportCode, State eRetryState, int32_t* piRet) {
  if (!m_bAuthRetried) {
    m_bAuthRetried = 1;
    m_enState.store(eRetryState);
    return kSendNext;
  }
  MaskedUrl url(m_pStream->GetUrl());
  if (uReportCode == kReportRtspAuthOptions) {
    VQC_REPORT(m_pStream->GetReporter(), uReportCode, "[id:%d]auth error after redirection,,Url[%s]", StreamId(),
               url.Get());
  } else {
    VQC_REPORT(m_pStream->GetReporter(), uReportCode, "[id:%d]only one auth! Url[%s]", StreamId(), url.Get());
  }
  *piRet = VQC_ERR_AUTH;
  return kStepFailed;
}

// Sends the request that belongs to the current state. States without one, such as run, send
// nothing and return 0.
int32_t CRTSPClient::SendStateRequest() {
  MaskedUrl url(m_pStream->GetUrl());
  int32_t iRet = 0;
  switch (m_enState.load()) {
    case kStateOptions:
      iRet = DoOptions(nullptr);
      if (iRet != 0) VQC_LOG(5, kTag, "VqcId[%03d]DoOptions system error[%d], url[%s]", StreamId(), iRet, url.Get());
      break;
    case kStateDescribe:
      iRet = DoDescribeOrAnnounce();
      if (iRet != 0) VQC_LOG(5, kTag, "VqcId[%03d]DoDescribe system error[%d], url[%s]", StreamId(), iRet, url.Get());
      break;
    case kStateSetup:
      iRet = DoSetup(m_pStream->GetTransmitMode());
      if (iRet != 0) VQC_LOG(5, kTag, "VqcId[%03d]DoSetup system error[%d], url[%s]", StreamId(), iRet, url.Get());
      break;
    case kStatePlay:
      iRet = DoPlayOrRecord();
      if (iRet != 0) VQC_LOG(5, kTag, "VqcId[%03d]DoPlay system error[%d], url[%s]", StreamId(), iRet, url.Get());
      break;
    default:
      break;
  }
  return iRet;
}

// Tears the request down and connects it to the stream's current URL within the time that is left.
// Every failure is reported as VQC_ERR_CREATE, whatever Connect itself returned.
int32_t CRTSPClient::ReConnect(char* pszHost, uint16_t* puPort, uint32_t uTimeoutMs) {
  MaskedUrl url(m_pStream->GetUrl());
  if (!m_pRequest) {
    VQC_LOG(5, kTag, "VqcId[%03d]pcRtspRequest NULL,id[%d], url[%s]", StreamId(), m_nMangerId, url.Get());
    return VQC_ERR_CREATE;
  }
  // Copied by value before UnInit and put back after Init, so that the credentials outlast the
  // reset of the request object.
  Authentic cAuth = m_pRequest->GetAuthentic();
  m_pRequest->DisConnect();
  m_pRequest->UnInit();
  if (m_pRequest->Init() != 0) return VQC_ERR_CREATE;
  m_pRequest->SetAuthentic(cAuth);
  if (!ParseRTSPURL(m_pStream->GetUrl(), pszHost, puPort)) {
    VQC_LOG(5, kTag, "VqcId[%03d]ParseRTSPURL failed,id[%d], url[%s]", StreamId(), m_nMangerId, url.Get());
    return VQC_ERR_CREATE;
  }
  if (m_pRequest->Connect(pszHost, *puPort, uTimeoutMs) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]Connect failed,id[%d], url[%s]", StreamId(), m_nMangerId, url.Get());
    return VQC_ERR_CREATE;
  }
  return 0;
}

// ---- SETUP ----------------------------------------------------------------------------------------

void CRTSPClient::SetSetupUrl(CRtspRequest* pRequest, uint32_t bRelative, const char* pszControl) {
  if (pRequest) pRequest->SetSetupUrl(pszControl, bRelative);
}

// Sends one SETUP per call, for the iterator's next subsession or, after a resend, for the same
// one again. Sockets or channels are settled first because the Transport header has to name them.
int32_t CRTSPClient::DoSetup(uint32_t uTransmitMode) {
  MaskedUrl url(m_pStream->GetUrl());
  if (uTransmitMode != VQC_TRANSMIT_TCP && uTransmitMode != VQC_TRANSMIT_UDP) {
    VQC_LOG(5, kCoreTag, "TransMode is not support,id[%d],Url[%s]", StreamId(), url.Get());
    return VQC_ERR_PARAM;
  }
  if (!m_pIterator) {
    VQC_LOG(5, kCoreTag, "SubSession iter is null,id[%d],Url[%s]", StreamId(), url.Get());
    // No session: the SDP of the DESCRIBE answer was refused (and reported).
    return VQC_ERR_PROTOCOL;
  }
  // The flag is consumed at once, before any of the returns below, so it can affect one SETUP
  // only.
  bool bRepeat = m_bRepeatSetup && m_pCurrentSubsession;
  m_bRepeatSetup = false;
  if (!bRepeat) m_pCurrentSubsession = m_pIterator->Next();
  CMediaSubsession* pSubsession = m_pCurrentSubsession;
  // Running out of subsessions is an error only if none was set up; after at least one, there is
  // simply nothing more to send.
  if (!pSubsession && m_uSetupCount == 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]no media section to set up,id[%d],Url[%s]", StreamId(), m_nMangerId, url.Get());
    return VQC_ERR_PROTOCOL;
  }
  if (!pSubsession) return 0;
  // Both callbacks must be in place before InitSocket, which reports the local ports through the
  // message callback. SetDataCallback also supplies the client pointer that MsgHander receives;
  // without it the message would be dropped.
  pSubsession->SetMsgCallback(&CRTSPClient::MsgHander);
  pSubsession->SetDataCallback(&CRTSPClient::DataHander, this);
  if (uTransmitMode == VQC_TRANSMIT_UDP) {
    int32_t iRet = pSubsession->InitSocket(static_cast<uint16_t>(m_pStream->GetRtpPort()),
                                           static_cast<uint16_t>(m_pStream->GetRtpPortCount()), m_bIpv6 != 0);
    if (iRet != 0) {
      VQC_LOG(5, kCoreTag, "SubSession InitSocket failed,id[%d],Url[%s]", StreamId(), url.Get());
      return iRet;
    }
  }
  if (!m_pRequest) return VQC_ERR_STATE;
  const char* pszControl = pSubsession->GetControlPath();
  if (pszControl && *pszControl) {
    SetSetupUrl(m_pRequest, strncmp(pszControl, kScheme, kSchemeLen) == 0 ? 0 : 1, pszControl);
  }
  // Each subsession takes two channels, so if the first has 0-1 the next gets 2-3. A repeated
  // SETUP keeps the pair it holds and does not move the counter.
  uint32_t uChannel = m_uNextInterleavedChannel;
  if (bRepeat && pSubsession->GetRtpChannel() != kNoChannel) {
    uChannel = pSubsession->GetRtpChannel();
  } else if (uTransmitMode == VQC_TRANSMIT_TCP) {
    m_uNextInterleavedChannel += 2;
  }
  // Channels are stored in one byte and 255 stands for none, so the pair 252-253 passes while
  // 254-255 is refused. The casts below rely on this check.
  if (uTransmitMode == VQC_TRANSMIT_TCP && uChannel + 1 >= kNoChannel) {
    VQC_LOG(5, kTag, "VqcId[%03d]interleaved channel %u-%u beyond one byte,id[%d],Url[%s]", StreamId(), uChannel,
            uChannel + 1, m_nMangerId, url.Get());
    return VQC_ERR_PROTOCOL;
  }
  char szTransport[kTransportTextSize];
  CreateTransportString(uTransmitMode, pSubsession->GetClientPort(), uChannel, m_bRecord, szTransport);
  if (uTransmitMode == VQC_TRANSMIT_TCP) {
    // Recorded before the request leaves, because OnSetupResponse reads the RTP channel and the
    // answer can follow at once.
    pSubsession->SetRtpChannel(static_cast<uint8_t>(uChannel));
    pSubsession->SetRtcpChannel(static_cast<uint8_t>(uChannel + 1));
  }
  // For SETUP the last argument is the Transport text, where DoOptions passes credentials.
  int32_t iRet = m_pRequest->SendRequest("SETUP", "", &CRTSPClient::OnSetupResponse, this, m_pStream->GetTimeout(),
                                         szTransport);
  if (iRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]Send SETUP failed,id[%d],Url[%s]", StreamId(), m_nMangerId, url.Get());
  } else {
    VQC_LOG(2, kTag, "VqcId[%03d]Send SETUP success,id[%d],url[%s]", StreamId(), m_nMangerId, url.Get());
  }
  return iRet;
}

void CRTSPClient::OnSetupResponse(IRtspRequestOwner* pContext, char* /*pData*/) {
  CRTSPClient* pClient = static_cast<CRTSPClient*>(pContext);
  // Relies on m_pCurrentSubsession still being the one the SETUP was sent for, so it has to run
  // before DoSetup advances to the next.
  CMediaSubsession* pSubsession = pClient ? pClient->m_pCurrentSubsession : nullptr;
  if (!pSubsession) return;
  pSubsession->SetDataCallback(&CRTSPClient::DataHander, pClient);
  pSubsession->SetMsgCallback(&CRTSPClient::MsgHander);
  // The request and the data loop now hold plain pointers to the subsession. CloseRtspClient
  // clears both before the subsessions are destroyed.
  pClient->m_pRequest->SetCurrentSubsession(pSubsession);
  // Over TCP the subsession holds the channel the answer granted (or the one asked for).
  uint32_t uChannel = pClient->IsUdp() ? pClient->m_pRequest->GetInterleavedChannel() : pSubsession->GetRtpChannel();
  pClient->m_pDataLoop->SetSetupSubsession(pSubsession, uChannel);
}

void CRTSPClient::SetMediaInfo(char* /*pszAddress*/, uint16_t /*uServerPort*/, uint8_t /*uRtpChannel*/) {}

// Picks the media host in this order: the given address if it differs from the URL's host, the
// connection's numeric peer address, and last the URL's host itself. The result is cut to uSize.
void CRTSPClient::ChooseMediaAddress(const char* pszAddress, const char* pszUrlHost, char* pszOut, size_t uSize) {
  if (pszAddress && *pszAddress && strcmp(pszAddress, pszUrlHost) != 0) {
    snprintf(pszOut, uSize, "%s", pszAddress);
    return;
  }
  // The numeric address the connection reached: the URL may name the host.
  VQC_CONN_INFO stRecord;
  StreamConnInfo::Texts stTexts;
  m_pStream->GetConnInfo().BuildRecord(StreamConnInfo::kRtspTcp, &stRecord, &stTexts);
  snprintf(pszOut, uSize, "%s", stTexts.szPeer[0] ? stTexts.szPeer : pszUrlHost);
}

// ---- media and messages of the subsessions --------------------------------------------------------

void CRTSPClient::DataHander(uint32_t uDataType, uint8_t* pData, uint32_t uLen, void* pClient) {
  CRTSPClient* pSelf = static_cast<CRTSPClient*>(pClient);
  if (!pSelf || !pData) return;
  VQStream* pStream = pSelf->m_pStream;
  // Refreshed before the callback test, so that a stream nobody listens to still counts as
  // receiving.
  pStream->RefreshLastPacketTime();
  if (!pStream->GetDataCallback()) {
    VQC_LOG(3, kCoreTag, "Find no cbf,data discard id[%d],type[%u],len[%u]", pStream->GetId(), uDataType, uLen);
    return;
  }
  pStream->DeliverData(uDataType, pData, uLen);
}

// Passes a subsession's event on to the stream and drops it when no handler is set. The text is
// logged by its length, so it needs no closing zero byte.
void CRTSPClient::MsgHander(uint32_t uMsgType, char* pszText, uint32_t uLen, void* pClient) {
  CRTSPClient* pSelf = static_cast<CRTSPClient*>(pClient);
  if (!pSelf || !pszText) return;
  VQStream* pStream = pSelf->m_pStream;
  if (!pStream->GetMsgHandler()) {
    VQC_LOG(3, kCoreTag, "Find no msg cbf,data discard id[%d],type[%u],msg[%.*s],len[%u]", pStream->GetId(), uMsgType,
            static_cast<int>(uLen), pszText, uLen);
    return;
  }
  pStream->PostMessage(uMsgType, pszText, uLen);
}

// ---- heartbeat ------------------------------------------------------------------------------------

void CRTSPClient::HeartBeatTimerProc(uint32_t /*uTimerId*/, void* pClient) {
  // The timer holds a bare pointer to the client, so CloseTimer has to run before the client is
  // destroyed.
  CRTSPClient* pSelf = static_cast<CRTSPClient*>(pClient);
  if (pSelf) pSelf->DoHeartBeat();
}

int32_t CRTSPClient::DoHeartBeat() {
  if (!m_pRequest) return VQC_ERR_STATE;
  // GET_PARAMETER is used only if the server offered it and it either worked last time or no
  // result is in yet. After one failure both conditions are 0, so the following heartbeats use
  // OPTIONS, whose success does not switch back.
  bool bGetParameter =
      m_bGetParameterOffered.load() && (m_bGetParameterWorks.load() || m_bFirstHeartBeatPending.load());
  int32_t iRet = m_pRequest->SendRequest(bGetParameter ? "GET_PARAMETER" : "OPTIONS", "HeartBeat", nullptr, this,
                                         kHeartBeatRequestTimeoutMs, nullptr);
  if (iRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]m_nMangerId:%d Send HeartBeat System error", StreamId(), StreamId(),
            m_nMangerId);
  }
  return iRet;
}

// Takes the outcome of a request sent while the stream runs. pszMethod may be null; other methods
// still update m_bHeartBeatAnswered but leave the choice of heartbeat method unchanged.
int32_t CRTSPClient::DoHeartBeatResult(const char* pszMethod, int32_t iResult) {
  MaskedUrl url(m_pStream->GetUrl());
  bool bGetParameter = pszMethod && strcmp(pszMethod, "GET_PARAMETER") == 0;
  bool bOptions = pszMethod && strcmp(pszMethod, "OPTIONS") == 0;
  if (iResult == 0) {
    m_bHeartBeatAnswered.store(1);
    if (bGetParameter) {
      m_bGetParameterWorks.store(1);
      VQC_LOG(2, kTag, "HeartBeat GET_PARAMETER success,id[%d],url[%s]", StreamId(), url.Get());
    } else if (bOptions) {
      VQC_LOG(2, kTag, "HeartBeat OPTIONS success,id[%d],url[%s]", StreamId(), url.Get());
    } else {
      VQC_LOG(2, kTag, "stream control cmd response id[%d]", StreamId());
    }
  } else {
    m_bHeartBeatAnswered.store(0);
    if (bGetParameter) {
      m_bGetParameterWorks.store(0);
      VQC_LOG(5, kTag, "HeartBeat GET_PARAMETER failed,id[%d],url[%s]", StreamId(), url.Get());
    } else if (bOptions) {
      VQC_LOG(5, kTag, "HeartBeat OPTIONS failed,id[%d],url[%s]", StreamId(), url.Get());
    } else {
      VQC_LOG(5, kTag, "fatal error");
    }
  }
  // Cleared after success and failure alike: from here on m_bGetParameterWorks alone decides
  // whether GET_PARAMETER is used again.
  m_bFirstHeartBeatPending.store(0);
  return 0;
}

// ---- close ----------------------------------------------------------------------------------------

int32_t CRTSPClient::CloseTimer() {
  // Acts only on a client that finished opening and has a timer. Both fields are reset, so a
  // second call does nothing.
  if (m_bOpened && m_hEvent != kNoTimer) {
    VQC_LOG(2, kTag, "close heartbeat m_nMangerId:%d,m_hEvent:%u", m_nMangerId, m_hEvent);
    TimerKillTimer(m_hEvent);
    m_hEvent = kNoTimer;
    m_bOpened = 0;
  }
  return 0;
}

// Marks the request, the data loop and the media session as closing before TEARDOWN is sent: its
// answer can arrive at once, and receives completing from now on must be dropped instead of posted
// again.
int32_t CRTSPClient::DoTeardown() {
  if (!m_pRequest) return VQC_ERR_STATE;
  m_pRequest->SetTeardownFlag(1);
  m_pDataLoop->BeginTeardown();
  if (m_pMediaSession) m_pMediaSession->SetClosing();
  int32_t iRet = m_pRequest->SendRequest("TEARDOWN", "", nullptr, this, m_pStream->GetTimeout(), nullptr);
  if (iRet != 0) {
    MaskedUrl url(m_pStream->GetUrl());
    VQC_LOG(5, kTag, "VqcId[%03d]Send TEARDOWM failed,id[%d],Url[%s]", StreamId(), m_nMangerId, url.Get());
  }
  return iRet;
}

int32_t CRTSPClient::DisconnectSubsessions() {
  for (CMediaSubsession* p = m_pMediaSession ? m_pMediaSession->GetFirstSubsession() : nullptr; p; p = p->GetNext()) {
    // Callbacks go first: ClearCallbacks waits for a delivery in progress, so no packet reaches
    // the client while its sockets are being closed. The subsessions stay listed until
    // DestroySubsessions.
    p->ClearCallbacks();
    p->UnitSocket();
  }
  return 0;
}

// The iterator refers to the session and has to go before it. m_pCurrentSubsession points into the
// session and would dangle if it were kept.
void CRTSPClient::DeleteMediaSession() {
  delete m_pIterator;
  m_pIterator = nullptr;
  CMediaSession::Destroy(m_pMediaSession);
  m_pMediaSession = nullptr;
  m_pCurrentSubsession = nullptr;
}

int32_t CRTSPClient::CloseRtspClient() {
  if (!m_pRequest) return VQC_ERR_STATE;
  VQC_LOG(2, kTag, "VqcId[%03d][id:%d]BeforeCloseClient start!", StreamId(), m_nMangerId);
  BeforeCloseClient();
  VQC_LOG(2, kTag, "VqcId[%03d][id:%d]BeforeCloseClient end!", StreamId(), m_nMangerId);
  // The request, the data loop and the client each hold a pointer to a subsession; all three are
  // cleared before DestroySubsessions frees the objects. The session object itself remains until
  // Destroy or DeleteMediaSession.
  m_pRequest->SetCurrentSubsession(nullptr);
  m_pDataLoop->ClearSubsessions();
  m_pCurrentSubsession = nullptr;
  if (m_pMediaSession) m_pMediaSession->DestroySubsessions();
  MaskedUrl url(m_pStream->GetUrl());
  VQC_LOG(2, kTag, "VqcId[%03d]id[%d]Closing RTSPClient end,Url[%s]", StreamId(), m_nMangerId, url.Get());
  return 0;
}

// Shuts down from the outside in: no more heartbeats, TEARDOWN, the data loop, the connection and
// last the media sockets. A failing step is logged and the rest still runs; only the result of
// DisconnectSubsessions is returned.
int32_t CRTSPClient::CloseSession() {
  int32_t iRet = CloseTimer();
  if (iRet != 0) VQC_LOG(5, kTag, "VqcId[%03d]id[%d]close Timer err nRet:%d", StreamId(), m_nMangerId, iRet);
  {
    // A completion may be advancing the sequence on the same objects.
    ZRT_Guard guard(RegistryMutex());
    iRet = SendTeardown();
  }
  if (iRet != 0) VQC_LOG(5, kTag, "VqcId[%03d]id[%d]send teardown err nRet:%d", StreamId(), m_nMangerId, iRet);
  // The wait happens after the registry mutex was released, because completions run under that
  // mutex and the answer could not be processed while it was held. It lasts at most the smaller of
  // the stream's timeout and kTeardownAnswerWaitMs, and a missing answer does not stop the close.
  if (m_bTeardownPosted) {
    uint32_t uWaitMs = m_pStream->GetTimeout() < kTeardownAnswerWaitMs ? m_pStream->GetTimeout() : kTeardownAnswerWaitMs;
    if (!m_pDataLoop->WaitTeardownAnswer(uWaitMs)) VQC_LOG(4, kTag, "VqcId[%03d]no answer to TEARDOWN", StreamId());
  }
  m_pDataLoop->Stop();
  iRet = m_pRequest->DisConnect();
  if (iRet != 0) VQC_LOG(5, kTag, "VqcId[%03d]id[%d]DisConnect err nRet:%d", StreamId(), m_nMangerId, iRet);
  // Taken again and held until the return, so that no completion works on a subsession while its
  // callbacks and sockets are taken away.
  ZRT_Guard guard(RegistryMutex());
  iRet = DisconnectSubsessions();
  if (iRet != 0) VQC_LOG(5, kTag, "VqcId[%03d]id[%d]DisSubSession Connect err nRet:%d", StreamId(), m_nMangerId, iRet);
  return iRet;
}

// ---- defaults of the variants ---------------------------------------------------------------------

int32_t CRTSPClient::DoStreamCtrl(int32_t /*iCtrlType*/) { return VQC_ERR_CREATE; }

// Like DoStreamCtrl, this default answers VQC_ERR_CREATE, so a caller learns that the data was not
// taken.
int32_t CRTSPClient::InputData(uint32_t /*uDataType*/, uint8_t* /*pData*/, uint32_t /*uLen*/) { return VQC_ERR_CREATE; }
