// Text helpers with ASCII case rules, independent of the locale. A null
// pointer sorts before any string, and a search in or for null finds nothing.
#include <limits.h>
#include <string.h>

#include "zrt.h"

namespace {

unsigned char AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

int CompareNulls(const char* a, const char* b) {
  if (a == b) return 0;
  return a ? 1 : -1;
}

// Compares at most n bytes, folding ASCII case when bFold is set.
int CompareBytes(const char* a, const char* b, size_t n, bool bFold) {
  if (!a || !b) return CompareNulls(a, b);
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (bFold) {
      ca = AsciiLower(ca);
      cb = AsciiLower(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads blanks, a sign and decimal digits, clamping to [llMin, llMax].
int64_t ParseClamped(const char* psz, int64_t llMin, int64_t llMax) {
  if (!psz) return 0;
  while (IsBlank(*psz)) ++psz;
  bool bNegative = false;
  if (*psz == '+' || *psz == '-') bNegative = (*psz++ == '-');
  // Accumulate towards the sign's side so that the minimum itself fits.
  int64_t llValue = 0;
  for (; *psz >= '0' && *psz <= '9'; ++psz) {
    int iDigit = *psz - '0';
    if (bNegative) {
      if (llValue < (llMin + iDigit) / 10) return llMin;
      llValue = llValue * 10 - iDigit;
    } else {
      if (llValue > (llMax - iDigit) / 10) return llMax;
      llValue = llValue * 10 + iDigit;
    }
  }
  return llValue;
}

}  // namespace

int ZRT_Strcmp(const char* a, const char* b) { return CompareBytes(a, b, SIZE_MAX, false); }

int ZRT_Strncmp(const char* a, const char* b, uint32_t n) { return CompareBytes(a, b, n, false); }

int ZRT_Strcasecmp(const char* a, const char* b) { return CompareBytes(a, b, SIZE_MAX, true); }

int ZRT_Strncasecmp(const char* a, const char* b, uint32_t n) { return CompareBytes(a, b, n, true); }

const char* ZRT_Strstr(const char* pszHay, const char* pszNeedle) {
  if (!pszHay || !pszNeedle) return nullptr;
  return strstr(pszHay, pszNeedle);
}

const char* ZRT_Strcasestr(const char* pszHay, const char* pszNeedle) {
  if (!pszHay || !pszNeedle) return nullptr;
  const size_t nNeedle = strlen(pszNeedle);
  for (const char* p = pszHay;; ++p) {
    if (CompareBytes(p, pszNeedle, nNeedle, true) == 0) return p;
    if (*p == '\0') return nullptr;
  }
}

const char* ZRT_Strchr(const char* psz, int c) {
  if (!psz) return nullptr;
  return strchr(psz, c);
}

char* ZRT_Strcpy(char* pDst, const char* pSrc) {
  if (!pDst) return nullptr;
  if (!pSrc) {
    pDst[0] = '\0';
    return pDst;
  }
  return strcpy(pDst, pSrc);
}

char* ZRT_Strncpy(char* pDst, const char* pSrc, uint32_t n) {
  if (!pDst || n == 0) return pDst;
  const size_t nCopy = pSrc ? strnlen(pSrc, n - 1) : 0;
  if (nCopy) memcpy(pDst, pSrc, nCopy);
  pDst[nCopy] = '\0';
  return pDst;
}

int32_t ZRT_Atoi32(const char* psz) { return static_cast<int32_t>(ParseClamped(psz, INT32_MIN, INT32_MAX)); }

int64_t ZRT_Atoi64(const char* psz) { return ParseClamped(psz, INT64_MIN, INT64_MAX); }
