// The "a=crypto:" line of an SRTP media section (RFC 4568), as far as this
// receiver takes it: the AES_CM_128_HMAC_SHA1_80 suite with one inline key of
// 16 key and 14 salt bytes, no MKI and a key derivation rate of 0.
#pragma once

#include <stdint.h>

class SrtpCryptoLine {
 public:
  static constexpr uint32_t kMasterKeyLength = 30;

  // Fills pMasterKey (kMasterKeyLength bytes) from the line: true, or false
  // with *ppszRefusal naming the reason (never any part of the key).
  static bool Parse(const char* pszLine, uint8_t* pMasterKey, const char** ppszRefusal);

 private:
  static bool ReadKeyParams(const char* pszParams, uint8_t* pMasterKey, const char** ppszRefusal);
  static bool ReadSessionParams(const char* pszParams, const char** ppszRefusal);
  static bool DecodeKey(const char* pszKey, uint32_t uKeyLen, uint8_t* pMasterKey);
};
