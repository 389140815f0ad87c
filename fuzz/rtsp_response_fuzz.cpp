// The readers of RTSP answer text, walked over a header line by line:
// status line, then each header line by its kind. The answer record read
// from the same bytes must hold the same status code and the same lines the
// request engine acts on, in their order, each as valid as the walk found it.
#include <string.h>

#include <vector>

#include "fuzz/FuzzInput.h"
#include "rtsp/RtspAnswer.h"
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

// A header line as the walk read it: its kind and whether its value parsed.
struct WalkedLine {
  RtspHeaderKind eKind;
  bool bValid;
};

// The line's kind and validity; false in *pbActedOn for the kinds the engine
// leaves alone (Content-Length is the framer's, Public and Allow unused).
WalkedLine ReadHeaderLine(char* pszLine, const char* pszLineEnd, bool* pbActedOn) {
  const char* pszValue = nullptr;
  uint32_t uNumber = 0;
  WalkedLine stLine = {ClassifyRtspHeader(pszLine, &pszValue), true};
  *pbActedOn = true;
  switch (stLine.eKind) {
    case kRtspHeaderCSeq:
      stLine.bValid = ParseRtspUnsigned(pszValue, &uNumber) && uNumber != 0;
      break;
    case kRtspHeaderContentLength:
      ParseRtspUnsigned(pszValue, &uNumber);
      *pbActedOn = false;
      break;
    case kRtspHeaderSession: {
      RtspSessionValue stSession;
      stLine.bValid = ParseRtspSession(pszValue, &stSession) == kRtspSessionOk;
      if (stLine.bValid) FUZZ_CHECK(strlen(stSession.szId) <= kRtspMaxSessionIdLen);
      break;
    }
    case kRtspHeaderTransport: {
      RtspTransportValue stTransport;
      stLine.bValid = ParseRtspTransport(pszLine + (pszValue - pszLine), &stTransport);
      if (stLine.bValid && stTransport.pszAddress) {
        FUZZ_CHECK(stTransport.pszAddress >= pszLine && stTransport.pszAddress < pszLineEnd);
      }
      break;
    }
    case kRtspHeaderScale: {
      float fScale = 0.0f;
      stLine.bValid = ParseRtspScale(pszValue, &fScale);
      break;
    }
    case kRtspHeaderRange: {
      RtspRangeValue stRange;
      stLine.bValid = ParseRtspRange(pszValue, &stRange);
      break;
    }
    case kRtspHeaderRtpInfo:
      ReadRtpInfo(pszValue);
      break;
    case kRtspHeaderContentBase:
    case kRtspHeaderLocation: {
      std::string strUrl(pszValue);
      RemoveRtspUrlUserInfo(&strUrl[0]);
      FUZZ_CHECK(strlen(strUrl.c_str()) <= strlen(pszValue));
      break;
    }
    case kRtspHeaderWwwAuthenticate:
      break;
    case kRtspHeaderPublic:
    case kRtspHeaderAllow:
    case kRtspHeaderOther:
      *pbActedOn = false;
      break;
  }
  return stLine;
}

// The record of the same bytes against the walk.
void CheckAnswerRecord(const uint8_t* pData, size_t nSize, size_t nTextLen, bool bStatusRead, uint32_t uCode,
                       const std::vector<WalkedLine>& vWalked) {
  RtspAnswer stAnswer;
  RtspAnswer::Result eResult = stAnswer.Read(reinterpret_cast<const char*>(pData), static_cast<uint32_t>(nSize));
  FUZZ_CHECK(eResult != RtspAnswer::kNoMemory);
  FUZZ_CHECK(strlen(stAnswer.GetFirstLine()) <= nTextLen);
  if (strncmp(stAnswer.GetFirstLine(), "ANNOUNCE", 8) == 0) {
    FUZZ_CHECK(eResult == RtspAnswer::kServerAnnounce);
    return;
  }
  FUZZ_CHECK(eResult == (bStatusRead ? RtspAnswer::kRead : RtspAnswer::kBadStatusLine));
  if (eResult != RtspAnswer::kRead) {
    FUZZ_CHECK(stAnswer.GetLines().empty());
    return;
  }
  FUZZ_CHECK(stAnswer.GetStatusCode() == uCode);
  FUZZ_CHECK(stAnswer.GetLines().size() == vWalked.size());
  for (size_t i = 0; i < vWalked.size(); ++i) {
    const RtspAnswer::Line& stLine = stAnswer.GetLines()[i];
    FUZZ_CHECK(stLine.eKind == vWalked[i].eKind && stLine.bValid == vWalked[i].bValid);
    FUZZ_CHECK(stLine.pszValue && strlen(stLine.pszValue) <= nTextLen);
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
  NextRtspLine(&pszText, &pszLine);
  uint32_t uCode = 0;
  bool bStatusRead = ParseRtspStatusLine(pszLine, &uCode);
  std::vector<WalkedLine> vWalked;
  while (NextRtspLine(&pszText, &pszLine) && *pszLine) {
    bool bActedOn = false;
    WalkedLine stLine = ReadHeaderLine(pszLine, pszLine + strlen(pszLine), &bActedOn);
    if (bActedOn) vWalked.push_back(stLine);
  }
  CheckAnswerRecord(pData, nSize, nLen, bStatusRead, uCode, vWalked);
  return 0;
}
