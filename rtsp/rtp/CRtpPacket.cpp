/*
 * Checks and unpacks the fixed header of an RTP packet into plain fields, which CRtspRtcp passes
 * on to its reception statistics.
 */
#include "rtsp/rtp/CRtpPacket.h"

#include "foundation/log/Log.h"
#include "vqc.h"

namespace TQXINVQC {

namespace {

const char* const kTag = "RTSPC";
const uint8_t kRtpVersion = 2;

// Reads four bytes in network order, whatever the alignment.
uint32_t ReadWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

}  // namespace

int32_t CRtpPacket::Parse(const uint8_t* pData, uint32_t uLen) {
  if (!pData || uLen < kFixedHeaderSize) {
    VQC_LOG(4, kTag, "nLen err %d", static_cast<int>(uLen));
    return VQC_ERR_PROTOCOL;
  }
  if ((pData[0] >> 6) != kRtpVersion) {
    VQC_LOG(4, kTag, "v err %d pData=%p,nLen=%d", pData[0] >> 6, static_cast<const void*>(pData),
            static_cast<int>(uLen));
    return VQC_ERR_PROTOCOL;
  }
  uint16_t uCsrcCount = pData[0] & 0x0F;
  // The CSRC list follows the fixed header at 4 bytes an entry: a count of 2 needs 12 + 8 = 20
  // bytes. The fields are written after this last check, so a refused packet leaves them
  // unchanged.
  if (uLen < kFixedHeaderSize + 4u * uCsrcCount) return VQC_ERR_PROTOCOL;
  m_uMarker = pData[1] >> 7;
  m_uPayloadType = pData[1] & 0x7F;
  m_uSequenceNumber = static_cast<uint16_t>(pData[2] << 8 | pData[3]);
  m_uTimestamp = ReadWord(pData + 4);
  m_uSsrc = ReadWord(pData + 8);
  m_uCsrcCount = uCsrcCount;
  m_uPadding = (pData[0] >> 5) & 1;
  m_uExtension = (pData[0] >> 4) & 1;
  return 0;
}

}  // namespace TQXINVQC
