// The bytes of the RTCP packets being built, in network order.
#pragma once

#include <stdint.h>

namespace TQXINVQC {

class CRtcpBuffer {
 public:
  static constexpr uint32_t kCapacity = 2048;

  // False, with nothing appended, when the bytes do not fit.
  bool Append(const uint8_t* pData, uint32_t uLen);
  bool AppendWord(uint32_t uWord);
  // VQC_ERR_PARAM for null outputs, else 0.
  int32_t GetData(const uint8_t** ppData, uint32_t* puLen) const;
  void Reset() { m_uLen = 0; }
  uint32_t Length() const { return m_uLen; }

 private:
  uint8_t m_data[kCapacity] = {};
  uint32_t m_uLen = 0;
};

}  // namespace TQXINVQC
