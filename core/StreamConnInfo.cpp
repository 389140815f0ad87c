/*
 * Keeps address texts and ports under one mutex and builds message-7 records from them. Each
 * address is stored together with its port in one locked step, so BuildRecord never pairs a new
 * address with an old port.
 */
#include "core/StreamConnInfo.h"

#include <string.h>

void StreamConnInfo::CopyAddr(char* pszDst, const char* pszSrc) {
  if (!pszSrc) {
    pszDst[0] = '\0';
    return;
  }
  // Longer texts are cut to fit: of 70 characters, 63 are kept and the terminating zero takes the
  // 64th byte.
  size_t uLen = strnlen(pszSrc, kAddrTextSize - 1);
  memcpy(pszDst, pszSrc, uLen);
  pszDst[uLen] = '\0';
}

uint32_t StreamConnInfo::GetSelector() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_uSelector;
}

void StreamConnInfo::SetSelector(uint32_t uSelector) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_uSelector = uSelector;
}

void StreamConnInfo::SetFirst(const char* pszAddr, uint32_t uPort) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CopyAddr(m_szFirstAddr, pszAddr);
  m_uFirstPort = uPort;
}

void StreamConnInfo::SetSecond(const char* pszAddr, uint32_t uPort) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CopyAddr(m_szSecondAddr, pszAddr);
  m_uSecondPort = uPort;
}

void StreamConnInfo::SetLocalRtpPort(uint32_t uPort) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_uLocalRtpPort = uPort;
}

void StreamConnInfo::SetMediaPeer(const char* pszAddr, uint32_t uPort) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CopyAddr(m_szMediaPeerAddr, pszAddr);
  m_uMediaPeerPort = uPort;
}

void StreamConnInfo::BuildRecord(uint32_t uKind, VQC_CONN_INFO* pRecord, Texts* pTexts) const {
  memset(pRecord, 0, sizeof(*pRecord));
  memset(pTexts, 0, sizeof(*pTexts));
  // Comes after both memsets, so an unknown kind such as 6 leaves zeros and null pointers.
  if (uKind > kHttp) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  bool bMedia = uKind == kRtspUdpMedia;
  // The record points at these copies, not at the members, so a later setter cannot change it once
  // the mutex is released.
  CopyAddr(pTexts->szLocal, m_szFirstAddr);
  CopyAddr(pTexts->szPeer, bMedia ? m_szMediaPeerAddr : m_szSecondAddr);
  pRecord->uKind = uKind;
  pRecord->pszLocalAddr = pTexts->szLocal;
  pRecord->uLocalAddrLen = static_cast<uint32_t>(strlen(pTexts->szLocal));
  pRecord->pszPeerAddr = pTexts->szPeer;
  pRecord->uPeerAddrLen = static_cast<uint32_t>(strlen(pTexts->szPeer));
  // Kind 2 takes the RTP port but still the first address, as there is no separate local media
  // address.
  pRecord->uLocalPort = bMedia ? m_uLocalRtpPort : m_uFirstPort;
  pRecord->uPeerPort = bMedia ? m_uMediaPeerPort : m_uSecondPort;
}
