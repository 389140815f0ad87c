/*
 * Takes one media section from its parsed SDP form to running RTP and RTCP reception.
 * InitFromSection and ResolveCodec settle codec and clock rate; InitServAddr, InitSocket and
 * StartRecv then set the peer, take the sockets and post the first receives. A completed receive
 * enters through AsyncCbfSubSession, has its sender checked, goes to the client's callback or the
 * RTCP state, and its record is posted again. m_socketMutex guards sockets, bindings and peer
 * addresses, while m_mutex guards the callbacks and the packet hand-off.
 */
#include "rtsp/CMediaSubsession.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/ReportCodes.h"
#include "foundation/util/StringUtil.h"
#include "rtsp/CMediaSession.h"
#include "rtsp/IRtspRequestOwner.h"
#include "rtsp/UdpPortPool.h"
#include "rtsp/rtp/RtcpReceiverSeam.h"
#include "rtsp/rtp/RtpHeaderView.h"
#include "rtsp/rtp/SrtpSeam.h"
#include "rtsp/rtp/SubsessionAsyncInfo.h"
#include "vqc.h"

namespace {

const char* const kTag = "RTSPC";

// Codec, clock rate and channel count that a payload number implies without an rtpmap line.
struct StaticPayload {
  uint32_t uFormat;
  const char* pszCodec;
  uint32_t uFrequency;
  uint32_t uChannels;
};

// Numbers missing here, such as 13 or the dynamic 96, make ResolveCodec fail unless an rtpmap
// names the codec. Types 10 and 11 differ only in their channel count.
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

// Failed receive completions in a row after which a socket's loop ends.
const uint32_t kMaxErrorRun = 16;
// Datagrams from other hosts are logged once in this many.
const uint32_t kForeignLogInterval = 1000;
const char kPlayOverText[] = "Ondemand Play Time is Over!";

bool IsReceive(uint32_t eIoType) {
  return eIoType == SubsessionAsyncInfo::kIoRtpRecv || eIoType == SubsessionAsyncInfo::kIoRtcpRecv ||
         eIoType == SubsessionAsyncInfo::kIoRtcpFirstRecv;
}

// Binds the socket to the queue on its first use.
bool BindOnce(ZRT_SOCKET s, ZRT_HANDLE hQueue, uint8_t* pbBound, uint8_t* pbToBind) {
  // After the first success the to-bind flag is 0 and later calls return at once. A failed bind
  // leaves both flags alone, so the next post tries again; UnitSocket resets them for a new
  // socket.
  if (!*pbToBind) return *pbBound != 0;
  if (ZRT_AsyncIO_BindIOHandleToQueueEx(s, hQueue) != ZRT_OK) return false;
  *pbBound = 1;
  *pbToBind = 0;
  return true;
}

void LogNoRecord(VQStream* pStream) {
  // The URL may carry a user name and password, so only its masked copy is logged.
  char* pszUrl = MaskUrlCredentials(pStream ? pStream->GetUrl() : nullptr);
  VQC_LOG(5, kTag, "new VQC_ASYNC_INFO failed %d, url[%s]", static_cast<int>(GetOsLastError()),
          pszUrl ? pszUrl : "");
  delete[] pszUrl;
}

}  // namespace

CMediaSubsession::CMediaSubsession(VQStream* pStream, CMediaSession* pParent)
    : m_pParent(pParent), m_pStream(pStream), m_hAsyncIO(pParent ? pParent->GetAsyncIO() : nullptr) {}

CMediaSubsession::~CMediaSubsession() {
  // Callbacks and sockets go before the buffers, because a receive on an open socket writes into
  // m_pszPacketBuf or m_pszRtcpPacketBuf.
  ClearCallbacks();
  UnitSocket();
  delete m_pSrtp;
  delete[] m_pszPacketBuf;
  delete[] m_pszRtcpPacketBuf;
  for (char* pszText : {m_pszCryptoKey, m_pszCryptoLine, m_pszSdpLines, m_pszMediumName, m_pszCodecName,
                        m_pszProtocolName, m_pszControlPath, m_pszRtpInfoUrl}) {
    delete[] pszText;
  }
  delete m_pRtcp;
}

// ---- the parse ------------------------------------------------------------------

bool CMediaSubsession::ReplaceText(char** ppszField, const char* pszValue) {
  // Unlike the session's method of the same name this one reports nothing; the caller has to act
  // on false.
  char* pszCopy = DuplicateString(pszValue);
  if (!pszCopy) return false;
  delete[] *ppszField;
  *ppszField = pszCopy;
  return true;
}

