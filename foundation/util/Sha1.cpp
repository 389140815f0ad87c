/*
 * Computes SHA-1 digests over data that may arrive in pieces. Sha1Init sets the chaining values,
 * Sha1Update completes a partly filled buffer before hashing whole blocks from the input, and
 * Sha1Final pads and writes the result, so they must run in that order. The byte count in the
 * context also tells how full the buffer is.
 */
#include "foundation/util/Sha1.h"

#include <string.h>

namespace {

// iBits must lie between 1 and 31, as a shift by 32 is undefined; the callers use 1, 5 and 30.
uint32_t RotateLeft(uint32_t uValue, int iBits) {
  return (uValue << iBits) | (uValue >> (32 - iBits));
}

uint32_t ReadBigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void WriteBigEndian32(uint32_t uValue, uint8_t* p) {
  p[0] = static_cast<uint8_t>(uValue >> 24);
  p[1] = static_cast<uint8_t>(uValue >> 16);
  p[2] = static_cast<uint8_t>(uValue >> 8);
  p[3] = static_cast<uint8_t>(uValue);
}

// The round function and constant of step t.
uint32_t RoundMix(int t, uint32_t b, uint32_t c, uint32_t d, uint32_t* puConstant) {
  if (t < 20) {
    *puConstant = 0x5a827999;
    return (b & c) | (~b & d);
  }
  if (t < 40) {
    *puConstant = 0x6ed9eba1;
    return b ^ c ^ d;
  }
  if (t < 60) {
    *puConstant = 0x8f1bbcdc;
    return (b & c) | (b & d) | (c & d);
  }
  *puConstant = 0xca62c1d6;
  return b ^ c ^ d;
}

}  // namespace

void Sha1Init(Sha1Context* pContext) {
  if (pContext == nullptr) return;
  pContext->auCount[0] = 0;
  pContext->auCount[1] = 0;
  pContext->auState[0] = 0x67452301;
  pContext->auState[1] = 0xefcdab89;
  pContext->auState[2] = 0x98badcfe;
  pContext->auState[3] = 0x10325476;
  pContext->auState[4] = 0xc3d2e1f0;
}

void Sha1Transform(uint32_t auState[5], const uint8_t aucBlock[SHA1_BLOCK_SIZE]) {
  uint32_t auSchedule[80];
  for (int t = 0; t < 16; ++t) auSchedule[t] = ReadBigEndian32(aucBlock + 4 * t);
  for (int t = 16; t < 80; ++t) {
    // Each later word depends on words up to 16 places back, so the schedule has to be filled in
    // ascending order.
    auSchedule[t] = RotateLeft(
        auSchedule[t - 3] ^ auSchedule[t - 8] ^ auSchedule[t - 14] ^ auSchedule[t - 16], 1);
  }
  uint32_t a = auState[0], b = auState[1], c = auState[2], d = auState[3], e = auState[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t uConstant;
    uint32_t uMix = RoundMix(t, b, c, d, &uConstant);
    uint32_t uTemp = RotateLeft(a, 5) + uMix + e + uConstant + auSchedule[t];
    e = d;
    d = c;
    c = RotateLeft(b, 30);
    b = a;
    a = uTemp;
  }
  auState[0] += a;
  auState[1] += b;
  auState[2] += c;
  auState[3] += d;
  auState[4] += e;
}

void Sha1Update(Sha1Context* pContext, const void* pData, int32_t iLen) {
  if (pContext == nullptr || pData == nullptr || iLen <= 0) return;
  const uint8_t* pIn = static_cast<const uint8_t*>(pData);
  uint32_t uLen = static_cast<uint32_t>(iLen);
  // The count is in bytes here, so the remainder is directly the number of bytes waiting in the
  // buffer.
  uint32_t uFill = pContext->auCount[0] % SHA1_BLOCK_SIZE;
  pContext->auCount[0] += uLen;
  // A sum below its addend means the low word wrapped.
  if (pContext->auCount[0] < uLen) ++pContext->auCount[1];

  if (uFill > 0) {
    uint32_t uTake = SHA1_BLOCK_SIZE - uFill;
    if (uLen < uTake) {
      memcpy(pContext->aucBuffer + uFill, pIn, uLen);
      // The block is still incomplete, so nothing is hashed until a later call fills it.
      return;
    }
    memcpy(pContext->aucBuffer + uFill, pIn, uTake);
    Sha1Transform(pContext->auState, pContext->aucBuffer);
    pIn += uTake;
    uLen -= uTake;
  }
  for (; uLen >= SHA1_BLOCK_SIZE; pIn += SHA1_BLOCK_SIZE, uLen -= SHA1_BLOCK_SIZE) {
    Sha1Transform(pContext->auState, pIn);
  }
  // The buffer is empty at this point, so the tail of 0 to 63 bytes starts at its beginning.
  memcpy(pContext->aucBuffer, pIn, uLen);
}

void Sha1Final(Sha1Context* pContext, uint8_t aucDigest[SHA1_DIGEST_SIZE]) {
  if (pContext == nullptr || aucDigest == nullptr) return;
  uint8_t aucLength[8];
  // Turns bytes into bits across both words: the top three bits of the low word move into the high
  // one. This has to happen before the padding calls, which advance the count.
  uint32_t uBitsHigh = (pContext->auCount[1] << 3) | (pContext->auCount[0] >> 29);
  uint32_t uBitsLow = pContext->auCount[0] << 3;
  WriteBigEndian32(uBitsHigh, aucLength);
  WriteBigEndian32(uBitsLow, aucLength + 4);

  static const uint8_t kPadding[SHA1_BLOCK_SIZE] = {0x80};
  uint32_t uUsed = pContext->auCount[0] % SHA1_BLOCK_SIZE;
  // Leaves 8 bytes for the length at the end of a block: a fill of 3 takes 53 bytes, a fill of 60
  // takes 60 and uses another block.
  uint32_t uPadLen = uUsed < 56 ? 56 - uUsed : 120 - uUsed;
  Sha1Update(pContext, kPadding, static_cast<int32_t>(uPadLen));
  Sha1Update(pContext, aucLength, 8);
  for (int i = 0; i < 5; ++i) WriteBigEndian32(pContext->auState[i], aucDigest + 4 * i);
}
