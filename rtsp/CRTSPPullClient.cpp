/*
 * Supplies the play side of the RTSP open sequence: it sends DESCRIBE, builds the media session
 * and its iterator from the SDP answer, and later sends PLAY and starts reception. Requests return
 * once sent; their answers come back through static callbacks that cast the context to this client
 * and hand over to a member function. The media header and SDP text prepared at DESCRIBE stay in
 * the client until the PLAY answer delivers them to the stream's data callback. Later play control
 * reuses the PLAY path with the stream's current settings, but no longer delivers the header.
 */
#include "rtsp/CRTSPPullClient.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "core/VQStream.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/util/StringUtil.h"
#include "rtsp/CMediaSession.h"
#include "rtsp/CMediaSubsession.h"
#include "rtsp/CMediaSubsessionIterator.h"
#include "rtsp/CRtspRequest.h"
#include "rtsp/RtspDataLoop.h"
#include "vqc.h"

namespace {

const char* const kTag = "RTSPC";
const char* const kCoreTag = "VQC";
const char kCrLf[] = "\r\n";
// The second CRLF is the blank line that ends the request's header block, so any further header
// has to go before it.
const char kDescribeEnding[] = "Accept: application/sdp\r\n\r\n";
const char kHeartBeatTag[] = "HeartBeat";
const uint8_t kNoChannel = 255;
const uint32_t kStatusOk = 200;
// Each value is a power of two and so exact in a float, which lets IsSupportedScale compare with
// ==. A value such as 0.1 would not have that property.
const float kSupportedScales[] = {0.0625f, 0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f};

}  // namespace

CRTSPPullClient::CRTSPPullClient(VQStream* pStream) : CRTSPClient(pStream) {}

// Frees only the SDP copy, the one buffer this class allocates itself; Destroy deletes the
// iterator, media session and request.
CRTSPPullClient::~CRTSPPullClient() { delete[] m_pszSdp; }

// ---- DESCRIBE -------------------------------------------------------------------------------

int32_t CRTSPPullClient::DoDescribeOrAnnounce() {
  if (!m_pRequest) return VQC_ERR_STATE;
  MaskedUrl url(m_pStream->GetUrl());
  int32_t iRet = m_pRequest->SendRequest("DESCRIBE", "", &CRTSPPullClient::ContinueAfterDESCRIBE, this,
                                         m_pStream->GetTimeout(), kDescribeEnding);
  if (iRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]Send DESCRIBE failed,id[%d],Url[%s]", StreamId(), m_nMangerId, url.Get());
  } else {
    VQC_LOG(2, kTag, "VqcId[%03d]Send DESCRIBE success,id[%d],url[%s]", StreamId(), m_nMangerId, url.Get());
  }
  return iRet;
}

// Runs when the DESCRIBE answer arrives. The cast holds because DoDescribeOrAnnounce passes this
// as the context; a missing body is parsed as an empty string, so OnDescribeAnswer never gets
// null.
void CRTSPPullClient::ContinueAfterDESCRIBE(IRtspRequestOwner* pContext, char* pszSdp) {
  CRTSPPullClient* pClient = static_cast<CRTSPPullClient*>(pContext);
  if (!pClient) return;
  // The body of a refusal (a 401 before the DESCRIBE is sent again) is no SDP.
  if (pClient->m_pRequest->GetResponseCode() != kStatusOk) return;
  pClient->OnDescribeAnswer(pszSdp ? pszSdp : "");
}

// A repeated DESCRIBE (after a 401) replaces what the first answer left.
void CRTSPPullClient::OnDescribeAnswer(const char* pszSdp) {
  DeleteMediaSession();
  delete[] m_pszSdp;
  // Cleared at once because the early returns below would otherwise leave a freed pointer for
  // OnPlayAnswer to read and the destructor to free again.
  m_pszSdp = nullptr;
  memset(&m_stMediaHeader, 0, sizeof(m_stMediaHeader));
  m_pMediaSession = CMediaSession::CreateNew(pszSdp, m_pStream, this);
  if (!m_pMediaSession) {
    VQC_LOG(5, kCoreTag, "CreateNew CMediaSession failed");
    return;
  }
  // The iterator is built on the session, so the two exist together: if it cannot be allocated,
  // the session goes too. As nothing is returned, a failure shows only as a null m_pMediaSession.
  m_pIterator = new (std::nothrow) CMediaSubsessionIterator(*m_pMediaSession);
  if (!m_pIterator) {
    CMediaSession::Destroy(m_pMediaSession);
    m_pMediaSession = nullptr;
    VQC_LOG(5, kCoreTag, "new CMediaSubsessionIterator failed");
    return;
  }
  BuildMediaHeader(m_pMediaSession->GetDescription(), &m_stMediaHeader);
  m_pszSdp = DuplicateString(pszSdp);
}

// ---- PLAY -------------------------------------------------------------------------------------

