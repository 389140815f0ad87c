// The readers of RTSP answer text, walked over a header as the request
// engine walks it: status line, then each header line by its kind.
#include <string.h>

#include "fuzz/FuzzInput.h"
#include "rtsp/RtspResponseParser.h"

namespace {

// Entries are read until the text ends or one is refused. A URL is cut out of the value, so a
// buffer of the value's length plus the terminator holds any of them.
void ReadRtpInfo(const char* pszValue) {
  size_t nValueLen = strlen(pszValue);
  std::vector<char> url(nValueLen + 1);
  uint16_t uSeq = 0;
  uint32_t uTimestamp = 0;
  const char* pszPos = pszValue;
  while (*pszPos) {
    bool bHasUrl = false;
    if (!ParseRtspRtpInfoEntry(&pszPos, url.data(), &bHasUrl, &uSeq, &uTimestamp)) break;
    if (bHasUrl) FUZZ_CHECK(strlen(url.data()) <= nValueLen);
  }
}

// The line must be writable and pszLineEnd taken beforehand, since a reader may put terminators
// into the text and move where strlen would stop.
void ReadHeaderLine(char* pszLine, const char* pszLineEnd) {
  const char* pszValue = nullptr;
  uint32_t uNumber = 0;
  switch (ClassifyRtspHeader(pszLine, &pszValue)) {
    case kRtspHeaderCSeq:
    case kRtspHeaderContentLength:
      ParseRtspUnsigned(pszValue, &uNumber);
      break;
    case kRtspHeaderSession: {
      RtspSessionValue stSession;
      if (ParseRtspSession(pszValue, &stSession) == kRtspSessionOk) {
        FUZZ_CHECK(strlen(stSession.szId) <= kRtspMaxSessionIdLen);
      }
      break;
    }
    case kRtspHeaderTransport: {
      RtspTransportValue stTransport;
      // Pointer arithmetic from pszLine gives the value's place as a writable pointer without a
      // const cast. The address found must then lie inside this same line.
      if (ParseRtspTransport(pszLine + (pszValue - pszLine), &stTransport) && stTransport.pszAddress) {
        FUZZ_CHECK(stTransport.pszAddress >= pszLine && stTransport.pszAddress < pszLineEnd);
      }
      break;
    }
    case kRtspHeaderScale: {
      float fScale = 0.0f;
      ParseRtspScale(pszValue, &fScale);
      break;
    }
    case kRtspHeaderRange: {
      RtspRangeValue stRange;
      ParseRtspRange(pszValue, &stRange);
      break;
    }
    case kRtspHeaderRtpInfo:
      ReadRtpInfo(pszValue);
      break;
    case kRtspHeaderContentBase:
    case kRtspHeaderLocation: {
      // User info is removed in place, so a copy is used. The string object's own size does not
      // follow such an edit, hence strlen on both sides.
      std::string strUrl(pszValue);
      RemoveRtspUrlUserInfo(&strUrl[0]);
      FUZZ_CHECK(strlen(strUrl.c_str()) <= strlen(pszValue));
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  // The header copy of the request engine: up to the first zero byte.
  size_t nLen = strnlen(reinterpret_cast<const char*>(pData), nSize);
  std::vector<char> text(pData, pData + nLen);
  text.push_back('\0');
  char* pszText = text.data();
  char* pszLine = pszText;
  if (!NextRtspLine(&pszText, &pszLine)) return 0;
  uint32_t uCode = 0;
  // The result is ignored on purpose: header lines are read even after an unreadable status line.
  ParseRtspStatusLine(pszLine, &uCode);
  while (NextRtspLine(&pszText, &pszLine) && *pszLine) ReadHeaderLine(pszLine, pszLine + strlen(pszLine));
  return 0;
}
