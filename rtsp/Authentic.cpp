/*
 * Keeps the user name, password, realm and nonce of one connection as owned new[] texts and turns
 * them into an Authorization line. ApplyChallenge parses the server's challenge into realm and
 * nonce, and BuildAuthorizationLine later picks the scheme from them: a stored nonce means Digest,
 * a realm alone means Basic. Both schemes join their pieces with colons in a temporary buffer
 * before hashing or encoding it. Buffers that held a password or a hash of it are zeroed before
 * release. Nothing here locks, so calls on one object must not overlap.
 */
#include "rtsp/Authentic.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "foundation/util/Base64.h"
#include "foundation/util/Md5.h"
#include "foundation/util/StringUtil.h"

namespace {

const uint32_t kHA1Length = 32;
const char kDigestPattern[] = "Digest realm=\"";
const char kDigestNoncePattern[] = "\", nonce=\"";
const char kBasicPattern[] = "Basic realm=\"";
const char kDigestLineFormat[] =
    "Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", response=\"%s\"\r\n";
const uint32_t kDigestLineExtra = 87;  // the fixed text, its CRLF and the zero byte, with room to spare
const char kBasicLineFormat[] = "Authorization: Basic %s\r\n";
// The fixed text takes 21 characters, the CRLF two and the zero byte one, 24 in all, so two bytes
// stay spare.
const uint32_t kBasicLineExtra = 26;

// Matches a pattern as scanf does: a blank matches any run of white space
// (none included), every other character itself.
bool MatchPattern(const char** ppsz, const char* pszPattern) {
  // Works on a copy, so the caller's position moves only after a full match. A blank in the
  // pattern may match nothing: '", nonce="' also accepts '",nonce="'.
  const char* p = *ppsz;
  for (; *pszPattern; ++pszPattern) {
    if (*pszPattern == ' ') {
      while (isspace(static_cast<unsigned char>(*p))) ++p;
    } else if (*p++ != *pszPattern) {
      // The end of the text lands here too, because its zero byte differs from the pattern
      // character, so the scan stops there.
      return false;
    }
  }
  *ppsz = p;
  return true;
}

// Reads one or more characters up to a '"' or the end into pszOut, which
// holds at least strlen(*ppsz) + 1 bytes.
bool ReadUpToQuote(const char** ppsz, char* pszOut) {
  const char* p = *ppsz;
  while (*p && *p != '"') *pszOut++ = *p++;
  *pszOut = '\0';
  // An empty value such as realm="" counts as not read, and the caller's position stays where it
  // was.
  if (p == *ppsz) return false;
  *ppsz = p;
  return true;
}

// A new[] text of the pieces joined by ':', or null.
char* JoinWithColons(const char* const* ppszParts, uint32_t uCount, uint32_t* puLen) {
  // Starts with the colons between the pieces: for "a", "b" and "c" that is 2, plus 3 characters,
  // so uLen is 5 and the buffer 6 bytes.
  size_t uLen = uCount - 1;
  for (uint32_t i = 0; i < uCount; ++i) uLen += strlen(ppszParts[i]);
  if (uLen >= UINT32_MAX) return nullptr;
  char* psz = new (std::nothrow) char[uLen + 1];
  if (!psz) return nullptr;
  char* p = psz;
  for (uint32_t i = 0; i < uCount; ++i) {
    if (i > 0) *p++ = ':';
    size_t uPart = strlen(ppszParts[i]);
    memcpy(p, ppszParts[i], uPart);
    p += uPart;
  }
  *p = '\0';
  *puLen = static_cast<uint32_t>(uLen);
  return psz;
}

// Clears a text that held a secret before it is released.
void FreeSecret(char* psz) {
  if (!psz) return;
  // The volatile pointer keeps the compiler from dropping writes to memory that is about to be
  // released.
  volatile char* p = psz;
  while (*p) *p++ = '\0';
  delete[] psz;
}

// MD5 hex of the pieces joined by ':', or null.
char* Md5HexOfJoined(const char* const* ppszParts, uint32_t uCount) {
  uint32_t uLen = 0;
  char* pszJoined = JoinWithColons(ppszParts, uCount, &uLen);
  if (!pszJoined) return nullptr;
  char* pszHex = Md5HexDigest(pszJoined, uLen, nullptr);
  // The joined text can hold the password or HA1, so it is cleared whether or not the hash
  // succeeded.
  FreeSecret(pszJoined);
  return pszHex;
}

}  // namespace

