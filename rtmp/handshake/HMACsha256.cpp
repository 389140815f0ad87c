/*
 * Writes the 32-byte HMAC-SHA256 of data to out, or 32 zero bytes when the HMAC call fails.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>

#include "vqc_crypto.h"

void HMACsha256(const void* data, unsigned int dataLength, const void* key, unsigned int keyLength, void* out) {
  unsigned int uLen = 0;
  if (!HMAC(EVP_sha256(), key, static_cast<int>(keyLength), static_cast<const unsigned char*>(data), dataLength,
            static_cast<unsigned char*>(out), &uLen)) {
    memset(out, 0, 32);
  }
}
