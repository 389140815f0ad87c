/*
 * Finds the end of a header block by jumping to candidate first characters and comparing the whole
 * mark there.
 */
#include "http/HttpHeaderEnd.h"

#include <string.h>

namespace {

size_t FindAfter(const char* pData, size_t uLen, const char* pszMark, size_t uMarkLen) {
  for (size_t i = 0; i + uMarkLen <= uLen; ++i) {
    const char* p = static_cast<const char*>(memchr(pData + i, pszMark[0], uLen - i));
    if (!p) return 0;
    i = static_cast<size_t>(p - pData);
    if (i + uMarkLen <= uLen && memcmp(p, pszMark, uMarkLen) == 0) return i + uMarkLen;
  }
  return 0;
}

}  // namespace

// The CRLF mark wins even when it comes later: "A\n\nB\r\n\r\n" gives 8, not 3.
size_t FindHeaderEnd(const char* pData, size_t uLen) {
  if (!pData) return 0;
  size_t uEnd = FindAfter(pData, uLen, "\r\n\r\n", 4);
  return uEnd ? uEnd : FindAfter(pData, uLen, "\n\n", 2);
}
