// SHA-256 of bytes as lower-case hex, at once or as they arrive.
#pragma once

#include <openssl/evp.h>
#include <stdio.h>

#include <string>

namespace e2e {

inline std::string DigestHex(const unsigned char* pDigest, unsigned int uLen) {
  std::string strHex;
  char szByte[3];
  for (unsigned int i = 0; i < uLen; ++i) {
    snprintf(szByte, sizeof(szByte), "%02x", pDigest[i]);
    strHex += szByte;
  }
  return strHex;
}

inline std::string Sha256Hex(const std::string& strData) {
  unsigned char aDigest[EVP_MAX_MD_SIZE];
  unsigned int uLen = 0;
  EVP_Digest(strData.data(), strData.size(), aDigest, &uLen, EVP_sha256(), nullptr);
  return DigestHex(aDigest, uLen);
}

// A running digest; not thread-safe (its owner locks).
class Sha256Digest {
 public:
  Sha256Digest() : m_pContext(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_pContext, EVP_sha256(), nullptr); }
  ~Sha256Digest() { EVP_MD_CTX_free(m_pContext); }
  Sha256Digest(const Sha256Digest&) = delete;
  Sha256Digest& operator=(const Sha256Digest&) = delete;

  void Update(const void* pData, size_t nLen) { EVP_DigestUpdate(m_pContext, pData, nLen); }
  // The digest of what came so far; more may follow.
  std::string Hex() const {
    EVP_MD_CTX* pCopy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(pCopy, m_pContext);
    unsigned char aDigest[EVP_MAX_MD_SIZE];
    unsigned int uLen = 0;
    EVP_DigestFinal_ex(pCopy, aDigest, &uLen);
    EVP_MD_CTX_free(pCopy);
    return DigestHex(aDigest, uLen);
  }

 private:
  EVP_MD_CTX* m_pContext;
};

}  // namespace e2e
