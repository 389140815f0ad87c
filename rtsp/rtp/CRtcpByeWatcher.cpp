/*
 * Steps through a compound RTCP packet by its length fields and reports a BYE through the
 * registered callback.
 */
#include "rtsp/rtp/CRtcpByeWatcher.h"

namespace {

const uint32_t kRtcpHeaderSize = 4;
const uint8_t kRtcpVersion = 2;

}  // namespace

void CRtcpByeWatcher::SetCallBack(ByeCallback pfnCallback, void* pContext) {
  m_pfnCallback = pfnCallback;
  m_pContext = pContext;
}

bool CRtcpByeWatcher::ContainsBye(const uint8_t* pData, uint32_t uLen) {
  if (!pData) return false;
  bool bBye = false;
  uint32_t uPos = 0;
  // Each header needs its 4 bytes before it is read.
  while (uLen - uPos >= kRtcpHeaderSize) {
    const uint8_t* pHeader = pData + uPos;
    if ((pHeader[0] >> 6) != kRtcpVersion) break;
    uint32_t uWords = static_cast<uint32_t>(pHeader[2]) << 8 | pHeader[3];
    // The length field counts words after the header: a value of 1 means 8 bytes. Even 0 advances
    // by 4, so the walk ends.
    uint32_t uPacketLen = kRtcpHeaderSize + 4 * uWords;
    if (uPacketLen > uLen - uPos) break;
    // Only noted, so several BYEs cause one callback.
    if (pHeader[1] == kPacketTypeBye) bBye = true;
    uPos += uPacketLen;
  }
  return bBye;
}

void CRtcpByeWatcher::CheckPacket(const uint8_t* pData, uint32_t uLen) {
  if (ContainsBye(pData, uLen) && m_pfnCallback) m_pfnCallback(m_pContext, "RECV BYE RTCP PKG!");
}
