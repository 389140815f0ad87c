// OpenSSL's MD5 as lower-case hex: the independent reference for our own MD5
// and for Digest answers.
#pragma once

#include <openssl/evp.h>

#include <string>

inline std::string ReferenceMd5Hex(const std::string& strIn) {
  unsigned char aucDigest[EVP_MAX_MD_SIZE];
  unsigned int uLen = 0;
  EVP_Digest(strIn.data(), strIn.size(), aucDigest, &uLen, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string str;
  for (unsigned int i = 0; i < uLen; ++i) {
    str.push_back(kHex[aucDigest[i] >> 4]);
    str.push_back(kHex[aucDigest[i] & 15]);
  }
  return str;
}