Authentic::Authentic() = default;

Authentic::Authentic(const Authentic& other) { CopyFrom(other); }

Authentic& Authentic::operator=(const Authentic& other) {
  // Without this test FreeTexts would release the very texts that CopyFrom is about to read.
  if (this == &other) return *this;
  FreeTexts();
  CopyFrom(other);
  return *this;
}

Authentic::~Authentic() { FreeTexts(); }

// Overwrites the pointers without releasing them, so the object must be new or have just gone
// through FreeTexts.
void Authentic::CopyFrom(const Authentic& other) {
  m_pszRealm = DuplicateString(other.m_pszRealm);
  m_pszNonce = DuplicateString(other.m_pszNonce);
  m_pszUserName = DuplicateString(other.m_pszUserName);
  m_pszPassword = DuplicateString(other.m_pszPassword);
  m_bPasswordIsHA1 = other.m_bPasswordIsHA1;
}

void Authentic::FreeTexts() {
  delete[] m_pszRealm;
  delete[] m_pszNonce;
  delete[] m_pszUserName;
  FreeSecret(m_pszPassword);
  m_pszRealm = m_pszNonce = m_pszUserName = m_pszPassword = nullptr;
}

void Authentic::SetUserAndPassword(const char* pszUserName, const char* pszPassword, uint32_t bPasswordIsHA1) {
  // Both copies are made before the old texts go, so a caller may pass this object's own
  // GetUserName() or GetPassword().
  char* pszUser = DuplicateString(pszUserName);
  char* pszPass = DuplicateString(pszPassword);
  delete[] m_pszUserName;
  FreeSecret(m_pszPassword);
  m_pszUserName = pszUser;
  m_pszPassword = pszPass;
  m_bPasswordIsHA1 = bPasswordIsHA1;
}

void Authentic::SetRealmAndNonce(const char* pszRealm, const char* pszNonce) {
  char* pszNewRealm = DuplicateString(pszRealm);
  char* pszNewNonce = DuplicateString(pszNonce);
  delete[] m_pszRealm;
  delete[] m_pszNonce;
  m_pszRealm = pszNewRealm;
  m_pszNonce = pszNewNonce;
}

bool Authentic::ApplyChallenge(const char* pszValue) {
  if (!pszValue) return false;
  size_t uLen = strlen(pszValue);
  // No part of the value can be longer than the whole, so two buffers of this size let
  // ReadUpToQuote run without a bound.
  char* pszRealm = new (std::nothrow) char[uLen + 1];
  char* pszNonce = new (std::nothrow) char[uLen + 1];
  bool bStored = false;
  if (pszRealm && pszNonce) {
    const char* p = pszValue;
    if (MatchPattern(&p, kDigestPattern) && ReadUpToQuote(&p, pszRealm) && MatchPattern(&p, kDigestNoncePattern) &&
        ReadUpToQuote(&p, pszNonce)) {
      SetRealmAndNonce(pszRealm, pszNonce);
      bStored = true;
    } else {
      // Starts again from the beginning; a realm left by the Digest attempt is overwritten. If
      // Basic does not match either, the challenge stored earlier stays in place.
      p = pszValue;
      if (MatchPattern(&p, kBasicPattern) && ReadUpToQuote(&p, pszRealm)) {
        // The null nonce is what later makes BuildAuthorizationLine choose Basic.
        SetRealmAndNonce(pszRealm, nullptr);
        bStored = true;
      }
    }
  }
  delete[] pszRealm;
  delete[] pszNonce;
  return bStored;
}

char* Authentic::ComputeHA1() const {
  // Only the exact value 1 marks a ready HA1; with any other value the stored text is hashed as a
  // plain password in "user:realm:password".
  if (m_bPasswordIsHA1 == 1) {
    // The stored text must hold a whole HA1 before its first 32 characters are used.
    if (strlen(m_pszPassword) < kHA1Length) return nullptr;
    char* pszHA1 = new (std::nothrow) char[kHA1Length + 1];
    if (!pszHA1) return nullptr;
    memcpy(pszHA1, m_pszPassword, kHA1Length);
    pszHA1[kHA1Length] = '\0';
    return pszHA1;
  }
  const char* apszParts[] = {m_pszUserName, m_pszRealm, m_pszPassword};
  return Md5HexOfJoined(apszParts, 3);
}

