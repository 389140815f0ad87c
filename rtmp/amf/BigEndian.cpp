/*
 * Converts between integers or doubles and big-endian bytes, whatever the byte order of the host.
 * The wider reads are composed from the narrower ones, and the writes share one loop.
 */
#include "rtmp/amf/BigEndian.h"

#include <string.h>

namespace {

int32_t WriteBE(uint8_t* pOut, int32_t iRoom, uint32_t uValue, int32_t iBytes) {
  if (pOut == nullptr || iRoom < iBytes) return -4;
  // Fills from the last byte backwards, since the low byte is taken first: 0x0102 in 2 bytes
  // stores 02 at index 1, then 01 at index 0.
  for (int32_t i = iBytes - 1; i >= 0; --i) {
    pOut[i] = static_cast<uint8_t>(uValue);
    uValue >>= 8;
  }
  return iBytes;
}

}  // namespace

uint32_t ReadBE16(const uint8_t* pIn) { return static_cast<uint32_t>(pIn[0]) << 8 | pIn[1]; }

uint32_t ReadBE24(const uint8_t* pIn) { return static_cast<uint32_t>(pIn[0]) << 16 | ReadBE16(pIn + 1); }

uint32_t ReadBE32(const uint8_t* pIn) { return static_cast<uint32_t>(pIn[0]) << 24 | ReadBE24(pIn + 1); }

int32_t WriteBE16(uint8_t* pOut, int32_t iRoom, uint32_t uValue) { return WriteBE(pOut, iRoom, uValue, 2); }

int32_t WriteBE24(uint8_t* pOut, int32_t iRoom, uint32_t uValue) { return WriteBE(pOut, iRoom, uValue, 3); }

int32_t WriteBE32(uint8_t* pOut, int32_t iRoom, uint32_t uValue) { return WriteBE(pOut, iRoom, uValue, 4); }

double ReadBEDouble(const uint8_t* pIn) {
  uint64_t ullBits = static_cast<uint64_t>(ReadBE32(pIn)) << 32 | ReadBE32(pIn + 4);
  double dValue;
  // Copying the bits avoids a pointer cast, which would break the aliasing rules.
  memcpy(&dValue, &ullBits, sizeof(dValue));
  return dValue;
}

void WriteBEDouble(uint8_t* pOut, double dValue) {
  uint64_t ullBits;
  memcpy(&ullBits, &dValue, sizeof(ullBits));
  WriteBE(pOut, 4, static_cast<uint32_t>(ullBits >> 32), 4);
  WriteBE(pOut + 4, 4, static_cast<uint32_t>(ullBits), 4);
}
