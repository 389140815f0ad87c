/*
 * Steps through a text by pointers into it, taking CR, LF or any run of them as the end of a line,
 * and copies single lines out with a terminator.
 */
#include "rtsp/sdp/SdpLine.h"

#include <string.h>

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

const char* SdpLine::Next(const char* pszLine) {
  if (!pszLine) return nullptr;
  const char* p = pszLine + Length(pszLine);
  while (IsLineBreak(*p)) ++p;
  return *p ? p : nullptr;
}

bool SdpLine::IsValid(const char* pszLine) {
  if (!pszLine) return false;
  if (IsLineBreak(pszLine[0])) return true;
  // The second character is read only after a letter, so never past the terminator.
  return pszLine[0] >= 'a' && pszLine[0] <= 'z' && pszLine[1] == '=';
}

uint32_t SdpLine::Length(const char* pszLine) {
  return pszLine ? static_cast<uint32_t>(strcspn(pszLine, "\r\n")) : 0;
}

bool SdpLine::Copy(const char* pszLine, char* pBuf, uint32_t uSize) {
  uint32_t uLen = Length(pszLine);
  // A length equal to uSize is refused too, since the terminator needs a byte.
  if (!pBuf || uLen >= uSize) return false;
  memcpy(pBuf, pszLine, uLen);
  pBuf[uLen] = '\0';
  return true;
}
