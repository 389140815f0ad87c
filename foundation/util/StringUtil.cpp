/*
 * Copies C strings into new[] buffers and scans text in place. No state is kept here: a token walk
 * lives wholly in the caller's text and rest pointer.
 */
#include "foundation/util/StringUtil.h"

#include <string.h>

#include <new>

char* DuplicateString(const char* psz) {
  if (psz == nullptr) return nullptr;
  size_t nSize = strlen(psz) + 1;
  char* pszCopy = new (std::nothrow) char[nSize];
  if (pszCopy != nullptr) memcpy(pszCopy, psz, nSize);
  return pszCopy;
}

char* AllocStringOfSameSize(const char* psz) {
  if (psz == nullptr) return nullptr;
  return new (std::nothrow) char[strlen(psz) + 1];
}

char* DuplicateStringN(const char* psz, uint32_t uMax) {
  if (psz == nullptr) return nullptr;
  // Reads at most uMax bytes, so psz needs no terminating zero when it holds that many.
  size_t nLen = strnlen(psz, uMax);
  if (nLen == 0) return nullptr;
  char* pszCopy = new (std::nothrow) char[nLen + 1];
  if (pszCopy == nullptr) return nullptr;
  memcpy(pszCopy, psz, nLen);
  pszCopy[nLen] = '\0';
  return pszCopy;
}

char* NextToken(char* psz, const char* pszDelimiters, char** ppRest) {
  if (pszDelimiters == nullptr || ppRest == nullptr) return nullptr;
  char* pszStart = psz != nullptr ? psz : *ppRest;
  if (pszStart == nullptr) return nullptr;
  // Runs of delimiters collapse, so no token is empty: "a,,b" split at "," gives "a", leaves ",b"
  // as the rest, then gives "b".
  pszStart += strspn(pszStart, pszDelimiters);
  if (*pszStart == '\0') return nullptr;
  char* pszEnd = strpbrk(pszStart, pszDelimiters);
  if (pszEnd != nullptr) {
    *pszEnd = '\0';
    *ppRest = pszEnd + 1;
  } else {
    *ppRest = pszStart + strlen(pszStart);
  }
  return pszStart;
}

const char* FindBytes(const char* p, size_t n, const char* pNeedle, size_t nNeedle) {
  if (nNeedle == 0) return p;
  const char* pEnd = p + n;
  while (static_cast<size_t>(pEnd - p) >= nNeedle) {
    // Leaves out the last nNeedle - 1 bytes, where no match can begin, so memcmp stays inside the
    // range: with 5 bytes left and a needle of 3, only the first 3 are tried.
    const void* pFirst = memchr(p, pNeedle[0], static_cast<size_t>(pEnd - p) - nNeedle + 1);
    if (!pFirst) return nullptr;
    p = static_cast<const char*>(pFirst);
    if (memcmp(p, pNeedle, nNeedle) == 0) return p;
    // One byte only, since matches may overlap a failed try: "aab" in "aaab" fails at 0 and fits
    // at 1.
    ++p;
  }
  return nullptr;
}