bool CMediaSubsession::InitFromSection(const SdpMediaSection& stSection) {
  const char* pszMedium = stSection.strMedium.c_str();
  if (!ReplaceText(&m_pszMediumName, pszMedium) ||
      !ReplaceText(&m_pszProtocolName, ProtocolName(stSection.eProtocol)) ||
      !ReplaceText(&m_pszSdpLines, stSection.strLines.c_str())) {
    return false;
  }
  // "application" sections are delivered with the video type. Other media leave m_uDataType
  // unchanged, and OutRTPData delivers nothing while it is 0.
  if (strcmp(pszMedium, "video") == 0 || strcmp(pszMedium, "application") == 0) {
    m_uDataType = kDataTypeVideo;
  } else if (strcmp(pszMedium, "audio") == 0) {
    m_uDataType = kDataTypeAudio;
  }
  // Holds the port of the media line for now; InitSocket replaces it with the local RTP port.
  m_uClientPort = stSection.uPort;
  m_uPayloadFormat = stSection.uPayloadFormat;
  m_bIsSrtp = stSection.eProtocol == SdpAttributeScan::kProtocolSrtp ? 1 : 0;
  for (const SdpRange& stRange : stSection.vRanges) RaisePlayRange(stRange.dStart, stRange.dEnd);
  if (!stSection.strControl.empty() && !ReplaceText(&m_pszControlPath, stSection.strControl.c_str())) return false;
  if (m_bIsSrtp && !stSection.strCryptoKey.empty()) {
    if (!ReplaceText(&m_pszCryptoKey, stSection.strCryptoKey.c_str()) ||
        !ReplaceText(&m_pszCryptoLine, stSection.strCryptoLine.c_str())) {
      return false;
    }
  }
  return ApplyRtpmap(stSection);
}

bool CMediaSubsession::ApplyRtpmap(const SdpMediaSection& stSection) {
  const SdpRtpmap* pRtpmap = nullptr;
  for (const SdpRtpmap& stRtpmap : stSection.vRtpmaps) {
    // There is no break, so the last rtpmap for the payload type wins when several match.
    if (stRtpmap.uPayloadType == m_uPayloadFormat) pRtpmap = &stRtpmap;
  }
  // Not a failure: the codec name stays unset and ResolveCodec turns to the static table.
  if (!pRtpmap) return true;
  if (!ReplaceText(&m_pszCodecName, pRtpmap->strEncoding.c_str())) return false;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 can give.
  for (char* p = m_pszCodecName; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  m_uRtpTimestampFrequency = pRtpmap->uClockRate;
  m_uNumChannels = pRtpmap->uChannels;
  return true;
}

void CMediaSubsession::RaisePlayRange(double dStart, double dEnd) {
  if (dStart > m_dPlayStartTime.load()) m_dPlayStartTime.store(dStart);
  if (dEnd > m_dPlayEndTime.load()) m_dPlayEndTime.store(dEnd);
  // Passes the range up as well, so the session's range covers the largest start and end among its
  // sections.
  if (m_pParent) m_pParent->RaisePlayRange(dStart, dEnd);
}

CMediaSubsession::CodecResult CMediaSubsession::ResolveCodec() {
  // A name from an rtpmap takes precedence over the table. Payload type 8 without an rtpmap
  // becomes PCMA at 8000 with one channel; 96 without one is unknown.
  if (!m_pszCodecName) {
    const char* pszCodec = nullptr;
    uint32_t uFrequency = 0;
    uint32_t uChannels = 0;
    if (!LookupStaticPayload(m_uPayloadFormat, &pszCodec, &uFrequency, &uChannels)) return kCodecUnknownPayload;
    if (!ReplaceText(&m_pszCodecName, pszCodec)) return kCodecNoMemory;
    m_uRtpTimestampFrequency = uFrequency;
    m_uNumChannels = uChannels;
  }
  // Reached with 0 when the rtpmap gave no usable clock rate, as the table holds no zero.
  if (m_uRtpTimestampFrequency == 0) m_uRtpTimestampFrequency = GuessClockRate(m_pszMediumName, m_pszCodecName);
  if (m_pRtcp) m_pRtcp->SetClockRate(m_uRtpTimestampFrequency);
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
  // The codec is tested before the medium, so L16 gives 44100 whatever the section's medium; a
  // video codec not listed here gives 90000.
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
  // Function and user pointer change under one lock, so OutRTPData cannot pair a new function with
  // an old user.
  ZRT_Guard lock(m_mutex);
  m_pfnData = pfnData;
  m_pCallbackUser = pUser;
}

void CMediaSubsession::SetMsgCallback(SubsessionMsgCallback pfnMsg) {
  ZRT_Guard lock(m_mutex);
  m_pfnMsg = pfnMsg;
}

void CMediaSubsession::ClearCallbacks() {
  // OutRTPData holds m_mutex while it calls out, so another thread that clears the callbacks waits
  // for a running delivery to end, and none starts afterwards.
  ZRT_Guard lock(m_mutex);
  m_pfnData = nullptr;
  m_pfnMsg = nullptr;
  m_pCallbackUser = nullptr;
}

void CMediaSubsession::GetMediumInfo(const char** ppszMedium, uint32_t* puPayloadFormat) const {
  // Hands out the object's own text, which lives no longer than the subsession.
  if (ppszMedium) *ppszMedium = m_pszMediumName;
  if (puPayloadFormat) *puPayloadFormat = m_uPayloadFormat;
}

void CMediaSubsession::SetRtpInfo(const char* pszUrl, uint16_t uSeqNum, uint32_t uTimestamp) {
  ZRT_Guard lock(m_mutex);
  if (pszUrl && !ReplaceText(&m_pszRtpInfoUrl, pszUrl)) {
    VQC_LOG(5, kTag, "VqcId[%03d]no memory for the RTP-Info URL", StreamId());
  }
  // Sequence number and timestamp are taken over even when the URL copy failed. Clearing
  // m_bPlayOverSent lets the new play send its end message once more.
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
    return VQC_ERR_PARAM;
  }
  ZRT_SockAddr stAddr;
  // Parsed into a local before the lock, so a bad text leaves the earlier address and peer
  // untouched.
  if (!MakeNumericAddress(pszAddr, uPort, &stAddr)) {
    VQC_LOG(5, kTag, "VqcId[%03d]bad server address %s, port %u", StreamId(), pszAddr, uPort);
    return VQC_ERR_CREATE;
  }
  std::lock_guard<std::mutex> lock(m_socketMutex);
  m_stServerAddr = stAddr;
  // The two start out equal but serve different ends: m_mediaPeer filters what comes in,
  // m_stServerAddr is where sends go and follows the first accepted RTCP datagram.
  m_mediaPeer.Set(stAddr);
  return 0;
}

