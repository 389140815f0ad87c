/*
 * Publishes the host's RTP packets to an RTSP server. ANNOUNCE carries an SDP copied from the host
 * or generated from its media header, and a 200 answer builds the media session from that same
 * SDP. SETUP answers then pass through SetMediaInfo, which enters a route per payload type in
 * m_payloadMap, and RECORD is refused until every subsession has one. From then on InputData looks
 * up the route by the packet's payload type and sends through the subsession's UDP path or as an
 * interleaved frame on the RTSP connection. Closing empties the map and frees the SDP.
 */
#include "rtsp/CRTSPPushClient.h"

#include <string.h>

#include <new>
#include <string>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/log/ReportCodes.h"
#include "rtsp/AnnounceSdp.h"
#include "rtsp/CMediaSession.h"
#include "rtsp/CMediaSubsession.h"
#include "rtsp/CMediaSubsessionIterator.h"
#include "rtsp/CRtspRequest.h"
#include "rtsp/RtspDataLoop.h"
#include "vqc.h"

namespace {

const char* const kTag = "RTSPC";
const char* const kCoreTag = "VQC";
const uint32_t kSrcInfoSdp = 0;
const uint32_t kSrcInfoMediaHeader = 1;
const uint32_t kStatusOk = 200;
// RTP payload types have seven bits, 0 to 127.
const uint32_t kFirstPayloadTypeOutOfRange = 128;
const uint8_t kNoChannel = 255;
const uint8_t kFrameMarker = 0x24;

// Tests whether the text is a usable address of the given family by converting it with port 0.
// Null and empty text count as no match, so callers can pass a server's answer unchecked.
bool IsFamily(int iFamily, const char* pszAddr) {
  ZRT_SockAddr stAddr;
  return pszAddr && *pszAddr && ZRT_MakeAddrByString(iFamily, pszAddr, 0, &stAddr) == 0;
}

}  // namespace

// m_bRecord belongs to the base class, so it is set in the body; a member initialiser list cannot
// name it.
CRTSPPushClient::CRTSPPushClient(VQStream* pStream) : CRTSPClient(pStream) { m_bRecord = true; }

CRTSPPushClient::~CRTSPPushClient() {
  m_payloadMap.clear();
  delete[] m_pszSdp;
}

// ---- ANNOUNCE ---------------------------------------------------------------------------------

int32_t CRTSPPushClient::DoDescribeOrAnnounce() {
  if (!m_pRequest) return VQC_ERR_STATE;
  // A repeated ANNOUNCE (after a 401 or a redirect) sends the same SDP.
  if (!m_pszSdp) {
    // FillSdp leaves m_pszSdp null when it fails, so a later call tries again instead of
    // announcing an empty buffer.
    int32_t iRet = FillSdp();
    if (iRet != 0) return iRet;
  }
  size_t uSdpLen = strlen(m_pszSdp);
  std::string strEnding;
  try {
    // Content-Length has to equal the bytes after the empty line, so it is taken from the same
    // string that is appended as the body.
    strEnding = "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(uSdpLen) + "\r\n\r\n" + m_pszSdp;
  } catch (const std::bad_alloc&) {
    return VQC_ERR_CREATE;
  }
  MaskedUrl url(m_pStream->GetUrl());
  int32_t iRet = m_pRequest->SendRequest("ANNOUNCE", "", &CRTSPPushClient::ContinueAfterANNOUNCE, this,
                                         m_pStream->GetTimeout(), strEnding.c_str());
  if (iRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]Send ANNOUNCE failed,id[%d],Url[%s]", StreamId(), m_nMangerId, url.Get());
  } else {
    VQC_LOG(2, kTag, "VqcId[%03d]Send ANNOUNCE success,id[%d],url[%s]", StreamId(), m_nMangerId, url.Get());
  }
  return iRet;
}

