// Fields of the fixed RTP header (RFC 3550), read from a packet of at least
// kFixedHeaderSize bytes.
#pragma once

#include <stdint.h>

class RtpHeaderView {
 public:
  static constexpr uint32_t kFixedHeaderSize = 12;

  // The packet must hold kFixedHeaderSize bytes.
  explicit RtpHeaderView(const uint8_t* pPacket) : m_pPacket(pPacket) {}

  bool Marker() const { return (m_pPacket[1] & 0x80) != 0; }
  uint8_t PayloadType() const { return m_pPacket[1] & 0x7F; }
  uint16_t SequenceNumber() const { return static_cast<uint16_t>(m_pPacket[2] << 8 | m_pPacket[3]); }
  uint32_t Timestamp() const {
    return static_cast<uint32_t>(m_pPacket[4]) << 24 | static_cast<uint32_t>(m_pPacket[5]) << 16 |
           static_cast<uint32_t>(m_pPacket[6]) << 8 | m_pPacket[7];
  }

 private:
  const uint8_t* m_pPacket;
};