void CRTSPPullClient::CreateScaleString(float fScale, char* pszOut) {
  // Six decimals are enough for the smallest supported scale: 0.0625 becomes "Scale: 0.062500"
  // with its CRLF. The output buffer must hold kScaleTextSize bytes.
  snprintf(pszOut, kScaleTextSize, "Scale: %f\r\n", static_cast<double>(fScale));
}

bool CRTSPPullClient::IsSupportedScale(float fScale) {
  for (float fAllowed : kSupportedScales) {
    if (fScale == fAllowed) return true;
  }
  return false;
}

// Shared by the opening PLAY and by play control, which differ in the tag and the ending. Callers
// check m_pRequest first, and pszEnding must already close the header block with a blank line.
int32_t CRTSPPullClient::SendPlay(const char* pszTag, const char* pszEnding) {
  MaskedUrl url(m_pStream->GetUrl());
  int32_t iRet = m_pRequest->SendRequest("PLAY", pszTag, &CRTSPPullClient::ContinueAfterPLAY, this,
                                         m_pStream->GetTimeout(), pszEnding);
  if (iRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]Send PLAY failed,id[%d],Url[%s]", StreamId(), m_nMangerId, url.Get());
  } else {
    VQC_LOG(2, kTag, "VqcId[%03d]Send PLAY success,id[%d],url[%s]", StreamId(), m_nMangerId, url.Get());
  }
  return iRet;
}

int32_t CRTSPPullClient::DoPlayOrRecord() {
  if (!m_pRequest) return VQC_ERR_STATE;
  const VQC_RTSP_SETTINGS& stSettings = m_pStream->GetProtocolSettings().stRtsp;
  char szScale[kScaleTextSize] = "";
  char szRange[kRangeTextSize] = "";
  // Normal speed sends no Scale header. With an empty range as well, the ending is the bare CRLF
  // that closes the headers.
  if (stSettings.fScale != 1.0f) CreateScaleString(stSettings.fScale, szScale);
  CreateRangeString(stSettings.uRangeType, stSettings.dStart, stSettings.dEnd, szRange);
  std::string strEnding;
  try {
    strEnding = std::string(szScale) + szRange + kCrLf;
  } catch (const std::bad_alloc&) {
    return VQC_ERR_CREATE;
  }
  return SendPlay("", strEnding.c_str());
}

void CRTSPPullClient::ContinueAfterPLAY(IRtspRequestOwner* pContext, char* /*pData*/) {
  CRTSPPullClient* pClient = static_cast<CRTSPPullClient*>(pContext);
  if (pClient) pClient->OnPlayAnswer();
}

void CRTSPPullClient::OnPlayAnswer() {
  MaskedUrl url(m_pStream->GetUrl());
  VQC_LOG(2, kCoreTag, "Start playing session,id[%d], Url[%s]", StreamId(), url.Get());
  VQC_RTSP_SETTINGS& stSettings = m_pStream->GetProtocolSettings().stRtsp;
  // An end of 0 or less means the range was left open, so the times and scale the media session
  // holds are written back into the stream's settings, where a later DoStreamCtrl reads them. A
  // range the caller closed, say 10 to 60, is kept.
  if (stSettings.dEnd <= 0.0 && m_pMediaSession) {
    stSettings.dStart = m_pMediaSession->GetPlayStartTime();
    stSettings.dEnd = m_pMediaSession->GetPlayEndTime();
    stSettings.fScale = m_pMediaSession->GetScale();
  }
  // Needs both a callback and a user value. The header goes out before the SDP, and the SDP is
  // left out when no copy of it exists.
  if (m_bHeaderDelivered.load() || !m_pStream->GetDataCallback() || !m_pStream->GetDataUser()) return;
  m_pStream->DeliverData(VQC_DATA_MEDIA_HEADER, reinterpret_cast<uint8_t*>(&m_stMediaHeader), kMediaHeaderSize);
  if (m_pszSdp) {
    m_pStream->DeliverData(VQC_DATA_SDP, reinterpret_cast<uint8_t*>(m_pszSdp), static_cast<uint32_t>(strlen(m_pszSdp)));
  }
}

// ---- reception --------------------------------------------------------------------------------

int32_t CRTSPPullClient::HandleMsgAfterConnection() {
  // Over TCP the media is interleaved on the RTSP connection, so the receive loop alone is enough.
  // Over UDP each subsession starts receiving first, and the loop still runs for the RTSP
  // connection.
  if (!IsUdp()) return m_pDataLoop->Start(m_pRequest);
  if (!m_pIterator) return VQC_ERR_STATE;
  int32_t iRet = 0;
  m_pIterator->Reset();
  while (CMediaSubsession* pSubsession = m_pIterator->Next()) {
    m_pCurrentSubsession = pSubsession;
    iRet = pSubsession->StartRecv();
  }
  int32_t iLoop = m_pDataLoop->Start(m_pRequest);
  return iLoop != 0 ? iLoop : iRet;
}

