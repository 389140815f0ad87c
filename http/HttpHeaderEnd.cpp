#include "http/HttpHeaderEnd.h"

#include <string.h>

const char* FindHeaderEnd(const char* p, size_t n) {
  if (!p || n == 0) return nullptr;
  const void* pFound = memmem(p, n, "\r\n\r\n", 4);
  if (pFound) return static_cast<const char*>(pFound) + 4;
  pFound = memmem(p, n, "\n\n", 2);
  return pFound ? static_cast<const char*>(pFound) + 2 : nullptr;
}
