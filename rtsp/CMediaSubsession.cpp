#include "rtsp/CMediaSubsession.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/util/StringUtil.h"
#include "rtsp/CMediaSession.h"
#include "rtsp/UdpPortPool.h"
#include "rtsp/rtp/RtcpReceiverSeam.h"
#include "rtsp/rtp/SrtpSeam.h"
#include "vqc.h"

namespace {

const char* const kTag = "RTSPC";
const int32_t kResultBadArgument = VQC_ERR_PARAM;
const int32_t kResultNoMemory = VQC_ERR_CREATE;
const int32_t kResultNoResource = VQC_ERR_IO;
const int32_t kResultNoPortPair = VQC_ERR_PORT;
const uint32_t kReportBuffers = 0x81050003;
const uint32_t kReportNoPortPair = 0x81050004;

struct StaticPayload {
  uint32_t uFormat;
  const char* pszCodec;
  uint32_t uFrequency;
  uint32_t uChannels;
};

const StaticPayload kStaticPayloads[] = {
    {0, "PCMU", 8000, 1},    {2, "G726-32", 8000, 1}, {3, "GSM", 8000, 1},    {4, "G723", 8000, 1},
    {5, "DVI4", 8000, 1},    {6, "DVI4", 16000, 1},   {7, "LPC", 8000, 1},    {8, "PCMA", 8000, 1},
    {9, "G722", 8000, 1},    {10, "L16", 44100, 2},   {11, "L16", 44100, 1},  {12, "QCELP", 8000, 1},
    {14, "MPA", 90000, 1},   {15, "G728", 8000, 1},   {16, "DVI4", 11025, 1}, {17, "DVI4", 22050, 1},
    {18, "G729", 8000, 1},   {25, "CELB", 90000, 1},  {26, "JPEG", 90000, 1}, {28, "NV", 90000, 1},
    {31, "H261", 90000, 1},  {32, "MPV", 90000, 1},   {33, "MP2T", 90000, 1}, {34, "H263", 90000, 1},
};

const char* ProtocolName(SdpAttributeScan::Protocol eProtocol) {
  switch (eProtocol) {
    case SdpAttributeScan::kProtocolUdp: return "UDP";
    case SdpAttributeScan::kProtocolSrtp: return "SRTP";
    default: return "RTP";
  }
}

// An address from a numeric IPv4 or IPv6 text.
bool MakeNumericAddress(const char* pszAddr, uint16_t uPort, ZRT_SockAddr* pAddr) {
  return ZRT_MakeAddrByString(ZRT_AF_INET, pszAddr, uPort, pAddr) == ZRT_OK ||
         ZRT_MakeAddrByString(ZRT_AF_INET6, pszAddr, uPort, pAddr) == ZRT_OK;
}

void CloseIfOpen(ZRT_SOCKET* pSock) {
  if (*pSock != ZRT_INVALID_SOCKET) ZRT_CloseSocket(*pSock);
  *pSock = ZRT_INVALID_SOCKET;
}

}  // namespace

CMediaSubsession::CMediaSubsession(VQStream* pStream, CMediaSession* pParent)
    : m_pParent(pParent), m_pStream(pStream), m_hAsyncIO(pParent ? pParent->GetAsyncIO() : nullptr) {}

CMediaSubsession::~CMediaSubsession() {
  ClearCallbacks();
  UnitSocket();
  delete m_pSrtp;
  delete[] m_pszPacketBuf;
  delete[] m_pszRtcpPacketBuf;
  for (char* pszText : {m_pszCryptoKey, m_pszSdpLines, m_pszMediumName, m_pszCodecName, m_pszProtocolName,
                        m_pszControlPath, m_pszRtpInfoUrl}) {
    delete[] pszText;
  }
  delete m_pRtcp;
}

// ---- the parse ------------------------------------------------------------------

bool CMediaSubsession::ReplaceText(char** ppszField, const char* pszValue) {
  char* pszCopy = DuplicateString(pszValue);
  if (!pszCopy) return false;
  delete[] *ppszField;
  *ppszField = pszCopy;
  return true;
}

