// The process-wide pool of local UDP port pairs for RTP over UDP: an even
// port for RTP and the odd port above it for RTCP, 58000 to 65533. A pair is
// handed out with bound sockets and taken until it is freed; only a pair
// that the pool handed out can be freed.
// Taken and freed by SETUP steps and closes on any thread: m_mutex guards the
// taken flags and is held while a pair is bound.
#pragma once

#include <stdint.h>

#include "zrt.h"

class UdpPort {
 public:
  static constexpr uint32_t kBasePort = 58000;
  static constexpr uint32_t kPairCount = 3767;
  static constexpr uint32_t kLastRtpPort = kBasePort + 2 * (kPairCount - 1);  // 65532
  static constexpr uint32_t kSocketBufferSize = 0x80000;
  static constexpr uint32_t kSocketTimeoutMs = 3000;

  enum class Result {
    kTaken,       // a pair was handed out
    kNoFreePair,  // no pair in the window is free and bindable; nothing handed out
    kNoAddress,   // no output given, or no wildcard address
    kNoSocket,    // a socket cannot be created
  };

  // Every pair free; usable from static initialisation on.
  constexpr UdpPort() = default;
  UdpPort(const UdpPort&) = delete;
  UdpPort& operator=(const UdpPort&) = delete;

  // The one pool of the process.
  static UdpPort& Instance();

  // Takes the first free pair from uFirstPort (58000 when lower) within
  // uPortCount ports (0: up to the end) whose ports can be bound, and hands
  // out the bound RTP socket and, when pRtcpSock is given, the bound RTCP
  // socket.
  Result GetfreePortSocket(ZRT_SOCKET* pRtpSock, bool bIpv6, uint16_t* puRtpPort, uint16_t uFirstPort,
                           uint16_t uPortCount, ZRT_SOCKET* pRtcpSock, uint16_t* puRtcpPort);
  // Frees a pair that the pool handed out: true; false for ports that do not
  // name a pair of the pool or a pair that is not taken.
  bool FreePortPair(uint32_t uRtpPort, uint32_t uRtcpPort);
  // Marks a free pair taken: true; false for other ports or a taken pair.
  bool TakePortPair(uint32_t uRtpPort, uint32_t uRtcpPort);

 private:
  // The pair's index, or -1 when the ports are not a pair of the pool.
  static int32_t PairIndex(uint32_t uRtpPort, uint32_t uRtcpPort);
  // A datagram socket bound to the wildcard address and tuned: kTaken with
  // the socket, kNoFreePair when the port cannot be bound or tuned (try the
  // next pair), or a failure that ends the search.
  static Result OpenBoundSocket(bool bIpv6, uint32_t uPort, ZRT_SOCKET* pSock);

  ZRT_Mutex m_mutex;
  bool m_aEvenTaken[kPairCount] = {};
  bool m_aOddTaken[kPairCount] = {};
};
