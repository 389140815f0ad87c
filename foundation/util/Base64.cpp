/*
 * Converts between bytes and Base64 text one group at a time, three bytes against four characters.
 * Base64Encode sizes and allocates the text, then leaves the conversion to EncodeBase64;
 * Base64Decode allocates its own output and works through DecodeGroup. Lengths are checked before
 * they are narrowed to 32 bits.
 */
#include "foundation/util/Base64.h"

#include <string.h>

#include <new>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs one to three bytes into a 24-bit value, first byte on top, and cuts it into 6-bit indexes.
// The single byte 0x4d gives indexes 19 and 16 and two pads: "TQ==".
void EncodeGroup(const uint8_t* pIn, uint32_t uCount, char* pszOut) {
  uint32_t uBits = static_cast<uint32_t>(pIn[0]) << 16;
  if (uCount > 1) uBits |= static_cast<uint32_t>(pIn[1]) << 8;
  if (uCount > 2) uBits |= pIn[2];
  pszOut[0] = kAlphabet[(uBits >> 18) & 0x3f];
  pszOut[1] = kAlphabet[(uBits >> 12) & 0x3f];
  pszOut[2] = uCount > 1 ? kAlphabet[(uBits >> 6) & 0x3f] : '=';
  pszOut[3] = uCount > 2 ? kAlphabet[uBits & 0x3f] : '=';
}

// The value of a character of the alphabet; everything else (also '=') is 0.
uint8_t DecodeValue(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

void DecodeGroup(const uint8_t* pIn, uint8_t* pOut) {
  uint8_t a = DecodeValue(pIn[0]), b = DecodeValue(pIn[1]);
  uint8_t c = DecodeValue(pIn[2]), d = DecodeValue(pIn[3]);
  pOut[0] = static_cast<uint8_t>((a << 2) | (b >> 4));
  pOut[1] = static_cast<uint8_t>(((b & 0x0f) << 4) | (c >> 2));
  pOut[2] = static_cast<uint8_t>(((c & 0x03) << 6) | d);
}

}  // namespace

int32_t EncodeBase64(const uint8_t* pIn, uint32_t uLen, char* pszOut, uint32_t uOutCap) {
  if (pIn == nullptr || pszOut == nullptr) return -1;
  uint64_t ullNeeded = (static_cast<uint64_t>(uLen) + 2) / 3 * 4;
  // The INT32_MAX limit makes the count fit the return type and also keeps uPos in the loop below
  // from wrapping.
  if (ullNeeded > uOutCap || ullNeeded > INT32_MAX) return -1;
  for (uint32_t uPos = 0; uPos < uLen; uPos += 3) {
    uint32_t uLeft = uLen - uPos;
    EncodeGroup(pIn + uPos, uLeft < 3 ? uLeft : 3, pszOut);
    pszOut += 4;
  }
  return static_cast<int32_t>(ullNeeded);
}

char* Base64Encode(const uint8_t* pData, uint32_t uLen) {
  if (!pData) return nullptr;
  uint64_t ullChars = (static_cast<uint64_t>(uLen) + 2) / 3 * 4;
  if (ullChars >= INT32_MAX) return nullptr;
  char* pszOut = new (std::nothrow) char[ullChars + 1];
  if (!pszOut) return nullptr;
  int32_t iLen = EncodeBase64(pData, uLen, pszOut, static_cast<uint32_t>(ullChars));
  if (iLen < 0) {
    delete[] pszOut;
    return nullptr;
  }
  pszOut[iLen] = '\0';
  return pszOut;
}

uint8_t* Base64Decode(const char* pszText, uint32_t* puOutLen, int32_t bTrim) {
  uint32_t uDummy = 0;
  if (!puOutLen) puOutLen = &uDummy;
  *puOutLen = 0;
  if (!pszText) return nullptr;
  size_t uTextLen = strlen(pszText);
  size_t uGroups = uTextLen / 4;
  // Leaves room for the extra zero byte: uLen + 1 still fits in 32 bits.
  if (uGroups > (UINT32_MAX - 1) / 3) return nullptr;
  uint32_t uLen = static_cast<uint32_t>(uGroups * 3);
  uint8_t* pOut = new (std::nothrow) uint8_t[uLen + 1];
  if (!pOut) return nullptr;
  const uint8_t* pIn = reinterpret_cast<const uint8_t*>(pszText);
  for (size_t i = 0; i < uGroups; ++i) DecodeGroup(pIn + 4 * i, pOut + 3 * i);
  // Padding decodes to zero bytes: "TQ==" gives 4d 00 00, length 3, and trimming brings it to 1.
  // Zeros that ended the original data are cut as well.
  if (bTrim) {
    while (uLen > 0 && pOut[uLen - 1] == 0) --uLen;
  }
  pOut[uLen] = 0;
  *puOutLen = uLen;
  return pOut;
}
