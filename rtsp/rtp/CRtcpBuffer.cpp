/*
 * Collects bytes and big-endian words in a fixed array until a reader takes them through GetData,
 * which lends the array without copying it.
 */
#include "rtsp/rtp/CRtcpBuffer.h"

#include <string.h>

#include "vqc.h"

namespace TQXINVQC {

bool CRtcpBuffer::Append(const uint8_t* pData, uint32_t uLen) {
  // Comparing with the room left avoids the overflow that m_uLen + uLen could have.
  if (uLen > kCapacity - m_uLen) return false;
  memcpy(m_data + m_uLen, pData, uLen);
  m_uLen += uLen;
  return true;
}

bool CRtcpBuffer::AppendWord(uint32_t uWord) {
  const uint8_t aBytes[4] = {static_cast<uint8_t>(uWord >> 24), static_cast<uint8_t>(uWord >> 16),
                             static_cast<uint8_t>(uWord >> 8), static_cast<uint8_t>(uWord)};
  return Append(aBytes, sizeof(aBytes));
}

int32_t CRtcpBuffer::GetData(const uint8_t** ppData, uint32_t* puLen) const {
  if (!ppData || !puLen) return VQC_ERR_PARAM;
  *ppData = m_data;
  *puLen = m_uLen;
  return 0;
}

}  // namespace TQXINVQC