int32_t CMediaSubsession::InitSocket(uint16_t uFirstPort, uint16_t uPortCount, bool bIpv6) {
  {
    std::lock_guard<std::mutex> lock(m_socketMutex);
    // A repeated SETUP keeps its socket and port and succeeds, so receives already running are not
    // disturbed.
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
  // The RTCP socket and port are requested just when receiver reports are on; otherwise both stay
  // unset, and port 0 later tells NoteReception to send none.
  if (UdpPort::Instance().GetfreePortSocket(&sRtp, bIpv6, &uRtpPort, uFirstPort, uPortCount, bRtcp ? &sRtcp : nullptr,
                                            bRtcp ? &uRtcpPort : nullptr) != UdpPort::Result::kTaken) {
    ReportNoPortPair(uFirstPort, uPortCount);
    return VQC_ERR_PORT;
  }
  // One slot for each datagram of a batch receive; RTCP takes one datagram at a time and needs a
  // single slot.
  uint8_t* pRtpBuf = new (std::nothrow) uint8_t[kPacketBufferSize * kRtpReceiveSlots];
  uint8_t* pRtcpBuf = bRtcp ? new (std::nothrow) uint8_t[kPacketBufferSize] : nullptr;
  if (!pRtpBuf || (bRtcp && !pRtcpBuf)) {
    VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportRtspPacketBuffers,
               "[id:%d]new m_pszPacketBuf faild! size:%d", StreamId(), static_cast<int>(kPacketBufferSize));
    delete[] pRtpBuf;
    delete[] pRtcpBuf;
    // Nothing has been stored in the members yet, so the sockets and the port pair must be given
    // back here.
    ReleasePortPair(sRtp, sRtcp, uRtpPort);
    return VQC_ERR_CREATE;
  }
  {
    // Sockets, buffers and batch fields change together under the lock, so AsyncRecvOnNet cannot
    // see a new socket with an old buffer.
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
    m_rtpBatch.pBuf = pRtpBuf;
    m_rtpBatch.uSlotLen = kPacketBufferSize;
    m_rtpBatch.uSlots = kRtpReceiveSlots;
  }
  // Called after the lock is released: m_socketMutex is a plain std::mutex, and a callback that
  // came back into a method taking it would deadlock.
  NotifyLocalPorts();
  if (m_pStream) m_pStream->GetConnInfo().SetLocalRtpPort(uRtpPort);
  return 0;
}

