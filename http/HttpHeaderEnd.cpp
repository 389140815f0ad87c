#include "http/HttpHeaderEnd.h"

#include "foundation/util/StringUtil.h"

const char* FindHeaderEnd(const char* p, size_t n) {
  if (!p || n == 0) return nullptr;
  const char* pFound = FindBytes(p, n, "\r\n\r\n", 4);
  if (pFound) return pFound + 4;
  pFound = FindBytes(p, n, "\n\n", 2);
  return pFound ? pFound + 2 : nullptr;
}
