/*
 * Scans forward to the query, fragment or length limit, then back to the nearest slash.
 */
#include "foundation/util/UrlPath.h"

size_t UrlDirectoryLength(const char* pszUrl, size_t nLen) {
  if (!pszUrl) return 0;
  size_t nEnd = 0;
  while (nEnd < nLen && pszUrl[nEnd] != '\0' && pszUrl[nEnd] != '?' && pszUrl[nEnd] != '#') ++nEnd;
  while (nEnd > 0 && pszUrl[nEnd - 1] != '/') --nEnd;
  return nEnd;
}