void CMediaSubsession::ReleasePortPair(ZRT_SOCKET sRtp, ZRT_SOCKET sRtcp, uint16_t uRtpPort) {
  // The sockets close before the ports return to the pool, or the pool could hand out a port that
  // is still in use. RTP port 30000 gives back 30000 and 30001.
  CloseIfOpen(&sRtp);
  CloseIfOpen(&sRtcp);
  UdpPort::Instance().FreePortPair(uRtpPort, uRtpPort + 1u);
}

void CMediaSubsession::ReportNoPortPair(uint16_t uFirstPort, uint16_t uPortCount) {
  VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportRtspNoPortPair,
             "[id:%d]GetfreePortSocket err! uUdpPortStart:%u, uUdpPortRange:%u, nZrtLastErr:%u,nSysLastErr:%u",
             StreamId(), uFirstPort, uPortCount, ZRT_GetLastError(), ZRT_GetSystemLastError());
  if (!m_pStream) return;
  char szText[64];
  // The longest text, with 65535 twice, has 38 characters, so it fits the 64 bytes and iLen is its
  // true length.
  int iLen = snprintf(szText, sizeof(szText), "UdpPortStart:%u,UdpPortRange:%u;", uFirstPort, uPortCount);
  m_pStream->PostMessage(kMsgNoPortPair, szText, static_cast<uint32_t>(iLen));
}

void CMediaSubsession::NotifyLocalPorts() {
  ZRT_Guard lock(m_mutex);
  if (!m_pfnMsg || !m_pCallbackUser) return;
  char szText[64];
  // The RTCP port is given as RTP port plus one, for example "RtpPort:30000,RtcpPort:30001;",
  // whether or not an RTCP socket was opened.
  int iLen = snprintf(szText, sizeof(szText), "RtpPort:%u,RtcpPort:%u;", m_uClientPort, m_uClientPort + 1u);
  m_pfnMsg(kMsgLocalPorts, szText, static_cast<uint32_t>(iLen), m_pCallbackUser);
}

void CMediaSubsession::UnitSocket() {
  std::lock_guard<std::mutex> lock(m_socketMutex);
  // Unbinding needs the open handle, so it comes before the close. A second call finds the flags
  // cleared and the sockets invalid and does nothing, which lets both the session and the
  // destructor call this.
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

// Returns 0 even if a post fails. The failure is just logged, and that socket's receive loop does
// not begin.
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
    return VQC_ERR_IO;
  }
  return 0;
}

// ---- posting ------------------------------------------------------------------------

int32_t CMediaSubsession::AsyncRecv() { return PostReceive(SubsessionAsyncInfo::kIoRtpRecv); }

// Starts with the first-receive kind; HandleAsyncResult turns it into the ordinary RTCP kind once
// a datagram from the peer has arrived.
int32_t CMediaSubsession::AsyncRecvFromRtcp() { return PostReceive(SubsessionAsyncInfo::kIoRtcpFirstRecv); }

// Creates the record that travels with the receive and carries the owner's id and generation. If
// posting fails it is freed here; once posted it belongs to the completion.
int32_t CMediaSubsession::PostReceive(uint32_t eIoType) {
  IRtspRequestOwner* pOwner = m_pParent ? m_pParent->GetOwner() : nullptr;
  SubsessionAsyncInfo* pInfo =
      pOwner ? SubsessionAsyncInfo::Create(eIoType, this, m_pStream, pOwner->GetManageId(),
                                           pOwner->GetManageGeneration())
             : nullptr;
  if (!pInfo) {
    LogNoRecord(m_pStream);
    return VQC_ERR_CREATE;
  }
  int32_t nRet = AsyncRecvOnNet(pInfo);
  if (nRet != 0) SubsessionAsyncInfo::Free(pInfo);
  return nRet;
}