bool CMediaSubsession::InitFromMediaLine(const SdpAttributeScan::MediaLine& stLine) {
  if (!ReplaceText(&m_pszMediumName, stLine.szMedium) ||
      !ReplaceText(&m_pszProtocolName, ProtocolName(stLine.eProtocol))) {
    return false;
  }
  if (strcmp(stLine.szMedium, "video") == 0 || strcmp(stLine.szMedium, "application") == 0) {
    m_uDataType = kDataTypeVideo;
  } else if (strcmp(stLine.szMedium, "audio") == 0) {
    m_uDataType = kDataTypeAudio;
  }
  m_uClientPort = static_cast<uint16_t>(stLine.uPort);
  m_uPayloadFormat = static_cast<uint8_t>(stLine.uPayloadFormat);
  m_bIsSrtp = stLine.eProtocol == SdpAttributeScan::kProtocolSrtp ? 1 : 0;
  return true;
}

bool CMediaSubsession::SetSdpLines(const char* pszBegin, uint32_t uLen) {
  char* pszCopy = new (std::nothrow) char[uLen + 1];
  if (!pszCopy) return false;
  memcpy(pszCopy, pszBegin, uLen);
  pszCopy[uLen] = '\0';
  delete[] m_pszSdpLines;
  m_pszSdpLines = pszCopy;
  return true;
}

