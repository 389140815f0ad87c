// The address that a subsession accepts media from: the server's host,
// any port. An IPv4 address also matches its IPv4-mapped IPv6 form.
#pragma once

#include "zrt.h"

class MediaPeerAddress {
 public:
  // Keeps the address for its host part; the port is ignored.
  void Set(const ZRT_SockAddr& stAddr);
  bool IsSet() const { return m_bSet; }
  // True when the sender's host is the peer's.
  bool Matches(const ZRT_SockAddr& stSender) const;

 private:
  bool m_bSet = false;
  ZRT_SockAddr m_stAddr = {};
};
