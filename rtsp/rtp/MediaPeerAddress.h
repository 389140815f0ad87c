// The address that a subsession accepts media from: the server's host,
// any port. An IPv4 address also matches its IPv4-mapped IPv6 form.
#pragma once

#include "zrt.h"

class MediaPeerAddress {
 public:
  // Keeps the host part of the address; the port is ignored.
  void Set(const ZRT_SockAddr& stAddr);
  bool IsSet() const { return m_bSet; }
  // True when the sender's host is the peer's.
  bool Matches(const ZRT_SockAddr& stSender) const;

 private:
  bool m_bSet = false;
  bool m_bIpv4 = false;
  uint8_t m_aHost[16] = {};  // IPv4: the first 4 bytes
};