bool CMediaSubsession::ApplyRtpmap(const char* pszLine, bool* pbNoMemory) {
  SdpAttributeScan::Rtpmap stRtpmap;
  if (!SdpAttributeScan::ScanRtpmap(pszLine, &stRtpmap)) return false;
  if (stRtpmap.uPayloadType != m_uPayloadFormat) return true;
  for (char* p = stRtpmap.szEncoding; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  if (!ReplaceText(&m_pszCodecName, stRtpmap.szEncoding)) {
    *pbNoMemory = true;
    return true;
  }
  m_uRtpTimestampFrequency = stRtpmap.uClockRate;
  m_uNumChannels = stRtpmap.uChannels;
  return true;
}

bool CMediaSubsession::ApplySectionLine(const char* pszLine) {
  if (strncmp(pszLine, "a=", 2) != 0) return true;
  bool bNoMemory = false;
  if (ApplyRtpmap(pszLine, &bNoMemory)) return !bNoMemory;
  char szValue[SdpAttributeScan::kTextSize];
  if (SdpAttributeScan::ScanControl(pszLine, szValue)) return ReplaceText(&m_pszControlPath, szValue);
  double dStart = 0.0;
  double dEnd = 0.0;
  if (SdpAttributeScan::ScanRange(pszLine, &dStart, &dEnd)) {
    RaisePlayRange(dStart, dEnd);
    return true;
  }
  if (m_bIsSrtp && SdpAttributeScan::ScanCryptoKey(pszLine, szValue)) return ReplaceText(&m_pszCryptoKey, szValue);
  return true;
}

void CMediaSubsession::RaisePlayRange(double dStart, double dEnd) {
  if (dStart > m_dPlayStartTime.load()) m_dPlayStartTime.store(dStart);
  if (dEnd > m_dPlayEndTime.load()) m_dPlayEndTime.store(dEnd);
  if (m_pParent) m_pParent->RaisePlayRange(dStart, dEnd);
}

CMediaSubsession::CodecResult CMediaSubsession::ResolveCodec() {
  if (!m_pszCodecName) {
    const char* pszCodec = nullptr;
    uint32_t uFrequency = 0;
    uint32_t uChannels = 0;
    if (!LookupStaticPayload(m_uPayloadFormat, &pszCodec, &uFrequency, &uChannels)) return kCodecUnknownPayload;
    if (!ReplaceText(&m_pszCodecName, pszCodec)) return kCodecNoMemory;
    m_uRtpTimestampFrequency = uFrequency;
    m_uNumChannels = uChannels;
  }
  if (m_uRtpTimestampFrequency == 0) m_uRtpTimestampFrequency = GuessClockRate(m_pszMediumName, m_pszCodecName);
  return kCodecOk;
}

bool CMediaSubsession::LookupStaticPayload(uint32_t uFormat, const char** ppszCodec, uint32_t* puFrequency,
                                           uint32_t* puChannels) {
  for (const StaticPayload& stEntry : kStaticPayloads) {
    if (stEntry.uFormat != uFormat) continue;
    *ppszCodec = stEntry.pszCodec;
    *puFrequency = stEntry.uFrequency;
    *puChannels = stEntry.uChannels;
    return true;
  }
  return false;
}

uint32_t CMediaSubsession::GuessClockRate(const char* pszMedium, const char* pszCodec) {
  if (ZRT_Strcmp(pszCodec, "L16") == 0) return 44100;
  if (ZRT_Strcmp(pszCodec, "MPA") == 0 || ZRT_Strcmp(pszCodec, "MPA-ROBUST") == 0 ||
      ZRT_Strcmp(pszCodec, "X-MP3-DRAFT-00") == 0) {
    return 90000;
  }
  if (ZRT_Strcmp(pszMedium, "video") == 0) return 90000;
  if (ZRT_Strcmp(pszMedium, "text") == 0) return 1000;
  return 8000;
}

// ---- set by the client --------------------------------------------------------------

void CMediaSubsession::SetDataCallback(SubsessionDataCallback pfnData, void* pUser) {
  ZRT_Guard lock(m_mutex);
  m_pfnData = pfnData;
  m_pCallbackUser = pUser;
}

void CMediaSubsession::SetMsgCallback(SubsessionMsgCallback pfnMsg) {
  ZRT_Guard lock(m_mutex);
  m_pfnMsg = pfnMsg;
}

void CMediaSubsession::ClearCallbacks() {
  ZRT_Guard lock(m_mutex);
  m_pfnData = nullptr;
  m_pfnMsg = nullptr;
  m_pCallbackUser = nullptr;
}

void CMediaSubsession::GetMediumInfo(const char** ppszMedium, uint32_t* puPayloadFormat) const {
  if (ppszMedium) *ppszMedium = m_pszMediumName;
  if (puPayloadFormat) *puPayloadFormat = m_uPayloadFormat;
}

void CMediaSubsession::SetRtpInfo(const char* pszUrl, uint16_t uSeqNum, uint32_t uTimestamp) {
  ZRT_Guard lock(m_mutex);
  if (pszUrl && !ReplaceText(&m_pszRtpInfoUrl, pszUrl)) {
    VQC_LOG(5, kTag, "VqcId[%03d]no memory for the RTP-Info URL", StreamId());
  }
  m_playEnd.SetRtpInfo(uSeqNum, uTimestamp);
  m_bPlayOverSent = false;
}

IRtspMediaSession* CMediaSubsession::GetMediaSession() { return m_pParent; }

bool CMediaSubsession::ReceiverReportsOn() const { return m_pStream && m_pStream->GetPushBlock().bSendRtcp != 0; }

int32_t CMediaSubsession::StreamId() const { return m_pStream ? m_pStream->GetId() : -1; }

// ---- transport ----------------------------------------------------------------------

int32_t CMediaSubsession::InitServAddr(const char* pszAddr, uint16_t uPort) {
  if (!pszAddr) {
    VQC_LOG(2, kTag, "VqcId[%03d]server address is NULL", StreamId());
    return kResultBadArgument;
  }
  ZRT_SockAddr stAddr;
  if (!MakeNumericAddress(pszAddr, uPort, &stAddr)) {
    VQC_LOG(5, kTag, "VqcId[%03d]bad server address %s, port %u", StreamId(), pszAddr, uPort);
    return kResultNoMemory;
  }
  std::lock_guard<std::mutex> lock(m_socketMutex);
  m_stServerAddr = stAddr;
  m_mediaPeer.Set(stAddr);
  return 0;
}

int32_t CMediaSubsession::InitSocket(uint16_t uFirstPort, uint16_t uPortCount, bool bIpv6) {
  {
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_sock != ZRT_INVALID_SOCKET) {
      VQC_LOG(2, kTag, "VqcId[%03d]SETUP again: keeping RtpPort:%u", StreamId(), m_uClientPort);
      return 0;
    }
  }
  bool bRtcp = ReceiverReportsOn();
  ZRT_SOCKET sRtp = ZRT_INVALID_SOCKET;
  ZRT_SOCKET sRtcp = ZRT_INVALID_SOCKET;
  uint16_t uRtpPort = 0;
  uint16_t uRtcpPort = 0;
  if (UdpPort::Instance().GetfreePortSocket(&sRtp, bIpv6, &uRtpPort, uFirstPort, uPortCount, bRtcp ? &sRtcp : nullptr,
                                            bRtcp ? &uRtcpPort : nullptr) != 0) {
    ReportNoPortPair(uFirstPort, uPortCount);
    return kResultNoPortPair;
  }
  uint8_t* pRtpBuf = new (std::nothrow) uint8_t[kPacketBufferSize];
  uint8_t* pRtcpBuf = bRtcp ? new (std::nothrow) uint8_t[kPacketBufferSize] : nullptr;
  if (!pRtpBuf || (bRtcp && !pRtcpBuf)) {
    VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportBuffers,
               "[id:%d]new m_pszPacketBuf faild! size:%d", StreamId(), static_cast<int>(kPacketBufferSize));
    delete[] pRtpBuf;
    delete[] pRtcpBuf;
    ReleasePortPair(sRtp, sRtcp, uRtpPort);
    return kResultNoMemory;
  }
  {
    std::lock_guard<std::mutex> lock(m_socketMutex);
    m_sock = sRtp;
    m_sockRtcp = sRtcp;
    m_uClientPort = uRtpPort;
    m_uRtcpPort = uRtcpPort;
    m_bPortFromPool = true;
    delete[] m_pszPacketBuf;
    delete[] m_pszRtcpPacketBuf;
    m_pszPacketBuf = pRtpBuf;
    m_pszRtcpPacketBuf = pRtcpBuf;
  }
  NotifyLocalPorts();
  if (m_pStream) m_pStream->GetConnInfo().SetLocalRtpPort(uRtpPort);
  return 0;
}

