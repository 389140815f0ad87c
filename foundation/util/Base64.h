// Base64 (RFC 4648 alphabet, '=' padding, no line breaks).
#pragma once

#include <stdint.h>

// Writes 4 * ceil(uLen / 3) characters to pszOut, without a terminating zero,
// and returns that count. Returns -1 for a null pointer or when uOutCap is
// smaller than the count.
int32_t EncodeBase64(const uint8_t* pIn, uint32_t uLen, char* pszOut, uint32_t uOutCap);
