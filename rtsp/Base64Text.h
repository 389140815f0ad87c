// Base64 (RFC 4648 alphabet) to and from new[] buffers: the encoder of Basic
// credentials and the decoder of SRTP inline keys.
#pragma once

#include <stdint.h>

// 4 * ceil(uLen / 3) characters and a zero byte, or null for null data or
// when no memory is left. The caller delete[]s the text.
char* Base64Encode(const uint8_t* pData, uint32_t uLen);

// Decodes the complete groups of four characters from the start; a trailing
// group of one to three characters is ignored. '=' and every byte outside the
// alphabet decode as the value 0 in their place. With bTrim set, zero bytes at
// the end of the output are removed. The result has *puOutLen bytes and one
// more zero byte, and is delete[]d by the caller; null for a null text or
// when no memory is left (*puOutLen is then 0).
uint8_t* Base64Decode(const char* pszText, uint32_t* puOutLen, int32_t bTrim);
