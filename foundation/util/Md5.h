// MD5 (RFC 1321) and its lower-case hex form.
#pragma once

#include <stdint.h>

enum { MD5_BLOCK_SIZE = 64, MD5_DIGEST_SIZE = 16, MD5_HEX_SIZE = 33 };

struct Md5Context {
  uint32_t auState[4];   // A, B, C, D
  uint32_t auCount[2];   // bits hashed so far: low word, then high word
  uint8_t aucBuffer[MD5_BLOCK_SIZE];
};

void Md5Init(Md5Context* pContext);
void Md5Update(Md5Context* pContext, const void* pData, uint32_t uLen);
// Pads, appends the bit count, writes the digest and zeroes the context.
void Md5Final(uint8_t aucDigest[MD5_DIGEST_SIZE], Md5Context* pContext);
// Compresses one 64-byte block into the state.
void Md5Transform(uint32_t auState[4], const uint8_t aucBlock[MD5_BLOCK_SIZE]);

// The digest of the bytes as 32 lower-case hex digits and a zero byte, written
// to pszOut (MD5_HEX_SIZE bytes) or, when pszOut is null, to a new[] buffer the
// caller delete[]s. Null when that allocation fails.
char* Md5HexDigest(const void* pData, uint32_t uLen, char* pszOut);