int32_t CRTSPPushClient::FillSdp() {
  // One byte more than the limit, and the trailing () zeroes the buffer. A host SDP of exactly
  // 5120 bytes fills indexes 0 to 5119 and index 5120 stays the terminator, which strncpy would
  // not write itself.
  m_pszSdp = new (std::nothrow) char[kMaxSdpLength + 1]();
  if (!m_pszSdp) {
    VQC_LOG(5, kTag, "VqcId[%03d]New rtsp SdpData buffer of request failed", StreamId());
    VQC_REPORT(m_pStream->GetReporter(), kReportRtspPushBuffer, "[id:%d]New rtsp SdpData buffer of request failed,%u",
               StreamId(), kMaxSdpLength);
    return VQC_ERR_CREATE;
  }
  const VQC_STREAM_INFO& stInfo = m_pStream->GetPushBlock();
  bool bFilled = false;
  if (stInfo.uSrcInfoType == kSrcInfoSdp) {
    // The length is checked before the copy, since it comes from the host and the buffer is fixed.
    // One byte over the limit is refused, not cut.
    if (stInfo.uSrcInfoLen > kMaxSdpLength || !stInfo.pSrcInfo) {
      VQC_LOG(5, kTag, "VqcId[%03d]SdpData Len Err: %u", StreamId(), stInfo.uSrcInfoLen);
      VQC_REPORT(m_pStream->GetReporter(), kReportRtspPushSdpLength, "[id:%d]SdpData Len Err: %u", StreamId(),
                 stInfo.uSrcInfoLen);
    } else {
      strncpy(m_pszSdp, stInfo.pSrcInfo, stInfo.uSrcInfoLen);
      bFilled = true;
    }
  } else if (stInfo.uSrcInfoType == kSrcInfoMediaHeader) {
    bFilled = CreateSDP();
    if (!bFilled) VQC_LOG(5, kTag, "VqcId[%03d]CreateSDP Err!", StreamId());
  } else {
    VQC_LOG(5, kTag, "VqcId[%03d]SrcInfoType Err: %u", StreamId(), stInfo.uSrcInfoType);
  }
  if (bFilled) return 0;
  // Shared exit for all failed sources. Resetting the pointer matters: DoDescribeOrAnnounce takes
  // a non-null m_pszSdp as ready to send.
  delete[] m_pszSdp;
  m_pszSdp = nullptr;
  return VQC_ERR_CREATE;
}

bool CRTSPPushClient::ParseMediaHeader() {
  const VQC_STREAM_INFO& stInfo = m_pStream->GetPushBlock();
  // The size must match exactly, because the block is copied as a whole into the header structure;
  // a shorter one would be read past its end.
  if (stInfo.uSrcInfoType != kSrcInfoMediaHeader || !stInfo.pSrcInfo || stInfo.uSrcInfoLen != kMediaHeaderSize) {
    VQC_REPORT(m_pStream->GetReporter(), kReportRtspPushMediaHeader,
               "[id:%d]mediaheader must 40Byte and pSrcInfo not null! now:%u", StreamId(), stInfo.uSrcInfoLen);
    return false;
  }
  memcpy(&m_stMediaHeader, stInfo.pSrcInfo, kMediaHeaderSize);
  return true;
}

