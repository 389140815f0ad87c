#include "rtsp/RtspAnswer.h"

#include <string.h>

#include <new>

namespace {

const char kAnnounceMethod[] = "ANNOUNCE";

}  // namespace

RtspAnswer::Result RtspAnswer::Read(const char* pHeader, uint32_t uHeadLen) {
  m_pszFirstLine = "";
  m_uStatusCode = 0;
  try {
    m_vLines.clear();
    m_text.assign(pHeader, pHeader + strnlen(pHeader, uHeadLen));
    m_text.push_back('\0');
    char* pszText = m_text.data();
    char* pszLine = pszText;
    NextRtspLine(&pszText, &pszLine);
    m_pszFirstLine = pszLine;
    if (strncmp(pszLine, kAnnounceMethod, sizeof(kAnnounceMethod) - 1) == 0) return kServerAnnounce;
    if (!ParseRtspStatusLine(pszLine, &m_uStatusCode)) return kBadStatusLine;
    while (NextRtspLine(&pszText, &pszLine) && *pszLine) {
      Line stLine;
      stLine.eKind = ClassifyRtspHeader(pszLine, &stLine.pszValue);
      if (!IsActedOn(stLine.eKind)) continue;
      ParseValue(pszLine, &stLine);
      m_vLines.push_back(stLine);
    }
  } catch (const std::bad_alloc&) {
    m_text.clear();
    m_vLines.clear();
    m_pszFirstLine = "";
    return kNoMemory;
  }
  return kRead;
}

// Content-Length is the framer's; Public and Allow are not acted on.
bool RtspAnswer::IsActedOn(RtspHeaderKind eKind) {
  switch (eKind) {
    case kRtspHeaderCSeq:
    case kRtspHeaderContentBase:
    case kRtspHeaderSession:
    case kRtspHeaderTransport:
    case kRtspHeaderScale:
    case kRtspHeaderRange:
    case kRtspHeaderRtpInfo:
    case kRtspHeaderWwwAuthenticate:
    case kRtspHeaderLocation:
      return true;
    case kRtspHeaderContentLength:
    case kRtspHeaderPublic:
    case kRtspHeaderAllow:
    case kRtspHeaderOther:
      break;
  }
  return false;
}

void RtspAnswer::ParseValue(char* pszLine, Line* pLine) {
  switch (pLine->eKind) {
    case kRtspHeaderCSeq:
      pLine->bValid = ParseRtspUnsigned(pLine->pszValue, &pLine->uCSeq) && pLine->uCSeq != 0;
      break;
    case kRtspHeaderSession:
      pLine->eSession = ParseRtspSession(pLine->pszValue, &pLine->stSession);
      pLine->bValid = pLine->eSession == kRtspSessionOk;
      break;
    case kRtspHeaderTransport:
      // The value lies in the record's own copy, which the parse splits in place.
      pLine->bValid = ParseRtspTransport(pszLine + (pLine->pszValue - pszLine), &pLine->stTransport);
      break;
    case kRtspHeaderScale:
      pLine->bValid = ParseRtspScale(pLine->pszValue, &pLine->fScale);
      break;
    case kRtspHeaderRange:
      pLine->bValid = ParseRtspRange(pLine->pszValue, &pLine->stRange);
      break;
    default:
      break;
  }
}
