// Looks for an RTCP BYE in the compound RTCP packets that arrive on the RTSP
// connection, and tells its owner once per packet that carries one.
#pragma once

#include <stdint.h>

class CRtcpByeWatcher {
 public:
  typedef void (*ByeCallback)(void* pContext, const char* pszText);

  static constexpr uint8_t kPacketTypeBye = 203;

  CRtcpByeWatcher() = default;
  CRtcpByeWatcher(const CRtcpByeWatcher&) = delete;
  CRtcpByeWatcher& operator=(const CRtcpByeWatcher&) = delete;

  void SetCallBack(ByeCallback pfnCallback, void* pContext);
  // Walks the compound packet; a BYE calls the callback with "RECV BYE RTCP PKG!".
  void CheckPacket(const uint8_t* pData, uint32_t uLen);
  // True when the compound packet holds a whole BYE packet before its first
  // malformed or cut header.
  static bool ContainsBye(const uint8_t* pData, uint32_t uLen);

 private:
  ByeCallback m_pfnCallback = nullptr;
  void* m_pContext = nullptr;
};