// Writes into the buffer FillSdp has already allocated and zeroed, so it must not be called before
// that. Running out of memory while the text is built is turned into false here and does not leave
// the function as an exception.
bool CRTSPPushClient::CreateSDP() {
  if (!ParseMediaHeader()) return false;
  try {
    SdpDescription stSdp;
    DescribeMediaHeader(m_stMediaHeader, &stSdp);
    std::string strText = WriteAnnounceSdp(stSdp);
    strncpy(m_pszSdp, strText.c_str(), kMaxSdpLength);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void CRTSPPushClient::ContinueAfterANNOUNCE(IRtspRequestOwner* pContext, char* /*pData*/) {
  CRTSPPushClient* pClient = static_cast<CRTSPPushClient*>(pContext);
  // A refusal (a 401 before the ANNOUNCE is sent again) makes no session.
  if (pClient && pClient->m_pRequest->GetResponseCode() == kStatusOk) pClient->OnAnnounceAnswer();
}

// The SETUPs follow the sections of the client's own SDP.
void CRTSPPushClient::OnAnnounceAnswer() {
  // The previous session is dropped first, so a repeated ANNOUNCE does not leave two of them.
  DeleteMediaSession();
  m_pMediaSession = CMediaSession::CreateNew(m_pszSdp, m_pStream, this);
  if (!m_pMediaSession) {
    VQC_LOG(5, kCoreTag, "CreateNew CMediaSession failed");
    return;
  }
  m_pIterator = new (std::nothrow) CMediaSubsessionIterator(*m_pMediaSession);
  if (!m_pIterator) VQC_LOG(5, kCoreTag, "new CMediaSubsessionIterator failed");
}

// ---- SETUP answers ------------------------------------------------------------------------------

void CRTSPPushClient::SetMediaInfo(char* pszAddress, uint16_t uServerPort, uint8_t uRtpChannel) {
  CMediaSubsession* pSubsession = m_pCurrentSubsession;
  if (!pSubsession) return;
  const char* pszMedium = nullptr;
  // Starts at 255, which is outside the payload type range, so a subsession that supplies no
  // format is refused by the check below.
  uint32_t uPayloadFormat = kNoChannel;
  pSubsession->GetMediumInfo(&pszMedium, &uPayloadFormat);
  if (uPayloadFormat >= kFirstPayloadTypeOutOfRange) {
    VQC_LOG(5, kTag, "VqcId[%03d]GetMediaType Err! ucPayloadType %u", StreamId(), uPayloadFormat);
    VQC_REPORT(m_pStream->GetReporter(), kReportRtspPushSetupAnswer, "[id:%d]GetMediaType Err! ucPayloadType %u",
               StreamId(), uPayloadFormat);
    return;
  }
  char szHost[kHostSize];
  uint16_t uUrlPort = 0;
  if (!ParseRTSPURL(m_pStream->GetUrl(), szHost, &uUrlPort)) return;
  // The connected peer, unless the server names an address of its family.
  char szPeer[kHostSize];
  ChooseMediaAddress(nullptr, szHost, szPeer, sizeof(szPeer));
  // A peer that is not an IPv4 address is treated as IPv6. If the peer is IPv4 and the answer
  // names an IPv6 address, that address is passed on as null and the peer is used instead.
  const int iFamily = IsFamily(ZRT_AF_INET, szPeer) ? ZRT_AF_INET : ZRT_AF_INET6;
  char szMedia[kHostSize];
  ChooseMediaAddress(IsFamily(iFamily, pszAddress) ? pszAddress : nullptr, szPeer, szMedia, sizeof(szMedia));
  // Returning here leaves the subsession without a route, which later makes EverySubsessionRouted
  // stop the RECORD. Over TCP no media address has to be set up.
  if (IsUdp() && pSubsession->InitServAddr(szMedia, uServerPort) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]no media address %s:%u", StreamId(), szMedia, uServerPort);
    return;
  }
  // RTCP takes the channel after RTP, so an answer naming 2 gives 2 and 3. An answer without a
  // channel leaves the subsession's present channels in place.
  if (!IsUdp() && uRtpChannel != kNoChannel) {
    pSubsession->SetRtpChannel(uRtpChannel);
    pSubsession->SetRtcpChannel(static_cast<uint8_t>(uRtpChannel + 1));
  }
  m_pStream->GetConnInfo().SetMediaPeer(szMedia, uServerPort);
  // Built after the channels are set, because the route keeps a copy of the RTP channel; a later
  // change in the subsession would not reach it.
  PayloadRoute stRoute = {pszMedium, pSubsession->GetRtpChannel(), pSubsession, false};
  AddRoute(static_cast<uint8_t>(uPayloadFormat), stRoute);
  // A video section with payload type 96 is entered under 96 and again under 112, so packets
  // marked with either type reach the same subsession.
  if (pszMedium && strcmp(pszMedium, "video") == 0) {
    stRoute.bAlias = true;
    AddRoute(kVideoAliasPayloadType, stRoute);
  }
}

// A section's own payload type replaces the alias entry; nothing else is replaced.
void CRTSPPushClient::AddRoute(uint8_t uPayloadType, const PayloadRoute& stRoute) {
  try {
    auto it = m_payloadMap.find(uPayloadType);
    // The first entry for a type wins, except over an alias. If video has put its alias under 112
    // and an audio section then announces 112, audio takes the entry; in the reverse order audio
    // keeps it and the alias is dropped.
    if (it == m_payloadMap.end()) {
      m_payloadMap.emplace(uPayloadType, stRoute);
    } else if (it->second.bAlias && !stRoute.bAlias) {
      it->second = stRoute;
    }
  } catch (const std::bad_alloc&) {
    VQC_LOG(5, kTag, "VqcId[%03d]payload type %u not mapped: no memory", StreamId(), uPayloadType);
  }
}

// Compares by subsession, not by payload type, so an alias entry counts as a route too. If video
// and then audio both announce 96, audio gets no entry and RECORD is refused. Without a session
// the answer is false as well.
bool CRTSPPushClient::EverySubsessionRouted() {
  if (!m_pMediaSession) return false;
  for (CMediaSubsession* p = m_pMediaSession->GetFirstSubsession(); p; p = p->GetNext()) {
    bool bRouted = false;
    for (const auto& stEntry : m_payloadMap) bRouted = bRouted || (stEntry.second.pSubsession == p);
    if (!bRouted) {
      VQC_LOG(5, kTag, "VqcId[%03d]SETUP answer of %s gave no usable Transport: RECORD not sent", StreamId(),
              p->GetMediumName() ? p->GetMediumName() : "");
      VQC_REPORT(m_pStream->GetReporter(), kReportRtspPushSetupAnswer, "[id:%d]SETUP answer of %s gave no Transport",
                 StreamId(), p->GetMediumName() ? p->GetMediumName() : "");
      return false;
    }
  }
  return true;
}

// ---- RECORD -------------------------------------------------------------------------------------

int32_t CRTSPPushClient::DoPlayOrRecord() {
  if (!m_pRequest) return VQC_ERR_STATE;
  // Checked before sending, so the server is not told to record while a section has nowhere to
  // send its packets.
  if (!EverySubsessionRouted()) return VQC_ERR_PROTOCOL;
  char szRange[kRangeTextSize];
  // Start 0 and end -1 ask for an open-ended range, as a live publication has no known end.
  CreateRangeString(VQC_RANGE_NPT, 0.0, -1.0, szRange);
  std::string strEnding;
  try {
    strEnding = std::string(szRange) + "\r\n";
  } catch (const std::bad_alloc&) {
    return VQC_ERR_CREATE;
  }
  MaskedUrl url(m_pStream->GetUrl());
  // No continuation is passed: unlike ANNOUNCE, the answer to RECORD builds nothing in this class.
  int32_t iRet = m_pRequest->SendRequest("RECORD", "", nullptr, this, m_pStream->GetTimeout(), strEnding.c_str());
  if (iRet != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]Send RECORD failed,id[%d],Url[%s]", StreamId(), m_nMangerId, url.Get());
  } else {
    VQC_LOG(2, kTag, "VqcId[%03d]Send RECORD success,id[%d],url[%s]", StreamId(), m_nMangerId, url.Get());
  }
  return iRet;
}

