/*
 * Splits a URL into separately owned strings and a port. Parse checks the characters, matches and
 * stores the scheme, then passes the remainder to ParseAfterScheme, which takes host and port from
 * UrlAuthority and leaves everything from the first "/", "?" or "#" to SetPath. The text setters
 * store copies, so callers free their own temporaries. The parsed flag that gates the Get methods
 * is set only at the end of a successful Parse, not by ParseAfterScheme alone.
 */
#include "http/UrlParse.h"

#include <string.h>

#include <new>

#include "foundation/util/StringUtil.h"
#include "foundation/util/UrlAuthority.h"
#include "vqc.h"

namespace {

const int32_t kOk = 0;
const char kAbsPathMarks[] = ";?#";

// strchr also finds the terminator of pszMarks, so a NUL has to be excluded first.
bool IsMark(char c, const char* pszMarks) { return c != '\0' && strchr(pszMarks, c) != nullptr; }

}  // namespace

// Overwrites the pointers without freeing them, as the constructor needs; on a record in use,
// Release must run first.
void UrlParse::Init() {
  memset(m_szScheme, 0, sizeof(m_szScheme));
  m_pszHost = nullptr;
  m_pszAbsPath = nullptr;
  m_pszRequestUri = nullptr;
  m_uPort = 0;
}

void UrlParse::Release() {
  delete[] m_pszHost;
  delete[] m_pszAbsPath;
  delete[] m_pszRequestUri;
  m_pszHost = nullptr;
  m_pszAbsPath = nullptr;
  m_pszRequestUri = nullptr;
}

// Copies before freeing, so a failed allocation keeps the old text and pszValue may even point
// into the field itself. A null value counts as success and changes nothing.
bool UrlParse::ReplaceString(char** ppszField, const char* pszValue) {
  if (!pszValue) return true;
  char* pszCopy = DuplicateString(pszValue);
  if (!pszCopy) return false;
  delete[] * ppszField;
  *ppszField = pszCopy;
  return true;
}

void UrlParse::SetScheme(const char* pszScheme) {
  if (!pszScheme) return;
  memset(m_szScheme, 0, sizeof(m_szScheme));
  // strncpy adds no terminator to a text of 16 or more characters; the cleared 17th byte supplies
  // it.
  strncpy(m_szScheme, pszScheme, kSchemeLen);
}

void UrlParse::SetHost(const char* pszHost) { ReplaceString(&m_pszHost, pszHost); }
void UrlParse::SetAbsPath(const char* pszAbsPath) { ReplaceString(&m_pszAbsPath, pszAbsPath); }
void UrlParse::SetRequestUri(const char* pszRequestUri) { ReplaceString(&m_pszRequestUri, pszRequestUri); }

// Writes no terminators: pszHost must be zeroed and hold uLen + 1 bytes, pszPort kPortTextLen + 1.
// With "/" as the mark, "cam:8080/x" gives "cam" and "8080".
int32_t UrlParse::__ParseByMark(const char* pszText, uint32_t uLen, const char* pszMarks, char* pszHost,
                                char* pszPort) {
  if (!pszText || uLen == 0 || !pszMarks || !pszHost) return VQC_ERR_PARAM;
  uint32_t i = 0;
  uint32_t uHostLen = 0;
  for (; i < uLen && pszText[i] != '\0' && pszText[i] != ':'; ++i) {
    if (IsMark(pszText[i], pszMarks)) return kOk;
    pszHost[uHostLen++] = pszText[i];
  }
  if (i >= uLen || pszText[i] != ':') return kOk;
  ++i;
  if (!pszPort || i >= uLen || pszText[i] == '\0') return kOk;
  uint32_t uPortLen = 0;
  for (; i < uLen && pszText[i] != '\0' && !IsMark(pszText[i], pszMarks); ++i) {
    if (uPortLen < kPortTextLen) pszPort[uPortLen++] = pszText[i];
  }
  return kOk;
}

bool UrlParse::IsSafeUrlText(const char* pszUrl) {
  if (!pszUrl) return false;
  // Read as unsigned, so bytes from 0x80 up pass instead of comparing as negative.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszUrl); *p != '\0'; ++p) {
    if (*p <= 0x20 || *p == 0x7F) return false;
  }
  return true;
}

int32_t UrlParse::ParseAfterScheme(const char* pszRest, uint16_t uDefaultPort, bool* pbExplicitPort) {
  size_t nLen = pszRest ? strlen(pszRest) : 0;
  if (nLen == 0 || nLen >= UINT32_MAX) return VQC_ERR_PARAM;
  UrlAuthority stAuthority;
  if (stAuthority.SplitAfterScheme(pszRest, kHttpAddressRules, uDefaultPort) != UrlAuthority::kOk) return VQC_ERR_PARAM;
  char* pszHost = DuplicateStringN(stAuthority.Host(), static_cast<uint32_t>(stAuthority.HostLen()));
  if (!pszHost) return VQC_ERR_CREATE;
  SetHost(pszHost);
  delete[] pszHost;
  SetPort(stAuthority.Port());
  if (pbExplicitPort) *pbExplicitPort = stAuthority.HasExplicitPort();
  // strcspn gives the full length when no mark occurs, so SetPath then receives an empty string
  // and uses "/".
  return SetPath(pszRest + strcspn(pszRest, "/?#"));
}

int32_t UrlParse::SetPath(const char* pPath) {
  if (*pPath == '/') {
    SetRequestUri(pPath);
    size_t nLen = strlen(pPath);
    // The trailing () zeroes the buffer, which terminates what __ParseByMark writes: "/live?x=1"
    // leaves "/live" here, while the request URI keeps the query.
    char* pszAbsPath = new (std::nothrow) char[nLen + 1]();
    if (!pszAbsPath) return VQC_ERR_CREATE;
    __ParseByMark(pPath, static_cast<uint32_t>(nLen), kAbsPathMarks, pszAbsPath, nullptr);
    SetAbsPath(pszAbsPath);
    delete[] pszAbsPath;
  } else if (*pPath == '?') {
    // The authority ends at the query: the path is "/".
    size_t nUriLen = strlen(pPath) + 1;
    // nUriLen already counts the terminator; the extra byte is for the slash. "?x=1" needs 6 bytes
    // for "/?x=1".
    char* pszUri = new (std::nothrow) char[nUriLen + 1];
    if (!pszUri) return VQC_ERR_CREATE;
    pszUri[0] = '/';
    memcpy(pszUri + 1, pPath, nUriLen);
    SetRequestUri(pszUri);
    SetAbsPath("/");
    delete[] pszUri;
  } else {
    SetRequestUri("/");
  }
  return kOk;
}

int32_t UrlParse::Parse(const char* pszUrl, const char* pszScheme) {
  if (!pszUrl || !IsSafeUrlText(pszUrl)) return VQC_ERR_PARAM;
  const char* pszFound = nullptr;
  if (pszScheme) {
    // A given scheme is compared case-sensitively and must be the complete prefix, since exactly
    // its length is skipped below.
    if (strncmp(pszUrl, pszScheme, strlen(pszScheme)) == 0) pszFound = pszScheme;
  } else if (const UrlScheme* pHttpScheme = UrlAuthority::MatchScheme(pszUrl, kHttpAddressRules)) {
    pszFound = pHttpScheme->pszPrefix;
  }
  if (!pszFound) return VQC_ERR_PARAM;
  SetScheme(pszFound);
  int32_t nRet = ParseAfterScheme(pszUrl + strlen(pszFound), 80);
  if (nRet == kOk) m_uParsed = 1;
  return nRet;
}
