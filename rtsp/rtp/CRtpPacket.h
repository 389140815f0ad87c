// The fixed RTP header (RFC 3550) of one received packet.
#pragma once

#include <stdint.h>

namespace TQXINVQC {

class CRtpPacket {
 public:
  static constexpr uint32_t kFixedHeaderSize = 12;

  // 0, or VQC_ERR_PROTOCOL for a packet too short for its header or not version 2.
  int32_t Parse(const uint8_t* pData, uint32_t uLen);

  uint32_t m_uMarker = 0;
  uint8_t m_uPayloadType = 0;
  uint16_t m_uSequenceNumber = 0;
  uint32_t m_uTimestamp = 0;
  uint32_t m_uSsrc = 0;
  uint16_t m_uCsrcCount = 0;
  uint32_t m_uPadding = 0;
  uint32_t m_uExtension = 0;
};

}  // namespace TQXINVQC