void CMediaSubsession::ReleasePortPair(ZRT_SOCKET sRtp, ZRT_SOCKET sRtcp, uint16_t uRtpPort) {
  CloseIfOpen(&sRtp);
  CloseIfOpen(&sRtcp);
  UdpPort::Instance().FreePortPair(uRtpPort, uRtpPort + 1u);
}

void CMediaSubsession::ReportNoPortPair(uint16_t uFirstPort, uint16_t uPortCount) {
  VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportNoPortPair,
             "[id:%d]GetfreePortSocket err! uUdpPortStart:%u, uUdpPortRange:%u, nZrtLastErr:%u,nSysLastErr:%u",
             StreamId(), uFirstPort, uPortCount, ZRT_GetLastError(), ZRT_GetSystemLastError());
  if (!m_pStream) return;
  char szText[64];
  int iLen = snprintf(szText, sizeof(szText), "UdpPortStart:%u,UdpPortRange:%u;", uFirstPort, uPortCount);
  m_pStream->PostMessage(kMsgNoPortPair, szText, static_cast<uint32_t>(iLen));
}

void CMediaSubsession::NotifyLocalPorts() {
  ZRT_Guard lock(m_mutex);
  if (!m_pfnMsg || !m_pCallbackUser) return;
  char szText[64];
  int iLen = snprintf(szText, sizeof(szText), "RtpPort:%u,RtcpPort:%u;", m_uClientPort, m_uClientPort + 1u);
  m_pfnMsg(kMsgLocalPorts, szText, static_cast<uint32_t>(iLen), m_pCallbackUser);
}

void CMediaSubsession::UnitSocket() {
  std::lock_guard<std::mutex> lock(m_socketMutex);
  if (m_bRtpBound && ZRT_AsyncIO_UnBindIOHandleEx(m_sock, m_hAsyncIO) != ZRT_OK) {
    VQC_LOG(5, kTag, "VqcId[%03d]unbind of the RTP socket failed, nZrtLastErr:%u", StreamId(), ZRT_GetLastError());
  }
  if (m_bRtcpBound && ZRT_AsyncIO_UnBindIOHandleEx(m_sockRtcp, m_hAsyncIO) != ZRT_OK) {
    VQC_LOG(5, kTag, "VqcId[%03d]unbind of the RTCP socket failed, nZrtLastErr:%u", StreamId(), ZRT_GetLastError());
  }
  m_bRtpBound = m_bRtcpBound = 0;
  m_bRtpToBind = m_bRtcpToBind = 1;
  CloseIfOpen(&m_sock);
  CloseIfOpen(&m_sockRtcp);
  // The pair goes back only once its sockets are closed, and only when it came from the pool.
  if (m_bPortFromPool) UdpPort::Instance().FreePortPair(m_uClientPort, m_uClientPort + 1u);
  m_bPortFromPool = false;
}

int32_t CMediaSubsession::StartRecv() {
  if (AsyncRecv() != 0) VQC_LOG(5, kTag, "VqcId[%03d]first RTP receive not posted", StreamId());
  if (ReceiverReportsOn() && AsyncRecvFromRtcp() != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]first RTCP receive not posted", StreamId());
  }
  return 0;
}

int32_t CMediaSubsession::CreateRtcp() {
  if (m_pRtcp) return 0;
  if (CreateRtcpReceiverState(&m_pRtcp) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]no memory for the RTCP state", StreamId());
    return kResultNoResource;
  }
  return 0;
}