// Leaves the record to the caller on failure. Each socket has one buffer, so at most one receive
// per socket may be pending; the loop keeps to this by posting again only after the data was
// handled.
int32_t CMediaSubsession::AsyncRecvOnNet(SubsessionAsyncInfo* pInfo) {
  bool bRtp = pInfo->stBase.eVqcIoType == SubsessionAsyncInfo::kIoRtpRecv;
  std::lock_guard<std::mutex> lock(m_socketMutex);
  ZRT_SOCKET s = bRtp ? m_sock : m_sockRtcp;
  uint8_t* pBuf = bRtp ? m_pszPacketBuf : m_pszRtcpPacketBuf;
  if (s == ZRT_INVALID_SOCKET || !pBuf || !m_hAsyncIO) return VQC_ERR_CREATE;
  if (!BindOnce(s, m_hAsyncIO, bRtp ? &m_bRtpBound : &m_bRtcpBound, bRtp ? &m_bRtpToBind : &m_bRtcpToBind)) {
    VQC_LOG(5, kTag, "VqcId[%03d]binding the socket to the queue failed, nZrtLastErr:%u", StreamId(),
            ZRT_GetLastError());
    return VQC_ERR_IO;
  }
  // RTP fills many slots with one call and notes the senders in m_rtpBatch, while RTCP reads one
  // datagram and puts its sender into the record's stFrom.
  int iRet = bRtp ? ZRT_AsyncIO_RecvFromBatchEx(s, &m_rtpBatch, pInfo, &AsyncCbfSubSession)
                  : ZRT_AsyncIO_RecvFromEx(s, pBuf, kPacketBufferSize, pInfo, &pInfo->stFrom, &AsyncCbfSubSession);
  if (iRet != ZRT_OK) {
    VQC_LOG(5, kTag, "VqcId[%03d]receive of kind %u not posted, nZrtLastErr:%u", StreamId(),
            pInfo->stBase.eVqcIoType, ZRT_GetLastError());
    return VQC_ERR_IO;
  }
  return 0;
}

int32_t CMediaSubsession::AsyncSendToOnNet(SubsessionAsyncInfo* pInfo) {
  bool bRtp = pInfo->stBase.eVqcIoType == SubsessionAsyncInfo::kIoRtpSend;
  std::lock_guard<std::mutex> lock(m_socketMutex);
  ZRT_SOCKET s = bRtp ? m_sock : m_sockRtcp;
  // Nothing is sent before InitServAddr has set the peer.
  if (s == ZRT_INVALID_SOCKET || !m_hAsyncIO || !m_mediaPeer.IsSet()) return VQC_ERR_CREATE;
  if (!BindOnce(s, m_hAsyncIO, bRtp ? &m_bRtpBound : &m_bRtcpBound, bRtp ? &m_bRtpToBind : &m_bRtcpToBind)) {
    return VQC_ERR_IO;
  }
  // For a send, stFrom holds the destination. The copy lets m_stServerAddr change while the send
  // is under way.
  pInfo->stFrom = m_stServerAddr;
  if (ZRT_AsyncIO_SendToEx(s, pInfo->pOwnedData, pInfo->uOwnedLen, pInfo, &pInfo->stFrom, &AsyncCbfSubSession) !=
      ZRT_OK) {
    return VQC_ERR_IO;
  }
  return 0;
}

int32_t CMediaSubsession::PostSend(uint32_t eIoType, const uint8_t* pData, uint32_t uLen) {
  IRtspRequestOwner* pOwner = m_pParent ? m_pParent->GetOwner() : nullptr;
  SubsessionAsyncInfo* pInfo =
      pOwner ? SubsessionAsyncInfo::Create(eIoType, this, m_pStream, pOwner->GetManageId(),
                                           pOwner->GetManageGeneration())
             : nullptr;
  // The data is copied because the send finishes after this call returns; SendRtcpRR, for one,
  // resets the report buffer right after posting.
  uint8_t* pCopy = pInfo ? new (std::nothrow) uint8_t[uLen] : nullptr;
  if (!pCopy) {
    SubsessionAsyncInfo::Free(pInfo);
    LogNoRecord(m_pStream);
    return VQC_ERR_CREATE;
  }
  memcpy(pCopy, pData, uLen);
  pInfo->pOwnedData = pCopy;
  pInfo->uOwnedLen = uLen;
  int32_t nRet = AsyncSendToOnNet(pInfo);
  if (nRet != 0) SubsessionAsyncInfo::Free(pInfo);
  return nRet;
}

int32_t CMediaSubsession::SendRtp(const uint8_t* pData, uint32_t uLen) {
  if (!pData || uLen == 0) return VQC_ERR_PARAM;
  // Adds first and tests the new total, so two threads cannot both claim the same remaining room.
  // With 900 bytes in flight and a packet of 200, the value tested is 1100. Each failing path
  // takes its bytes off again.
  if (m_uSendBytesInFlight.fetch_add(uLen) + uLen > kMaxSendBytesInFlight) {
    m_uSendBytesInFlight.fetch_sub(uLen);
    VQC_LOG(4, kTag, "VqcId[%03d]RTP sends back up, packet of %u bytes refused", StreamId(), uLen);
    return VQC_ERR_NO_ANSWER;
  }
  // After a successful post the bytes stay counted until HandleAsyncResult sees the send complete.
  if (PostSend(SubsessionAsyncInfo::kIoRtpSend, pData, uLen) != 0) {
    m_uSendBytesInFlight.fetch_sub(uLen);
    VQC_LOG(5, kTag, "VqcId[%03d]RTP send of %u bytes failed", StreamId(), uLen);
    return VQC_ERR_NO_ANSWER;
  }
  return 0;
}