// The receive loop reads heartbeat answers and RTCP and notices a closed connection.
int32_t CRTSPPushClient::HandleMsgAfterConnection() { return m_pDataLoop->Start(m_pRequest); }

// ---- input --------------------------------------------------------------------------------------

int32_t CRTSPPushClient::PackInterleavedHeader(const uint8_t* pPacket, uint32_t uLen, uint8_t uChannel, uint8_t* pOut,
                                               uint32_t* puFrameLen) {
  // The upper limit follows from the two-byte length field of the frame; the lower one is the
  // fixed part of an RTP header. Nothing is written to pOut on failure.
  if (!pPacket || !pOut || !puFrameLen || uLen < kRtpHeaderLength || uLen > kMaxPacketLength) return VQC_ERR_PARAM;
  pOut[0] = kFrameMarker;
  pOut[1] = uChannel;
  // High byte first: a packet of 1400 bytes (0x0578) gives 0x05 and 0x78, and the whole frame is
  // 1404 bytes long. The length field does not count the four header bytes.
  pOut[2] = static_cast<uint8_t>(uLen >> 8);
  pOut[3] = static_cast<uint8_t>(uLen & 0xFF);
  memcpy(pOut + kFrameHeaderLength, pPacket, uLen);
  *puFrameLen = uLen + kFrameHeaderLength;
  return 0;
}

