// SHA-1 (FIPS 180-1).
#pragma once

#include <stdint.h>

enum { SHA1_BLOCK_SIZE = 64, SHA1_DIGEST_SIZE = 20 };

struct Sha1Context {
  uint32_t auCount[2];  // bytes hashed so far: low word, then high word
  uint32_t auState[5];  // chaining values
  uint8_t aucBuffer[SHA1_BLOCK_SIZE];
};

void Sha1Init(Sha1Context* pContext);
// Lengths of 0 or below do nothing.
void Sha1Update(Sha1Context* pContext, const void* pData, int32_t iLen);
// Pads, appends the bit count and writes the digest big-endian.
void Sha1Final(Sha1Context* pContext, uint8_t aucDigest[SHA1_DIGEST_SIZE]);
// Compresses one 64-byte block into the chaining values.
void Sha1Transform(uint32_t auState[5], const uint8_t aucBlock[SHA1_BLOCK_SIZE]);
