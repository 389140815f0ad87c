/*
 * Splits the front of a URL into pointers and lengths within the caller's text, steered by a
 * UrlRules table. Split matches the scheme and hands the rest to SplitAfterScheme, where
 * SkipUserInfo finds the start of the host, SplitHost its end, and SplitPort reads what follows.
 * The entry points reset the object first, so no part survives from an earlier URL; after a
 * failure, the parts found until then may remain set.
 */
#include "foundation/util/UrlAuthority.h"

#include <string.h>

#include "zrt.h"

namespace {

const uint32_t kMaxPort = 65535;
const uint32_t kMaxPortDigits = 5;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EndsAuthority(char c, const UrlRules& stRules) {
  return c == '\0' || strchr(stRules.pszAuthorityEnds, c) != nullptr;
}

// For "u:p@q@host" the first-at rule ends the user information after "u:p", the last-at rule after
// "u:p@q".
const char* FindAt(const char* pBegin, const char* pEnd, UrlRules::UserInfo eUserInfo) {
  const char* pAt = nullptr;
  for (const char* p = pBegin; p < pEnd; ++p) {
    if (*p != '@') continue;
    pAt = p;
    if (eUserInfo == UrlRules::kUserInfoToFirstAt) break;
  }
  return pAt;
}

}  // namespace

const UrlScheme* UrlAuthority::MatchScheme(const char* pszUrl, const UrlRules& stRules) {
  if (!pszUrl) return nullptr;
  // The list must end with a null prefix; the first match in list order wins.
  for (const UrlScheme* pScheme = stRules.pSchemes; pScheme->pszPrefix; ++pScheme) {
    size_t nLen = strlen(pScheme->pszPrefix);
    int iDiff = stRules.bSchemeAnyCase ? ZRT_Strncasecmp(pszUrl, pScheme->pszPrefix, static_cast<uint32_t>(nLen))
                                       : strncmp(pszUrl, pScheme->pszPrefix, nLen);
    if (iDiff == 0) return pScheme;
  }
  return nullptr;
}

UrlAuthority::Result UrlAuthority::SplitUserInfo(const char* pszUrl, const UrlRules& stRules) {
  *this = UrlAuthority();
  m_pScheme = MatchScheme(pszUrl, stRules);
  // A null URL also ends here, because MatchScheme returns null for it.
  if (!m_pScheme) return kNoScheme;
  SkipUserInfo(pszUrl + strlen(m_pScheme->pszPrefix), stRules);
  return kOk;
}

UrlAuthority::Result UrlAuthority::Split(const char* pszUrl, const UrlRules& stRules) {
  const UrlScheme* pScheme = MatchScheme(pszUrl, stRules);
  if (!pScheme) {
    *this = UrlAuthority();
    return kNoScheme;
  }
  Result eResult = SplitAfterScheme(pszUrl + strlen(pScheme->pszPrefix), stRules, pScheme->uDefaultPort);
  // Set after the split, since SplitAfterScheme resets the whole object; it is kept even when the
  // split fails.
  m_pScheme = pScheme;
  return eResult;
}

UrlAuthority::Result UrlAuthority::SplitAfterScheme(const char* pszRest, const UrlRules& stRules,
                                                    uint16_t uDefaultPort) {
  *this = UrlAuthority();
  if (!pszRest) return kBadHost;
  // Stands unless SplitPort reads a valid explicit port.
  m_uPort = uDefaultPort;
  const char* pAfterHost = nullptr;
  Result eResult = SplitHost(SkipUserInfo(pszRest, stRules), stRules, &pAfterHost);
  return eResult == kOk ? SplitPort(pAfterHost, stRules) : eResult;
}

size_t UrlAuthority::DecodeUserInfoInPlace(char* pText, size_t uLen) {
  // uOut never runs ahead of i, so writing into the same buffer cannot overwrite unread text.
  // "a%40b" becomes "a@b", length 3.
  size_t uOut = 0;
  for (size_t i = 0; i < uLen; ++i) {
    // Both digits must lie within uLen, so a cut-off escape at the end stays as text.
    const bool bEscape = pText[i] == '%' && i + 2 < uLen;
    const int iHigh = bEscape ? HexValue(pText[i + 1]) : -1;
    const int iLow = bEscape ? HexValue(pText[i + 2]) : -1;
    // HexValue gives -1 for a non-digit; the last test leaves "%00" undecoded.
    if (iHigh >= 0 && iLow >= 0 && (iHigh | iLow) != 0) {
      pText[uOut++] = static_cast<char>(iHigh * 16 + iLow);
      i += 2;
    } else {
      pText[uOut++] = pText[i];
    }
  }
  pText[uOut] = '\0';
  return uOut;
}

