/*
 * Computes MD5 digests over data that may arrive in pieces. Md5Init sets the state, Md5Update
 * gathers bytes into 64-byte blocks and passes full ones to Md5Transform, and Md5Final pads the
 * tail and writes the digest, so the calls must come in that order on one context. The bit count
 * in the context also gives the fill of its buffer. Md5HexDigest runs the whole sequence for a
 * single buffer.
 */
#include "foundation/util/Md5.h"

#include <string.h>

#include <new>

namespace {

// n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined; the shift table
// holds 4 to 23.
inline uint32_t RotateLeft(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Per-step shift amounts, by round and step within the group of four.
const uint32_t kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// T[i] = floor(abs(sin(i + 1)) * 2^32).
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// The remaining bytes are zero. A full block is enough, as Md5Final takes at most 64 bytes of
// padding.
const uint8_t kPadding[MD5_BLOCK_SIZE] = {0x80};

void EncodeLittleEndian(uint8_t* pOut, const uint32_t* pIn, uint32_t uWords) {
  for (uint32_t i = 0; i < uWords; ++i) {
    pOut[4 * i] = static_cast<uint8_t>(pIn[i]);
    pOut[4 * i + 1] = static_cast<uint8_t>(pIn[i] >> 8);
    pOut[4 * i + 2] = static_cast<uint8_t>(pIn[i] >> 16);
    pOut[4 * i + 3] = static_cast<uint8_t>(pIn[i] >> 24);
  }
}

// The message word that step i of the 64 reads.
uint32_t WordIndex(uint32_t i) {
  // The steps of a round read the 16 words in an order of its own: step 17 reads word (5 * 17 + 1)
  // % 16 = 6.
  switch (i / 16) {
    case 0: return i;
    case 1: return (5 * i + 1) % 16;
    case 2: return (3 * i + 5) % 16;
    default: return (7 * i) % 16;
  }
}

uint32_t RoundFunction(uint32_t uRound, uint32_t b, uint32_t c, uint32_t d) {
  switch (uRound) {
    case 0: return F(b, c, d);
    case 1: return G(b, c, d);
    case 2: return H(b, c, d);
    default: return I(b, c, d);
  }
}

}  // namespace

void Md5Init(Md5Context* pContext) {
  pContext->auCount[0] = 0;
  pContext->auCount[1] = 0;
  pContext->auState[0] = 0x67452301;
  pContext->auState[1] = 0xefcdab89;
  pContext->auState[2] = 0x98badcfe;
  pContext->auState[3] = 0x10325476;
}

void Md5Transform(uint32_t auState[4], const uint8_t aucBlock[MD5_BLOCK_SIZE]) {
  uint32_t auX[16];
  for (uint32_t i = 0; i < 16; ++i) {
    // Assembling the word from bytes gives the little-endian value on any host and puts no
    // alignment demand on the block.
    auX[i] = static_cast<uint32_t>(aucBlock[4 * i]) | (static_cast<uint32_t>(aucBlock[4 * i + 1]) << 8) |
             (static_cast<uint32_t>(aucBlock[4 * i + 2]) << 16) |
             (static_cast<uint32_t>(aucBlock[4 * i + 3]) << 24);
  }
  uint32_t a = auState[0], b = auState[1], c = auState[2], d = auState[3];
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t uRound = i / 16;
    // The additions are meant to wrap modulo 2^32, which unsigned arithmetic guarantees.
    uint32_t uSum = a + RoundFunction(uRound, b, c, d) + auX[WordIndex(i)] + kSine[i];
    uint32_t uNew = b + RotateLeft(uSum, kShift[uRound][i % 4]);
    a = d;
    d = c;
    c = b;
    b = uNew;
  }
  // Adding to the old state, instead of replacing it, chains this block to the ones before it.
  auState[0] += a;
  auState[1] += b;
  auState[2] += c;
  auState[3] += d;
}

void Md5Update(Md5Context* pContext, const void* pData, uint32_t uLen) {
  if (uLen == 0) return;
  const uint8_t* pIn = static_cast<const uint8_t*>(pData);
  // The count is in bits, so shifting by 3 gives bytes and the mask gives the fill of the buffer:
  // 70 bytes are 560 bits, leaving 6.
  uint32_t uIndex = (pContext->auCount[0] >> 3) & 0x3f;
  uint32_t uBitsLow = uLen << 3;
  pContext->auCount[0] += uBitsLow;
  // A sum smaller than its addend has wrapped, so a carry goes to the high word.
  if (pContext->auCount[0] < uBitsLow) ++pContext->auCount[1];
  // These are the three top bits of uLen that the shift by 3 pushed out of uBitsLow.
  pContext->auCount[1] += uLen >> 29;

  uint32_t uPartLen = MD5_BLOCK_SIZE - uIndex;
  uint32_t i = 0;
  if (uLen >= uPartLen) {
    memcpy(&pContext->aucBuffer[uIndex], pIn, uPartLen);
    Md5Transform(pContext->auState, pContext->aucBuffer);
    // Whole blocks are hashed straight from the input. With 10 bytes buffered and 200 new ones, i
    // runs 54, 118 and stops at 182, leaving 18 bytes to buffer.
    for (i = uPartLen; i + MD5_BLOCK_SIZE - 1 < uLen; i += MD5_BLOCK_SIZE) Md5Transform(pContext->auState, pIn + i);
    uIndex = 0;
  }
  if (uLen > i) memcpy(&pContext->aucBuffer[uIndex], pIn + i, uLen - i);
}

void Md5Final(uint8_t aucDigest[MD5_DIGEST_SIZE], Md5Context* pContext) {
  uint8_t aucBits[8];
  // Must precede the padding, because Md5Update adds the padding to the count as well.
  EncodeLittleEndian(aucBits, pContext->auCount, 2);
  uint32_t uIndex = (pContext->auCount[0] >> 3) & 0x3f;
  // Fills up to byte 56 of a block, leaving 8 for the count. At least one byte is needed, so a
  // fill of 56 or more runs into another block: 60 takes 60 more, ending at 120.
  uint32_t uPadLen = uIndex < 56 ? 56 - uIndex : 120 - uIndex;
  Md5Update(pContext, kPadding, uPadLen);
  Md5Update(pContext, aucBits, 8);
  EncodeLittleEndian(aucDigest, pContext->auState, 4);
  memset(pContext, 0, sizeof(*pContext));
}

char* Md5HexDigest(const void* pData, uint32_t uLen, char* pszOut) {
  static const char kHex[] = "0123456789abcdef";
  if (!pszOut) pszOut = new (std::nothrow) char[MD5_HEX_SIZE];
  if (!pszOut) return nullptr;
  Md5Context stContext;
  Md5Init(&stContext);
  Md5Update(&stContext, pData, uLen);
  uint8_t aucDigest[MD5_DIGEST_SIZE];
  Md5Final(aucDigest, &stContext);
  for (uint32_t i = 0; i < MD5_DIGEST_SIZE; ++i) {
    pszOut[2 * i] = kHex[aucDigest[i] >> 4];
    pszOut[2 * i + 1] = kHex[aucDigest[i] & 0x0f];
  }
  pszOut[2 * MD5_DIGEST_SIZE] = '\0';
  return pszOut;
}
