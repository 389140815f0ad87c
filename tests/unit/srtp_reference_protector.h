// An SRTP sender written from RFC 3711 over OpenSSL (AES-128 in counter
// mode, HMAC-SHA1), independent of the library's receive path: key
// derivation with a rate of 0 and the AES_CM_128_HMAC_SHA1_80 profile.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace srtptest {

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const char* pszHex) {
  Bytes v;
  for (size_t i = 0; pszHex[i] && pszHex[i + 1]; i += 2) {
    unsigned uByte = 0;
    sscanf(pszHex + i, "%2x", &uByte);
    v.push_back(static_cast<uint8_t>(uByte));
  }
  return v;
}

// AES-128 counter-mode keystream of nLen bytes from a 16-byte counter block.
inline Bytes AesCtrKeystream(const Bytes& vKey, const uint8_t* pCounter, size_t nLen) {
  Bytes vZero(nLen, 0), vOut(nLen + 16, 0);
  EVP_CIPHER_CTX* pCtx = EVP_CIPHER_CTX_new();
  int iOut = 0;
  EVP_EncryptInit_ex(pCtx, EVP_aes_128_ctr(), nullptr, vKey.data(), pCounter);
  EVP_EncryptUpdate(pCtx, vOut.data(), &iOut, vZero.data(), static_cast<int>(nLen));
  EVP_CIPHER_CTX_free(pCtx);
  vOut.resize(nLen);
  return vOut;
}

// Session key material of one label (0 cipher key, 1 auth key, 2 salt).
inline Bytes DeriveSessionKey(const Bytes& vMasterKey, const Bytes& vMasterSalt, uint8_t uLabel, size_t nLen) {
  uint8_t aCounter[16] = {};
  memcpy(aCounter, vMasterSalt.data(), 14);
  aCounter[7] ^= uLabel;
  return AesCtrKeystream(vMasterKey, aCounter, nLen);
}

class ReferenceProtector {
 public:
  static constexpr size_t kTagLength = 10;

  // vMasterKeyAndSalt: 16 key bytes and 14 salt bytes.
  explicit ReferenceProtector(const Bytes& vMasterKeyAndSalt) {
    Bytes vKey(vMasterKeyAndSalt.begin(), vMasterKeyAndSalt.begin() + 16);
    Bytes vSalt(vMasterKeyAndSalt.begin() + 16, vMasterKeyAndSalt.begin() + 30);
    m_vCipherKey = DeriveSessionKey(vKey, vSalt, 0, 16);
    m_vAuthKey = DeriveSessionKey(vKey, vSalt, 1, 20);
    m_vSalt = DeriveSessionKey(vKey, vSalt, 2, 14);
  }

  // The SRTP form of a plain RTP packet whose 48-bit index has the rollover
  // counter uRoc above its sequence number.
  Bytes Protect(const Bytes& vPlain, uint32_t uRoc = 0) const {
    Bytes v = vPlain;
    size_t nHeader = 12 + 4u * (v[0] & 0x0F);
    if (v[0] & 0x10) nHeader += 4 + 4u * (v[nHeader + 2] << 8 | v[nHeader + 3]);
    uint64_t ullIndex = static_cast<uint64_t>(uRoc) << 16 | (v[2] << 8 | v[3]);
    uint8_t aCounter[16] = {};
    memcpy(aCounter, m_vSalt.data(), 14);
    for (int i = 0; i < 4; ++i) aCounter[4 + i] ^= v[8 + i];
    for (int i = 0; i < 6; ++i) aCounter[8 + i] ^= static_cast<uint8_t>(ullIndex >> (40 - 8 * i));
    Bytes vStream = AesCtrKeystream(m_vCipherKey, aCounter, v.size() - nHeader);
    for (size_t i = nHeader; i < v.size(); ++i) v[i] ^= vStream[i - nHeader];
    Bytes vAuth = v;
    for (int i = 0; i < 4; ++i) vAuth.push_back(static_cast<uint8_t>(uRoc >> (24 - 8 * i)));
    uint8_t aTag[20];
    unsigned uTagLen = 0;
    HMAC(EVP_sha1(), m_vAuthKey.data(), static_cast<int>(m_vAuthKey.size()), vAuth.data(), vAuth.size(), aTag,
         &uTagLen);
    v.insert(v.end(), aTag, aTag + kTagLength);
    return v;
  }

 private:
  Bytes m_vCipherKey, m_vAuthKey, m_vSalt;
};

// A plain RTP packet: payload type 96, the SSRC, nCsrc CSRCs, an extension
// of uExtWords words when bExtension is set, and nPayload payload bytes.
inline Bytes PlainRtp(uint16_t uSeq, uint32_t uSsrc, size_t nPayload, size_t nCsrc = 0, bool bExtension = false,
                      uint16_t uExtWords = 0) {
  Bytes v = {static_cast<uint8_t>(0x80 | (bExtension ? 0x10 : 0) | nCsrc), 96, static_cast<uint8_t>(uSeq >> 8),
             static_cast<uint8_t>(uSeq), 0, 0, 0x12, 0x34};
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(uSsrc >> (24 - 8 * i)));
  for (size_t i = 0; i < nCsrc; ++i) v.insert(v.end(), {0xC0, 0, 0, static_cast<uint8_t>(i)});
  if (bExtension) {
    v.insert(v.end(), {0xBE, 0xDE, static_cast<uint8_t>(uExtWords >> 8), static_cast<uint8_t>(uExtWords)});
    for (uint16_t i = 0; i < uExtWords; ++i) v.insert(v.end(), {0x10, 0xAA, 0, 0});
  }
  for (size_t i = 0; i < nPayload; ++i) v.push_back(static_cast<uint8_t>(i * 7 + uSeq));
  return v;
}

}  // namespace srtptest
