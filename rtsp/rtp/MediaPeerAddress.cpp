/*
 * Compares senders by host with one stored address; while its type is 0, nothing matches.
 */
#include "rtsp/rtp/MediaPeerAddress.h"

void MediaPeerAddress::Set(const ZRT_SockAddr& stAddr) {
  m_stAddr = stAddr;
  m_bSet = ZRT_GetAddrType(&stAddr) != 0;
}

bool MediaPeerAddress::Matches(const ZRT_SockAddr& stSender) const {
  return m_bSet && ZRT_IsSameHost(&m_stAddr, &stSender);
}