// Applies a SETUP answer to m_pCurrentSubsession, and does nothing when there is none or the URL
// does not parse. The subsession gets the port above the server's, the stream's connection info
// the port itself: 5000 gives 5001 and 5000.
void CRTSPPullClient::SetMediaInfo(char* pszAddress, uint16_t uServerPort, uint8_t uRtpChannel) {
  CMediaSubsession* pSubsession = m_pCurrentSubsession;
  if (!pSubsession) return;
  char szHost[kHostSize];
  uint16_t uUrlPort = 0;
  if (!ParseRTSPURL(m_pStream->GetUrl(), szHost, &uUrlPort)) return;
  char szMedia[kHostSize];
  ChooseMediaAddress(pszAddress, szHost, szMedia, sizeof(szMedia));
  pSubsession->InitServAddr(szMedia, static_cast<uint16_t>(uServerPort + 1));
  m_pStream->GetConnInfo().SetMediaPeer(szMedia, uServerPort);
  // Over TCP an answer that names no channel keeps the channels asked for.
  if (IsUdp() || uRtpChannel != kNoChannel) {
    pSubsession->SetRtpChannel(uRtpChannel);
    pSubsession->SetRtcpChannel(static_cast<uint8_t>(uRtpChannel + 1));
  }
}

// ---- play control -------------------------------------------------------------------------------

int32_t CRTSPPullClient::DoStreamCtrl(int32_t iCtrlType) {
  if (!m_pRequest) return VQC_ERR_NO_MODULE;
  if (iCtrlType == VQC_CTRL_PAUSE) {
    // PAUSE passes no callback, so its answer advances nothing in this class.
    int32_t iRet = m_pRequest->SendRequest("PAUSE", "", nullptr, this, m_pStream->GetTimeout(), nullptr);
    if (iRet != 0) VQC_LOG(5, kTag, "VqcId[%03d]id[%d]rtsp Pause err %d", StreamId(), m_nMangerId, iRet);
    return iRet;
  }
  if (iCtrlType == VQC_CTRL_RESUME) m_pStream->RefreshLastPacketTime();
  const VQC_RTSP_SETTINGS& stSettings = m_pStream->GetProtocolSettings().stRtsp;
  char szScale[kScaleTextSize] = "";
  char szRange[kRangeTextSize] = "";
  if (iCtrlType == VQC_CTRL_SCALE && !IsSupportedScale(stSettings.fScale)) {
    VQC_LOG(5, kTag, "VqcId[%03d]id[%d]Scale Err: %f", StreamId(), m_nMangerId, static_cast<double>(stSettings.fScale));
    return VQC_ERR_PARAM;
  }
  // A scale command names the scale even at 1.0; without the header, a stream playing at 4.0 would
  // not be told to return to normal speed. Other commands repeat the scale only when it differs
  // from 1.0.
  if (iCtrlType == VQC_CTRL_SCALE || stSettings.fScale != 1.0f) CreateScaleString(stSettings.fScale, szScale);
  if (iCtrlType == VQC_CTRL_RANGE) {
    // An end of -1.0 marks an open range and skips the order check: start 30 with end 10 is
    // refused, start 30 with end -1.0 goes through.
    if (stSettings.dEnd != -1.0 && stSettings.dStart > stSettings.dEnd) {
      VQC_LOG(5, kTag, "VqcId[%03d]id[%d]Range Err: Start %f End %f", StreamId(), m_nMangerId, stSettings.dStart,
              stSettings.dEnd);
      return VQC_ERR_PARAM;
    }
    CreateRangeString(stSettings.uRangeType, stSettings.dStart, stSettings.dEnd, szRange);
    VQC_LOG(2, kCoreTag, "id[%d]range!! %s", StreamId(), szRange);
  }
  std::string strEnding;
  try {
    strEnding = std::string(szScale) + szRange + kCrLf;
  } catch (const std::bad_alloc&) {
    return VQC_ERR_CREATE;
  }
  // Set before the send because the answer arrives on another thread and may run OnPlayAnswer
  // before SendPlay returns, which would deliver the header and SDP a second time.
  m_bHeaderDelivered.store(1);
  return SendPlay(kHeartBeatTag, strEnding.c_str());
}

// ---- close --------------------------------------------------------------------------------------

int32_t CRTSPPullClient::SendTeardown() {
  // Over TCP no TEARDOWN is sent unless the open gave up on a session the server already plays.
  // m_bTeardownPosted is set only when the request went out, so the close does not wait for an
  // answer that cannot come; the result is 0 either way and the close carries on.
  if (!IsUdp() && !m_bTeardownAfterFailedOpen) return 0;
  m_bTeardownPosted = DoTeardown() == 0;
  return 0;
}

int32_t CRTSPPullClient::BeforeCloseClient() { return 0; }

int32_t CRTSPPullClient::ProcessBeforeClose() { return CloseSession(); }