bool UrlAuthority::CopyHost(char* pszOut, size_t uSize) const {
  // Equality is refused too, as the terminating zero needs a byte of its own.
  if (!pszOut || m_uHostLen >= uSize) return false;
  if (m_uHostLen > 0) memcpy(pszOut, m_pHost, m_uHostLen);
  pszOut[m_uHostLen] = '\0';
  return true;
}

const char* UrlAuthority::SkipUserInfo(const char* pszAuthority, const UrlRules& stRules) {
  if (stRules.eUserInfo == UrlRules::kNoUserInfo) return pszAuthority;
  const char* pEnd = pszAuthority;
  while (!EndsAuthority(*pEnd, stRules)) ++pEnd;
  // The search stops at the authority end, so an at sign in the path is not taken for a separator.
  const char* pAt = FindAt(pszAuthority, pEnd, stRules.eUserInfo);
  if (!pAt) return pszAuthority;
  m_pUserInfo = pszAuthority;
  m_uUserInfoLen = static_cast<size_t>(pAt - pszAuthority);
  // The first colon separates the two, so a password may contain colons itself.
  const char* pColon = static_cast<const char*>(memchr(pszAuthority, ':', m_uUserInfoLen));
  m_pPassword = pColon ? pColon + 1 : nullptr;
  return pAt + 1;
}

UrlAuthority::Result UrlAuthority::SplitHost(const char* pszHost, const UrlRules& stRules, const char** ppAfter) {
  const char* p = pszHost;
  if (stRules.bBracketHost && *p == '[') {
    // The ']' may stand anywhere after the '['.
    if (!strchr(p, ']')) return kUnclosedBracket;
    m_bBracketHost = true;
    ++p;
  }
  // Inside brackets a colon belongs to the host: "[::1]:554" gives the host "::1" and leaves
  // ":554" for SplitPort.
  const char cHostEnd = m_bBracketHost ? ']' : ':';
  m_pHost = p;
  while (*p != cHostEnd && !EndsAuthority(*p, stRules)) ++p;
  m_uHostLen = static_cast<size_t>(p - m_pHost);
  if (stRules.uHostMaxLen != 0 && m_uHostLen > stRules.uHostMaxLen) return kHostTooLong;
  if (stRules.bHostRequired && m_uHostLen == 0) return kBadHost;
  if (!stRules.bBracketHost && *m_pHost == '[') return kBadHost;
  if (m_bBracketHost && *p == ']') ++p;
  *ppAfter = p;
  return kOk;
}

UrlAuthority::Result UrlAuthority::SplitPort(const char* pszAfterHost, const UrlRules& stRules) {
  if (*pszAfterHost != ':') return kOk;
  const char* p = pszAfterHost + 1;
  uint32_t uPort = 0;
  if (stRules.ePortText == UrlRules::kPortDigitRun) {
    if (!IsDigit(*p)) return kNoPortDigits;
    for (uint32_t uDigits = 0; IsDigit(*p); ++p, ++uDigits) {
      // A sixth digit is refused, even after leading zeros. Five digits reach at most 99999, so
      // uPort cannot overflow before the range check below.
      if (uDigits == kMaxPortDigits) return kBadPort;
      uPort = uPort * 10 + static_cast<uint32_t>(*p - '0');
    }
  } else {
    // A bare colon keeps the default port and leaves m_bExplicitPort false.
    if (EndsAuthority(*p, stRules)) return kOk;
    for (size_t i = 0; i < UrlRules::kPortTextMax && !EndsAuthority(p[i], stRules); ++i) {
      if (!IsDigit(p[i])) return kBadPort;
      uPort = uPort * 10 + static_cast<uint32_t>(p[i] - '0');
      // Checking after each digit keeps the next multiplication by ten within 32 bits.
      if (uPort > kMaxPort) return kBadPort;
    }
  }
  // Catches port 0 in both forms and, for the digit run, values from 65536 to 99999.
  if (uPort < 1 || uPort > kMaxPort) return kBadPort;
  m_uPort = static_cast<uint16_t>(uPort);
  m_bExplicitPort = true;
  return kOk;
}
