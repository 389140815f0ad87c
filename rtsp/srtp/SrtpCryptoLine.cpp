/*
 * Reads a crypto line from left to right: tag and suite, then the key parameter, then the session
 * parameters. The first step that fails sets a constant refusal text and ends the parse. The key
 * is written before the session parameters are read, so pMasterKey may be filled even when Parse
 * returns false. On success *ppszRefusal is left untouched.
 */
#include "rtsp/srtp/SrtpCryptoLine.h"

#include <stdio.h>
#include <string.h>

#include <openssl/crypto.h>

#include "foundation/util/Base64.h"

namespace {

const char kSuite[] = "AES_CM_128_HMAC_SHA1_80";
const char kInline[] = "inline:";
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// 30 bytes are 40 Base64 characters without padding.
const uint32_t kKeyTextLength = 40;
const char kBlanks[] = " \t\r\n";

bool Refuse(const char** ppszRefusal, const char* pszReason) {
  *ppszRefusal = pszReason;
  return false;
}

// Length of the token at pszText, up to a blank or the end.
size_t TokenLength(const char* pszText) { return strcspn(pszText, kBlanks); }

const char* SkipBlanks(const char* pszText) { return pszText + strspn(pszText, kBlanks); }

}  // namespace

bool SrtpCryptoLine::Parse(const char* pszLine, uint8_t* pMasterKey, const char** ppszRefusal) {
  if (!pszLine) return Refuse(ppszRefusal, "no crypto line");
  int iTag = 0, iSuiteEnd = 0;
  char szSuite[128];
  // %n is not counted in the result, so 2 means tag and suite were read. For "a=crypto:1
  // AES_CM_128_HMAC_SHA1_80 inline:..." iSuiteEnd is 9 + 1 + 1 + 23 = 34. A suite cut at 127
  // characters fails the comparison below.
  if (sscanf(pszLine, "a=crypto:%9d %127s%n", &iTag, szSuite, &iSuiteEnd) != 2) {
    return Refuse(ppszRefusal, "crypto line not read");
  }
  if (strcmp(szSuite, kSuite) != 0) return Refuse(ppszRefusal, "crypto suite other than AES_CM_128_HMAC_SHA1_80");
  const char* pszParams = SkipBlanks(pszLine + iSuiteEnd);
  if (!ReadKeyParams(pszParams, pMasterKey, ppszRefusal)) return false;
  return ReadSessionParams(pszParams + TokenLength(pszParams), ppszRefusal);
}

bool SrtpCryptoLine::ReadKeyParams(const char* pszParams, uint8_t* pMasterKey, const char** ppszRefusal) {
  size_t nLen = TokenLength(pszParams);
  if (nLen < sizeof(kInline) - 1 || strncmp(pszParams, kInline, sizeof(kInline) - 1) != 0) {
    return Refuse(ppszRefusal, "crypto key not inline");
  }
  if (memchr(pszParams, ';', nLen)) return Refuse(ppszRefusal, "more than one crypto key");
  const char* pszKey = pszParams + sizeof(kInline) - 1;
  const char* pszEnd = pszParams + nLen;
  // The search stops at the token's end. "|2^31" after the key is a lifetime and is passed over;
  // "|2^20|1:4" holds a ':' and is refused as an MKI.
  const char* pszBar = static_cast<const char*>(memchr(pszKey, '|', static_cast<size_t>(pszEnd - pszKey)));
  const char* pszKeyEnd = pszBar ? pszBar : pszEnd;
  // After the key: a lifetime and an MKI ("<value>:<length>"), each after '|'.
  if (pszBar && memchr(pszBar, ':', static_cast<size_t>(pszEnd - pszBar))) {
    return Refuse(ppszRefusal, "crypto key with an MKI");
  }
  if (!DecodeKey(pszKey, static_cast<uint32_t>(pszKeyEnd - pszKey), pMasterKey)) {
    return Refuse(ppszRefusal, "crypto key not 30 bytes of Base64");
  }
  return true;
}

bool SrtpCryptoLine::ReadSessionParams(const char* pszParams, const char** ppszRefusal) {
  for (const char* psz = SkipBlanks(pszParams); *psz; psz = SkipBlanks(psz + TokenLength(psz))) {
    if (strncmp(psz, "KDR=", 4) != 0) continue;
    size_t nLen = TokenLength(psz);
    // Only the exact text "KDR=0" passes; "KDR=" and "KDR=00" are refused too.
    if (nLen != 5 || psz[4] != '0') return Refuse(ppszRefusal, "key derivation rate other than 0");
  }
  return true;
}

bool SrtpCryptoLine::DecodeKey(const char* pszKey, uint32_t uKeyLen, uint8_t* pMasterKey) {
  // The exact length keeps the copy inside szKey: 40 characters of 6 bits are 240 bits, or 30
  // bytes.
  if (uKeyLen != kKeyTextLength) return false;
  char szKey[kKeyTextLength + 1];
  memcpy(szKey, pszKey, kKeyTextLength);
  szKey[kKeyTextLength] = '\0';
  if (strspn(szKey, kBase64Alphabet) != kKeyTextLength) return false;
  uint32_t uLen = 0;
  // Untrimmed: a key may end in zero bytes.
  uint8_t* pDecoded = Base64Decode(szKey, &uLen, 0);
  bool bOk = pDecoded && uLen == kMasterKeyLength;
  if (bOk) memcpy(pMasterKey, pDecoded, kMasterKeyLength);
  if (pDecoded) OPENSSL_cleanse(pDecoded, uLen);
  delete[] pDecoded;
  // OPENSSL_cleanse is used because a compiler may drop a memset of a buffer that is not read
  // again.
  OPENSSL_cleanse(szKey, sizeof(szKey));
  return bOk;
}