// ---- receiver reports ---------------------------------------------------------------

int32_t CMediaSubsession::BuildRtcpRR(const uint8_t** ppData, uint32_t* puLen) {
  // No plain-text reports for an SRTP section.
  if (!m_pRtcp || m_bIsSrtp) return VQC_ERR_CREATE;
  // Every report starts from an empty buffer.
  m_pRtcp->Reset();
  m_pRtcp->BuildRR();
  return m_pRtcp->GetData(ppData, puLen) == 0 ? 0 : VQC_ERR_CREATE;
}

void CMediaSubsession::ResetRtcpRR() {
  if (m_pRtcp) m_pRtcp->Reset();
}

int32_t CMediaSubsession::SendRtcpRR() {
  const uint8_t* pReport = nullptr;
  uint32_t uLen = 0;
  if (BuildRtcpRR(&pReport, &uLen) != 0 || !pReport || uLen == 0) return VQC_ERR_CREATE;
  if (PostSend(SubsessionAsyncInfo::kIoRtcpSend, pReport, uLen) != 0) return VQC_ERR_CREATE;
  // PostSend has its own copy of the report, so the buffer can be emptied at once.
  ResetRtcpRR();
  return 0;
}

void CMediaSubsession::InputRtcp(const uint8_t* pData, uint32_t uLen) {
  if (!m_pRtcp || !pData) return;
  int32_t nRet = m_pRtcp->RtcpParser(pData, uLen);
  if (nRet != 0) VQC_LOG(2, kTag, "VqcId[%03d]RTCP of %u bytes not understood: 0x%x", StreamId(), uLen, nRet);
}