// Hashes in three steps: HA1 from the credentials, HA2 from "method:uri", then "HA1:nonce:HA2" as
// the response. The caller releases the result with FreeDigestResponse.
char* Authentic::ComputeDigestResponse(const char* pszMethod, const char* pszUri) const {
  if (!pszMethod || !pszUri || !m_pszUserName || !m_pszPassword || !m_pszRealm || !m_pszNonce) return nullptr;
  char* pszHA1 = ComputeHA1();
  if (!pszHA1) return nullptr;
  const char* apszHA2Parts[] = {pszMethod, pszUri};
  char* pszHA2 = Md5HexOfJoined(apszHA2Parts, 2);
  char* pszResponse = nullptr;
  if (pszHA2) {
    const char* apszParts[] = {pszHA1, m_pszNonce, pszHA2};
    pszResponse = Md5HexOfJoined(apszParts, 3);
  }
  // HA1 can stand in for the password within its realm, so it is cleared; HA2 holds just method
  // and URI and is simply released.
  FreeSecret(pszHA1);
  delete[] pszHA2;
  return pszResponse;
}

Authentic::LineResult Authentic::BuildAuthorizationLine(const char* pszMethod, const char* pszUri, char** ppszLine,
                                                        uint32_t* puSize) const {
  *ppszLine = nullptr;
  *puSize = 0;
  // The realm is tested first, so a connection with neither challenge nor credentials reports
  // kNoRealm.
  if (!m_pszRealm) return kNoRealm;
  if (!m_pszUserName || !m_pszPassword) return kNoCredentials;
  if (m_pszNonce) return BuildDigestLine(pszMethod, pszUri, ppszLine, puSize);
  return BuildBasicLine(ppszLine, puSize);
}

Authentic::LineResult Authentic::BuildDigestLine(const char* pszMethod, const char* pszUri, char** ppszLine,
                                                 uint32_t* puSize) const {
  char* pszResponse = ComputeDigestResponse(pszMethod, pszUri);
  if (!pszResponse) return kNoDigestResponse;
  size_t uSize = strlen(m_pszUserName) + strlen(m_pszRealm) + strlen(m_pszNonce) + strlen(pszUri) +
                 strlen(pszResponse) + kDigestLineExtra;
  *puSize = uSize < UINT32_MAX ? static_cast<uint32_t>(uSize) : UINT32_MAX;
  char* pszLine = uSize < UINT32_MAX ? new (std::nothrow) char[uSize] : nullptr;
  if (!pszLine) {
    FreeDigestResponse(pszResponse);
    return kDigestLineNoMemory;
  }
  snprintf(pszLine, uSize, kDigestLineFormat, m_pszUserName, m_pszRealm, m_pszNonce, pszUri, pszResponse);
  FreeDigestResponse(pszResponse);
  *ppszLine = pszLine;
  return kDigestLine;
}

Authentic::LineResult Authentic::BuildBasicLine(char** ppszLine, uint32_t* puSize) const {
  const char* apszParts[] = {m_pszUserName, m_pszPassword};
  uint32_t uLen = 0;
  char* pszPlain = JoinWithColons(apszParts, 2, &uLen);
  // The size reported for the failed allocation counts the colon and the zero byte, hence the 2.
  if (!pszPlain) {
    *puSize = static_cast<uint32_t>(strlen(m_pszUserName) + strlen(m_pszPassword) + 2);
    return kBasicTextNoMemory;
  }
  *puSize = uLen;
  char* pszEncoded = Base64Encode(reinterpret_cast<const uint8_t*>(pszPlain), uLen);
  FreeSecret(pszPlain);
  if (!pszEncoded) return kBasicEncodeFailed;
  size_t uSize = strlen(pszEncoded) + kBasicLineExtra;
  *puSize = static_cast<uint32_t>(uSize);
  char* pszLine = new (std::nothrow) char[uSize];
  if (pszLine) snprintf(pszLine, uSize, kBasicLineFormat, pszEncoded);
  // Base64 is reversible, so the encoded text is cleared like the password itself.
  FreeSecret(pszEncoded);
  if (!pszLine) return kBasicLineNoMemory;
  *ppszLine = pszLine;
  return kBasicLine;
}
