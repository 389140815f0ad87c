#include "foundation/util/Base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void EncodeGroup(const uint8_t* pIn, uint32_t uCount, char* pszOut) {
  uint32_t uBits = static_cast<uint32_t>(pIn[0]) << 16;
  if (uCount > 1) uBits |= static_cast<uint32_t>(pIn[1]) << 8;
  if (uCount > 2) uBits |= pIn[2];
  pszOut[0] = kAlphabet[(uBits >> 18) & 0x3f];
  pszOut[1] = kAlphabet[(uBits >> 12) & 0x3f];
  pszOut[2] = uCount > 1 ? kAlphabet[(uBits >> 6) & 0x3f] : '=';
  pszOut[3] = uCount > 2 ? kAlphabet[uBits & 0x3f] : '=';
}

}  // namespace

int32_t EncodeBase64(const uint8_t* pIn, uint32_t uLen, char* pszOut, uint32_t uOutCap) {
  if (pIn == nullptr || pszOut == nullptr) return -1;
  uint64_t ullNeeded = (static_cast<uint64_t>(uLen) + 2) / 3 * 4;
  if (ullNeeded > uOutCap || ullNeeded > INT32_MAX) return -1;
  for (uint32_t uPos = 0; uPos < uLen; uPos += 3) {
    uint32_t uLeft = uLen - uPos;
    EncodeGroup(pIn + uPos, uLeft < 3 ? uLeft : 3, pszOut);
    pszOut += 4;
  }
  return static_cast<int32_t>(ullNeeded);
}