// Counts the packet, then sends a report if one is due. Reports are driven by arriving packets and
// not by a timer, so a silent stream triggers none from here.
void CMediaSubsession::NoteReception(const uint8_t* pData, uint32_t uLen) {
  if (!m_pRtcp) return;
  m_pRtcp->NotePacket(pData, uLen, ZRT_TimeNow());
  if (m_uRtcpPort == 0 || m_bIsSrtp || !m_pStream) return;
  int64_t llNow = static_cast<int64_t>(ZRT_GetTimeTick64());
  // Strictly greater: with a gap of 5000 and the last report at 10000, a packet at 15000 sends
  // nothing and one at 15001 does.
  if (llNow - m_llLastRRTime.load() > m_pStream->GetPushBlock().RRGap) {
    if (SendRtcpRR() != 0) VQC_LOG(4, kTag, "VqcId[%03d]receiver report not sent", StreamId());
    // Stored after a failure too, so the next attempt waits a whole gap and does not follow with
    // every packet.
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
  // The guard decides whether the owner is still there; if not, the subsession must not be
  // touched, as it may be gone. It also frees the record on return, unless TakeRecord was called.
  CompletionGuard guard(pInfo, pInfo->Owner(), &SubsessionAsyncInfo::Free);
  if (!guard.IsLive()) return;
  CMediaSubsession* pSelf = pInfo->Subsession();
  if (pSelf->HandleAsyncResult(pInfo, nErrorCode, nNumberOfBytes) != kPostAgain) return;
  // The same record goes out with the next receive.
  guard.TakeRecord();
  // After a successful post the record belongs to the next completion, which may already run on
  // another thread, so it is not touched again. On failure it is freed by hand, since the guard
  // gave it up.
  if (pSelf->AsyncRecvOnNet(pInfo) != 0) {
    VQC_LOG(5, kTag, "VqcId[%03d]receive loop of kind %u ends", pSelf->StreamId(), pInfo->stBase.eVqcIoType);
    SubsessionAsyncInfo::Free(pInfo);
  }
}

CMediaSubsession::AfterCompletion CMediaSubsession::HandleAsyncResult(SubsessionAsyncInfo* pInfo,
                                                                      uint32_t nErrorCode, uint32_t nNumberOfBytes) {
  uint32_t eIoType = pInfo->stBase.eVqcIoType;
  if (!IsReceive(eIoType)) {
    // Done before the closing test and whatever the error code, so a failed send gives back its
    // bytes as well.
    if (eIoType == SubsessionAsyncInfo::kIoRtpSend) m_uSendBytesInFlight.fetch_sub(pInfo->uOwnedLen);
    if (nErrorCode != 0) VQC_LOG(4, kTag, "VqcId[%03d]send of kind %u failed: %u", StreamId(), eIoType, nErrorCode);
    return kDone;
  }
  // During teardown the data is dropped and the loop ends, because kDone keeps the record from
  // being posted again.
  if (m_pParent && m_pParent->IsClosing()) return kDone;
  if (nErrorCode != 0) return HandleFailedReceive(pInfo, nErrorCode);
  // One success clears the run, so kMaxErrorRun counts consecutive failures only.
  pInfo->uErrorRun = 0;
  if (eIoType == SubsessionAsyncInfo::kIoRtpRecv) {
    // For a batch receive this argument is the number of datagrams, not of bytes; the lengths are
    // in m_rtpBatch.auLen.
    OutRtpBatch(nNumberOfBytes);
    return kPostAgain;
  }
  // An empty datagram, or one from another host, is not delivered.
  if (nNumberOfBytes == 0 || !FromMediaPeer(pInfo->stFrom)) return kPostAgain;
  if (eIoType == SubsessionAsyncInfo::kIoRtcpFirstRecv) {
    // Reports go where the server sends its RTCP from.
    std::lock_guard<std::mutex> lock(m_socketMutex);
    m_stServerAddr = pInfo->stFrom;
    // Changing the kind makes the address be learned once; later RTCP datagrams do not move it.
    pInfo->stBase.eVqcIoType = SubsessionAsyncInfo::kIoRtcpRecv;
  }
  // Parsed before the record is posted again, because the next receive overwrites this buffer.
  InputRtcp(m_pszRtcpPacketBuf, nNumberOfBytes);
  return kPostAgain;
}

CMediaSubsession::AfterCompletion CMediaSubsession::HandleFailedReceive(SubsessionAsyncInfo* pInfo,
                                                                       uint32_t nErrorCode) {
  // A cancelled receive is not an error to retry; posting it again would work against whoever
  // cancelled it.
  if (nErrorCode == ZRT_IOERR_ABORTED) {
    VQC_LOG(2, kTag, "VqcId[%03d]receive of kind %u cancelled", StreamId(), pInfo->stBase.eVqcIoType);
    return kDone;
  }
  // Fifteen failures in a row are retried and the sixteenth ends the loop, so a broken socket
  // cannot keep the queue spinning.
  if (++pInfo->uErrorRun >= kMaxErrorRun) {
    VQC_LOG(5, kTag, "VqcId[%03d]receive of kind %u failed %u times: %u", StreamId(), pInfo->stBase.eVqcIoType,
            pInfo->uErrorRun, nErrorCode);
    return kDone;
  }
  VQC_LOG(4, kTag, "VqcId[%03d]receive of kind %u failed: %u", StreamId(), pInfo->stBase.eVqcIoType, nErrorCode);
  return kPostAgain;
}

// The datagrams of one RTP receive, in arrival order.
void CMediaSubsession::OutRtpBatch(uint32_t uDatagrams) {
  // The slot count bounds the loop as well, so a larger reported count cannot read past the
  // arrays.
  for (uint32_t i = 0; i < uDatagrams && i < m_rtpBatch.uSlots; ++i) {
    // An empty datagram, or one from another host, is not delivered.
    if (m_rtpBatch.auLen[i] == 0 || !FromMediaPeer(m_rtpBatch.astFrom[i])) continue;
    // Slot i begins i times uSlotLen bytes into the buffer, so slot 2 starts after two full slots,
    // however short the earlier datagrams were.
    OutRTPData(m_rtpBatch.pBuf + static_cast<size_t>(i) * m_rtpBatch.uSlotLen, m_rtpBatch.auLen[i]);
  }
}

bool CMediaSubsession::FromMediaPeer(const ZRT_SockAddr& stFrom) {
  std::lock_guard<std::mutex> lock(m_socketMutex);
  if (m_mediaPeer.Matches(stFrom)) return true;
  // The counter is tested before it is raised, so the 1st, 1001st and 2001st foreign datagram are
  // logged, and a flood cannot fill the log.
  if (m_uForeignDatagrams++ % kForeignLogInterval == 0) {
    char szAddr[64] = {};
    ZRT_GetAddrString(&stFrom, szAddr, sizeof(szAddr));
    VQC_LOG(4, kTag, "VqcId[%03d]datagram from %s:%u dropped: not the media peer (%u so far)", StreamId(), szAddr,
            ZRT_GetAddrPort(&stFrom), m_uForeignDatagrams);
  }
  return false;
}

// ---- packet hand-off ----------------------------------------------------------------

void CMediaSubsession::OutRTPData(uint8_t* pData, uint32_t uLen) {
  // A null pointer stands for the start of the subsession's own receive buffer.
  if (!pData) pData = m_pszPacketBuf;
  // Shorter than the fixed header: not an RTP packet.
  if (!pData || uLen < RtpHeaderView::kFixedHeaderSize) return;
  // Runs on the packet as received, before SRTP is removed; that works because SRTP leaves the RTP
  // header unencrypted.
  NoteReception(pData, uLen);
  // Held through both callbacks, so they cannot be cleared or changed halfway through a packet.
  ZRT_Guard lock(m_mutex);
  if (!m_pfnData) return;
  RtpHeaderView stHeader(pData);
  bool bPlain = stHeader.PayloadType() == kPlainPayloadType;
  // Unpacks in place and updates uLen, so the callback below gets the same pointer with the new
  // length. A packet that fails is dropped, and plain payload types skip this step.
  if (m_bIsSrtp && !bPlain && SrtpUnPack(pData, &uLen) != 0) return;
  if (m_uDataType == 0) return;
  m_pfnData(m_uDataType, pData, uLen, m_pCallbackUser);
  LogOutput(uLen);
  // The play end is tested on marker packets alone, and after one message not again until
  // SetRtpInfo clears the flag.
  if (!stHeader.Marker() || bPlain || !m_pfnMsg || m_bPlayOverSent || !WatchesPlayEnd()) return;
  if (!CheckDemandPlayOver(stHeader.SequenceNumber(), stHeader.Timestamp())) return;
  // Set before the callback, so a packet handled from within it cannot send the message twice.
  m_bPlayOverSent = true;
  char szText[sizeof(kPlayOverText)];
  memcpy(szText, kPlayOverText, sizeof(szText));
  // The length leaves out the zero byte: 27 for an array of 28.
  m_pfnMsg(kMsgPlayOver, szText, sizeof(kPlayOverText) - 1, m_pCallbackUser);
  VQC_LOG(3, kTag, "VqcId[%03d]%s", StreamId(), kPlayOverText);
}

bool CMediaSubsession::CheckDemandPlayOver(uint16_t uSeq, uint32_t uTimestamp) {
  // OutRTPData already holds this mutex when it calls here, so m_mutex must allow the same thread
  // to lock it again.
  ZRT_Guard lock(m_mutex);
  const double dStart = m_dPlayStartTime.load(), dEnd = m_dPlayEndTime.load();
  if (!m_playEnd.Check(uSeq, uTimestamp, m_uRtpTimestampFrequency, dStart, dEnd)) return false;
  VQC_LOG(2, kTag, "VqcId[%03d]m_dCurNPT:%f, m_dPlayStartTime:%f, m_dPlayEndTime:%f", StreamId(),
          m_playEnd.GetCurNPT(), dStart, dEnd);
  return true;
}

int32_t CMediaSubsession::SrtpUnPack(uint8_t* pPacket, uint32_t* puLen) {
  if (!pPacket || !puLen) return VQC_ERR_PARAM;
  if (!m_bSrtpReady) {
    // Set before the attempt, so a refused key is reported once. Every later packet finds m_pSrtp
    // null, gets VQC_ERR_PARAM and is dropped.
    m_bSrtpReady = 1;
    const char* pszRefusal = "";
    m_pSrtp = CreateSrtpReceiver(m_pszCryptoLine, StreamId(), &pszRefusal);
    if (!m_pSrtp) {
      VQC_LOG(5, kTag, "VqcId[%03d]no SRTP for this section (%s): its packets are dropped", StreamId(), pszRefusal);
      VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportRtspSrtpRefused,
                 "[id:%d]SRTP refused: %s", StreamId(), pszRefusal);
    }
  }
  return m_pSrtp ? m_pSrtp->Unprotect(pPacket, puLen) : VQC_ERR_PARAM;
}

bool CMediaSubsession::WatchesPlayEnd() const {
  // With video and audio together the video section alone announces the end, which avoids two
  // messages; a session with a single section announces it whatever its medium.
  return ZRT_Strcmp(m_pszMediumName, "video") == 0 || (m_pParent && m_pParent->HasOneSubsession());
}

void CMediaSubsession::LogOutput(uint32_t uLen) {
  int64_t llNow = static_cast<int64_t>(ZRT_GetTimeTick64());
  int64_t llGap = m_pStream ? m_pStream->GetTimeout() / 2 : 0;
  // Logs at most once per half stream timeout: with a timeout of 10000 the next line needs more
  // than 5000 ticks. Without a stream the gap is 0, which holds back only packets within the same
  // tick.
  if (llNow - m_llLastOutputLogTime <= llGap) return;
  m_llLastOutputLogTime = llNow;
  VQC_LOG(2, kTag, "VqcId[%03d]output rtp,MediumName:%s, nRTPLength:%u", StreamId(),
          m_pszMediumName ? m_pszMediumName : "", uLen);
}