// Checks the arguments before the connection, so a malformed packet gives VQC_ERR_PARAM even when
// the stream is not running. *ppRoute is set only when 0 is returned.
int32_t CRTSPPushClient::CheckPacket(uint32_t uDataType, const uint8_t* pData, uint32_t uLen,
                                     const PayloadRoute** ppRoute) {
  if (!pData || uLen == 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]InputData Err, DataLen = %u", StreamId(), uLen);
    return VQC_ERR_PARAM;
  }
  if (uLen < kRtpHeaderLength || uLen > kMaxPacketLength) {
    VQC_LOG(5, kTag, "VqcId[%03d]PackInterleavedHeader Err, RtpDatalen = %u", StreamId(), uLen);
    VQC_REPORT(m_pStream->GetReporter(), kReportRtspPushPacketLength, "[id:%d]PackInterleavedHeader Err, RtpDatalen = %u",
               StreamId(), uLen);
    return VQC_ERR_PARAM;
  }
  if (uDataType < VQC_DATA_VIDEO || uDataType > VQC_DATA_BODY) {
    VQC_LOG(5, kTag, "VqcId[%03d]InputData Err, DataType = %u", StreamId(), uDataType);
    VQC_REPORT(m_pStream->GetReporter(), kReportRtspPushDataType, "[id:%d]InputData Err, DataType = %u", StreamId(),
               uDataType);
    return VQC_ERR_PARAM;
  }
  // The length check above makes this byte readable. Its top bit is the RTP marker and must be
  // masked off: 0xE0 gives 0x60, which is payload type 96.
  const uint8_t uPayloadType = pData[1] & 0x7F;
  auto it = m_payloadMap.find(uPayloadType);
  if (it == m_payloadMap.end()) {
    VQC_LOG(5, kTag, "VqcId[%03d]Not Find PayloadType = %u", StreamId(), uPayloadType);
    VQC_REPORT(m_pStream->GetReporter(), kReportRtspPushPayloadType, "[id:%d]Not Find PayloadType = %u", StreamId(),
               uPayloadType);
    return VQC_ERR_PARAM;
  }
  if (m_enState.load() != kStateRun) return VQC_ERR_STATE;
  // Over UDP an unanswered heartbeat is a separate sign that the server has gone; over TCP the
  // state of the receive loop decides alone. A stopped loop refuses packets in both modes.
  const bool bHeartBeatFailed = IsUdp() && !m_bHeartBeatAnswered.load();
  if (bHeartBeatFailed || !m_pDataLoop->IsRunning()) {
    VQC_LOG(5, kTag, "VqcId[%03d]DoheartBeat Err! Sever Close!", StreamId());
    VQC_REPORT(m_pStream->GetReporter(), kReportRtspPushServerGone, "[id:%d]DoheartBeat Err! Sever Close!", StreamId());
    return VQC_ERR_NO_ANSWER;
  }
  *ppRoute = &it->second;
  return 0;
}

// The route points into m_payloadMap, so the map must not be changed while a packet is being sent.
// The UDP path passes the host's buffer directly, the TCP path copies it into a frame first.
int32_t CRTSPPushClient::InputData(uint32_t uDataType, uint8_t* pData, uint32_t uLen) {
  const PayloadRoute* pRoute = nullptr;
  int32_t iRet = CheckPacket(uDataType, pData, uLen, &pRoute);
  if (iRet != 0) return iRet;
  if (IsUdp()) return pRoute->pSubsession->SendRtp(pData, uLen);
  return SendInterleaved(*pRoute, pData, uLen);
}

int32_t CRTSPPushClient::SendInterleaved(const PayloadRoute& stRoute, const uint8_t* pData, uint32_t uLen) {
  // The packet needs a four-byte header in front of it and has to outlive this call, so it is
  // copied to the heap.
  char* pFrame = new (std::nothrow) char[uLen + kFrameHeaderLength];
  if (!pFrame) return VQC_ERR_CREATE;
  uint32_t uFrameLen = 0;
  // The result needs no check: CheckPacket has already applied the same length limits, and the
  // pointers are not null.
  PackInterleavedHeader(pData, uLen, stRoute.uChannel, reinterpret_cast<uint8_t*>(pFrame), &uFrameLen);
  // The frame belongs to its send record from here on.
  int32_t iRet = m_pRequest->SendMediaFrame(pFrame, uFrameLen);
  // VQC_ERR_NO_ANSWER is returned to the host without a log entry; other send errors are logged
  // with the masked URL.
  if (iRet != 0 && iRet != VQC_ERR_NO_ANSWER) {
    MaskedUrl url(m_pStream->GetUrl());
    VQC_LOG(5, kTag, "VqcId[%03d]SyncSend Send Media Data(Over TCP) failed,nRet[%d],id[%d],Url[%s]", StreamId(), iRet,
            m_nMangerId, url.Get());
  }
  return iRet;
}

// ---- close --------------------------------------------------------------------------------------

int32_t CRTSPPushClient::SendTeardown() {
  // Sent over UDP and TCP alike, which differs from the pull client. A failure is only remembered
  // in the flag and does not hold up closing.
  m_bTeardownPosted = DoTeardown() == 0;
  return 0;
}

int32_t CRTSPPushClient::BeforeCloseClient() {
  // The routes hold plain pointers to subsessions and their text and own neither, so clearing the
  // map frees just the entries.
  m_payloadMap.clear();
  delete[] m_pszSdp;
  // The destructor deletes this pointer again, so it has to be null by then; a new ANNOUNCE would
  // also fill the SDP afresh.
  m_pszSdp = nullptr;
  return 0;
}

int32_t CRTSPPushClient::ProcessBeforeClose() { return CloseSession(); }
