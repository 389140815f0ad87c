// Base64 (RFC 4648 alphabet, '=' padding, no line breaks).
#pragma once

#include <stdint.h>

// Writes 4 * ceil(uLen / 3) characters to pszOut, without a terminating zero,
// and returns that count. Returns -1 for a null pointer or when uOutCap is
// smaller than the count.
int32_t EncodeBase64(const uint8_t* pIn, uint32_t uLen, char* pszOut, uint32_t uOutCap);

// The same characters and a zero byte in a new[] text that the caller
// delete[]s; null for null data or when no memory is left.
char* Base64Encode(const uint8_t* pData, uint32_t uLen);

// Decodes the complete groups of four characters from the start; a trailing
// group of one to three characters is ignored. '=' and every byte outside the
// alphabet decode as the value 0 in their place. With bTrim set, zero bytes at
// the end of the output are removed. The result has *puOutLen bytes and one
// more zero byte, and is delete[]d by the caller; null for a null text or
// when no memory is left (*puOutLen is then 0).
uint8_t* Base64Decode(const char* pszText, uint32_t* puOutLen, int32_t bTrim);
