/*
 * Reduces a socket address to its bare host bytes, so that a packet's sender can be compared with
 * the stored peer whatever its port. Set and Matches use the same reduction, which makes both
 * forms of an IPv4 host equal.
 */
#include "rtsp/rtp/MediaPeerAddress.h"

#include <netinet/in.h>
#include <string.h>

namespace {

const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// The host of an address as 4 bytes (IPv4 or IPv4-mapped) or 16 (IPv6); false for another family.
bool HostOf(const ZRT_SockAddr& stAddr, bool* pbIpv4, uint8_t* pHost) {
  if (stAddr.ss_family == AF_INET) {
    memcpy(pHost, &reinterpret_cast<const sockaddr_in*>(&stAddr)->sin_addr, 4);
    *pbIpv4 = true;
    return true;
  }
  if (stAddr.ss_family != AF_INET6) return false;
  const uint8_t* pAddr6 = reinterpret_cast<const sockaddr_in6*>(&stAddr)->sin6_addr.s6_addr;
  // The last 4 bytes of a mapped address are the IPv4 host, so they are stored just as the AF_INET
  // branch stores them.
  if (memcmp(pAddr6, kMappedPrefix, sizeof(kMappedPrefix)) == 0) {
    memcpy(pHost, pAddr6 + 12, 4);
    *pbIpv4 = true;
  } else {
    memcpy(pHost, pAddr6, 16);
    *pbIpv4 = false;
  }
  return true;
}

}  // namespace

void MediaPeerAddress::Set(const ZRT_SockAddr& stAddr) {
  memset(m_aHost, 0, sizeof(m_aHost));
  m_bSet = HostOf(stAddr, &m_bIpv4, m_aHost);
}

bool MediaPeerAddress::Matches(const ZRT_SockAddr& stSender) const {
  // Until Set has been given an IPv4 or IPv6 address, no sender matches.
  if (!m_bSet) return false;
  bool bIpv4 = false;
  uint8_t aHost[16] = {};
  if (!HostOf(stSender, &bIpv4, aHost) || bIpv4 != m_bIpv4) return false;
  return memcmp(aHost, m_aHost, bIpv4 ? 4 : 16) == 0;
}
