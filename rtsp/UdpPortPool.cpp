/*
 * Hands out UDP ports in bound pairs from a fixed range and remembers which pairs are in use.
 * GetfreePortSocket walks the pair indexes, lets OpenBoundSocket try the ports and marks the first
 * pair that works through TakePortPair; FreePortPair clears the marks again. Both flag arrays are
 * guarded by one mutex, and PairIndex maps port numbers to their slots. Freeing a pair closes no
 * socket: the sockets stay with the caller.
 */
#include "rtsp/UdpPortPool.h"

#include "foundation/log/Log.h"

namespace {

const char* const kTag = "RTSPC";
const int kProtocolUdp = 17;

UdpPort g_udpPort;

}  // namespace

UdpPort& UdpPort::Instance() { return g_udpPort; }

// The lower bound is tested first, so the unsigned subtraction cannot wrap. Ports 58006 and 58007
// give (58006 - 58000) / 2 = 3; an odd RTP port such as 58007 gives -1.
int32_t UdpPort::PairIndex(uint32_t uRtpPort, uint32_t uRtcpPort) {
  if (uRtpPort < kBasePort || uRtpPort > kLastRtpPort || (uRtpPort - kBasePort) % 2 != 0) return -1;
  if (uRtcpPort != uRtpPort + 1) return -1;
  return static_cast<int32_t>((uRtpPort - kBasePort) / 2);
}

UdpPort::Result UdpPort::OpenBoundSocket(bool bIpv6, uint32_t uPort, ZRT_SOCKET* pSock) {
  ZRT_SockAddr stAddr;
  if (ZRT_MakeAddrByString(bIpv6 ? ZRT_AF_INET6 : ZRT_AF_INET, nullptr, static_cast<uint16_t>(uPort), &stAddr) !=
      ZRT_OK) {
    return Result::kNoAddress;
  }
  ZRT_SOCKET s = ZRT_CreateSocket(ZRT_GetAddrType(&stAddr), ZRT_SOCK_DGRAM, kProtocolUdp);
  if (s == ZRT_INVALID_SOCKET) {
    VQC_LOG(5, kTag, "ZRT_CreateSocket err");
    return Result::kNoSocket;
  }
  if (ZRT_Bind(s, &stAddr) != ZRT_OK) {
    VQC_LOG(2, kTag, "This port [%d] has been occupied", static_cast<int>(uPort));
    ZRT_CloseSocket(s);
    return Result::kNoFreePair;
  }
  if (ZRT_SetBuffSize(s, kSocketBufferSize, kSocketBufferSize) != ZRT_OK ||
      ZRT_SetTimeOut(s, kSocketTimeoutMs, kSocketTimeoutMs) != ZRT_OK) {
    VQC_LOG(5, kTag, "port [%u]: socket options failed, nZrtLastErr:%u", uPort, ZRT_GetLastError());
    ZRT_CloseSocket(s);
    return Result::kNoFreePair;
  }
  *pSock = s;
  return Result::kTaken;
}

UdpPort::Result UdpPort::GetfreePortSocket(ZRT_SOCKET* pRtpSock, bool bIpv6, uint16_t* puRtpPort, uint16_t uFirstPort,
                                           uint16_t uPortCount, ZRT_SOCKET* pRtcpSock, uint16_t* puRtcpPort) {
  if (!pRtpSock || !puRtpPort || (pRtcpSock && !puRtcpPort)) return Result::kNoAddress;
  uint32_t uStartPort = uFirstPort < kBasePort ? kBasePort : uFirstPort;
  uint32_t uStart = (uStartPort - kBasePort) / 2;
  uint32_t uEnd = kPairCount;
  if (uPortCount != 0) {
    // The window counts ports, not pairs: 58000 with 10 ports ends at index 5, so pairs 0 to 4 are
    // tried. The cut at kPairCount keeps the index inside the flag arrays.
    uEnd = (uStartPort + uPortCount - kBasePort) / 2;
    if (uEnd > kPairCount) uEnd = kPairCount;
  }
  // Held for the whole search, so two callers cannot settle on the same pair. TakePortPair locks
  // m_mutex again below, which relies on a mutex that its holder can take twice.
  ZRT_Guard lock(m_mutex);
  for (uint32_t i = uStart; i < uEnd; ++i) {
    if (m_aEvenTaken[i] || m_aOddTaken[i]) continue;
    uint32_t uRtpPort = kBasePort + 2 * i;
    ZRT_SOCKET sRtp = ZRT_INVALID_SOCKET;
    Result eResult = OpenBoundSocket(bIpv6, uRtpPort, &sRtp);
    if (eResult == Result::kNoFreePair) continue;
    if (eResult != Result::kTaken) return eResult;
    ZRT_SOCKET sRtcp = ZRT_INVALID_SOCKET;
    if (pRtcpSock) {
      eResult = OpenBoundSocket(bIpv6, uRtpPort + 1, &sRtcp);
      // The RTP socket is already bound at this point and would leak if the RTCP half failed
      // without this close.
      if (eResult != Result::kTaken) ZRT_CloseSocket(sRtp);
      if (eResult == Result::kNoFreePair) continue;
      if (eResult != Result::kTaken) return eResult;
      *pRtcpSock = sRtcp;
      *puRtcpPort = static_cast<uint16_t>(uRtpPort + 1);
    }
    *pRtpSock = sRtp;
    *puRtpPort = static_cast<uint16_t>(uRtpPort);
    TakePortPair(uRtpPort, uRtpPort + 1);
    return Result::kTaken;
  }
  return Result::kNoFreePair;
}

bool UdpPort::FreePortPair(uint32_t uRtpPort, uint32_t uRtcpPort) {
  int32_t iIndex = PairIndex(uRtpPort, uRtcpPort);
  if (iIndex < 0) return false;
  ZRT_Guard lock(m_mutex);
  if (!m_aEvenTaken[iIndex] || !m_aOddTaken[iIndex]) return false;
  m_aEvenTaken[iIndex] = false;
  m_aOddTaken[iIndex] = false;
  return true;
}

bool UdpPort::TakePortPair(uint32_t uRtpPort, uint32_t uRtcpPort) {
  int32_t iIndex = PairIndex(uRtpPort, uRtcpPort);
  if (iIndex < 0) return false;
  ZRT_Guard lock(m_mutex);
  if (m_aEvenTaken[iIndex] || m_aOddTaken[iIndex]) return false;
  m_aEvenTaken[iIndex] = true;
  m_aOddTaken[iIndex] = true;
  return true;
}
