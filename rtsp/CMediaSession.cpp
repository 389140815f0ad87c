#include "rtsp/CMediaSession.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "core/VQStream.h"
#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/util/StringUtil.h"
#include "rtsp/CMediaSubsession.h"
#include "rtsp/sdp/SdpAttributeScan.h"
#include "rtsp/sdp/SdpLine.h"

namespace {

const char* const kTag = "RTSPC";
// Characters of an SDP line that a log line or report shows.
const int kShownLineLength = 200;

int ShownLength(const char* pszLine) {
  uint32_t uLen = SdpLine::Length(pszLine);
  return uLen > static_cast<uint32_t>(kShownLineLength) ? kShownLineLength : static_cast<int>(uLen);
}

uint32_t TextLength(const char* pszBegin, const char* pszEnd) {
  return static_cast<uint32_t>(pszEnd ? pszEnd - pszBegin : static_cast<ptrdiff_t>(strlen(pszBegin)));
}

}  // namespace

CMediaSession::CMediaSession(VQStream* pStream, IRtspRequestOwner* pOwner)
    : m_pOwner(pOwner), m_hAsyncIO(pStream ? pStream->GetCompletionQueue() : nullptr), m_pStream(pStream) {}

CMediaSession::~CMediaSession() {
  delete[] m_pszMediaType;
  delete[] m_pszControlUrl;
}

CMediaSession* CMediaSession::CreateNew(const char* pszSdp, VQStream* pStream, IRtspRequestOwner* pOwner) {
  CMediaSession* pSession = new (std::nothrow) CMediaSession(pStream, pOwner);
  if (!pSession) return nullptr;
  if (!pSession->InitializeWithSDP(pszSdp)) {
    Destroy(pSession);
    return nullptr;
  }
  return pSession;
}

void CMediaSession::Destroy(CMediaSession* pSession) {
  if (!pSession) return;
  pSession->DestroySubsessions();
  delete pSession;
}

int32_t CMediaSession::StreamId() const { return m_pStream ? m_pStream->GetId() : -1; }

void CMediaSession::ReportNoMemory() {
  VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportNoMemory, "[id:%d]new faild!", StreamId());
}

bool CMediaSession::ReplaceText(char** ppszField, const char* pszValue) {
  char* pszCopy = DuplicateString(pszValue);
  if (!pszCopy) {
    ReportNoMemory();
    return false;
  }
  delete[] *ppszField;
  *ppszField = pszCopy;
  return true;
}

// ---- lines ----------------------------------------------------------------------------

bool CMediaSession::ParseSDPLine(const char* pszLine, const char** ppszNext) {
  *ppszNext = SdpLine::Next(pszLine);
  if (SdpLine::IsValid(pszLine)) return true;
  int iShown = ShownLength(pszLine);
  VQC_LOG(5, kTag, "VqcId[%03d]Invalid SDP line: %.*s", StreamId(), iShown, pszLine ? pszLine : "");
  VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportInvalidLine, "[id:%d]Invalid SDP line: %.*s",
             StreamId(), iShown, pszLine ? pszLine : "");
  return false;
}

bool CMediaSession::ParseTypeAttr(const char* pszLine) {
  char szLine[SdpLine::kMaxCopySize];
  char szType[SdpAttributeScan::kTextSize];
  if (!SdpLine::Copy(pszLine, szLine, sizeof(szLine)) || !SdpAttributeScan::ScanType(szLine, szType)) return false;
  return ReplaceText(&m_pszMediaType, szType);
}

bool CMediaSession::ApplySessionAttribute(const char* pszLine) {
  if (strncmp(pszLine, "a=", 2) != 0) return true;
  char szLine[SdpLine::kMaxCopySize];
  if (!SdpLine::Copy(pszLine, szLine, sizeof(szLine))) {
    VQC_LOG(4, kTag, "VqcId[%03d]SDP line of %u characters not read", StreamId(), SdpLine::Length(pszLine));
    return true;
  }
  char szValue[SdpAttributeScan::kTextSize];
  if (SdpAttributeScan::ScanControl(szLine, szValue)) return ReplaceText(&m_pszControlUrl, szValue);
  double dStart = 0.0;
  double dEnd = 0.0;
  if (SdpAttributeScan::ScanRange(szLine, &dStart, &dEnd)) {
    RaisePlayRange(dStart, dEnd);
    return true;
  }
  ParseTypeAttr(szLine);
  return true;
}

void CMediaSession::RaisePlayRange(double dStart, double dEnd) {
  if (dStart > m_dPlayStartTime.load()) m_dPlayStartTime.store(dStart);
  if (dEnd > m_dPlayEndTime.load()) m_dPlayEndTime.store(dEnd);
}

// ---- the parse --------------------------------------------------------------------------

bool CMediaSession::InitializeWithSDP(const char* pszSdp) {
  if (!pszSdp) return false;
  const char* pszLine = pszSdp;
  const char* pszNext = nullptr;
  if (!ParseSDPLine(pszLine, &pszNext)) return false;
  while (*pszLine != 'm') {
    pszLine = pszNext;
    if (!pszLine) return true;
    if (!ApplySessionAttribute(pszLine) || !ParseSDPLine(pszLine, &pszNext)) return false;
  }
  while (pszLine) {
    if (ParseMediaSection(pszLine, &pszLine) != kSectionDone) return false;
  }
  return true;
}

bool CMediaSession::AcceptsMedium(const char* pszMedium) const {
  uint32_t uType = m_pStream ? m_pStream->GetPullStreamType() : kPullEveryMedium;
  if (uType == kPullEveryMedium) return true;
  if (strcmp(pszMedium, "video") == 0) return (uType & 1) != 0;
  if (strcmp(pszMedium, "audio") == 0) return (uType & 2) != 0;
  return false;
}

CMediaSession::SectionResult CMediaSession::ParseMediaSection(const char* pszLine, const char** ppszNext) {
  char szLine[SdpLine::kMaxCopySize];
  SdpAttributeScan::MediaLine stMedia;
  if (!SdpLine::Copy(pszLine, szLine, sizeof(szLine)) || !SdpAttributeScan::ScanMediaLine(szLine, &stMedia)) {
    VQC_LOG(5, kTag, "VqcId[%03d]Bad media line: %.*s", StreamId(), ShownLength(pszLine), pszLine);
    return SkipSection(pszLine, ppszNext);
  }
  if (!AcceptsMedium(stMedia.szMedium)) {
    VQC_LOG(2, kTag, "rtsp client pull stream type %s unset, id:[%d]", stMedia.szMedium, StreamId());
    return SkipSection(pszLine, ppszNext);
  }
  CMediaSubsession* pSubsession = new (std::nothrow) CMediaSubsession(m_pStream, this);
  if (!pSubsession) {
    VQC_LOG(5, kTag, "VqcId[%03d]Unable to create new CMediaSubsession, id:[%d]", StreamId(), StreamId());
    return kSectionFailed;
  }
  if (m_pStream && m_pStream->GetPushBlock().bSendRtcp && pSubsession->CreateRtcp() != 0) {
    delete pSubsession;
    return kSectionFailed;
  }
  if (!pSubsession->InitFromMediaLine(stMedia)) {
    delete pSubsession;
    ReportNoMemory();
    return kSectionFailed;
  }
  Append(pSubsession);
  return ReadSectionLines(pSubsession, pszLine, ppszNext);
}

CMediaSession::SectionResult CMediaSession::SkipSection(const char* pszLine, const char** ppszNext) {
  const char* pszNext = nullptr;
  for (const char* p = SdpLine::Next(pszLine); p; p = pszNext) {
    if (!ParseSDPLine(p, &pszNext)) return kSectionFailed;
    if (*p == 'm') {
      *ppszNext = p;
      return kSectionDone;
    }
  }
  *ppszNext = nullptr;
  return kSectionDone;
}

CMediaSession::SectionResult CMediaSession::ReadSectionLines(CMediaSubsession* pSubsession, const char* pszLine,
                                                             const char** ppszNext) {
  const char* pszNext = nullptr;
  const char* pszEnd = nullptr;
  char szLine[SdpLine::kMaxCopySize];
  for (const char* p = SdpLine::Next(pszLine); p; p = pszNext) {
    if (!ParseSDPLine(p, &pszNext)) return kSectionFailed;
    if (*p == 'm') {
      pszEnd = p;
      break;
    }
    if (!SdpLine::Copy(p, szLine, sizeof(szLine))) {
      VQC_LOG(4, kTag, "VqcId[%03d]SDP line of %u characters not read", StreamId(), SdpLine::Length(p));
      continue;
    }
    if (!pSubsession->ApplySectionLine(szLine)) {
      ReportNoMemory();
      return kSectionFailed;
    }
  }
  *ppszNext = pszEnd;
  return FinishSubsession(pSubsession, pszLine, pszEnd);
}

CMediaSession::SectionResult CMediaSession::FinishSubsession(CMediaSubsession* pSubsession, const char* pszLine,
                                                             const char* pszEnd) {
  if (!pSubsession->SetSdpLines(pszLine, TextLength(pszLine, pszEnd))) {
    ReportNoMemory();
    return kSectionFailed;
  }
  switch (pSubsession->ResolveCodec()) {
    case CMediaSubsession::kCodecOk:
      return kSectionDone;
    case CMediaSubsession::kCodecNoMemory:
      ReportNoMemory();
      return kSectionFailed;
    case CMediaSubsession::kCodecUnknownPayload:
      break;
  }
  uint32_t uFormat = pSubsession->GetPayloadFormat();
  DestroySubsessions();
  char szFormat[16];
  snprintf(szFormat, sizeof(szFormat), "%u", uFormat);
  VQC_LOG(5, kTag, "VqcId[%03d]Unknown codec name for RTP payload type %s", StreamId(), szFormat);
  VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportUnknownPayload,
             "[id:%d]Unknown codec name for RTP payload type %d", StreamId(), static_cast<int>(uFormat));
  return kSectionFailed;
}

// ---- the list --------------------------------------------------------------------------

void CMediaSession::Append(CMediaSubsession* pSubsession) {
  if (m_pLastSubsession) {
    m_pLastSubsession->SetNext(pSubsession);
  } else {
    m_pFirstSubsession = pSubsession;
  }
  m_pLastSubsession = pSubsession;
  ++m_uSubsessionCount;
}

void CMediaSession::DestroySubsessions() {
  CMediaSubsession* pSubsession = m_pFirstSubsession;
  m_pFirstSubsession = m_pLastSubsession = nullptr;
  m_uSubsessionCount = 0;
  while (pSubsession) {
    CMediaSubsession* pNext = pSubsession->GetNext();
    pSubsession->ClearCallbacks();
    pSubsession->UnitSocket();
    delete pSubsession;
    pSubsession = pNext;
  }
}

bool CMediaSession::HasOneSubsession() const {
  return m_pFirstSubsession && m_pFirstSubsession == m_pLastSubsession;
}

IRtspSubsession* CMediaSession::GetSubsession(uint32_t uIndex) {
  CMediaSubsession* pSubsession = m_pFirstSubsession;
  for (uint32_t i = 0; pSubsession && i < uIndex; ++i) pSubsession = pSubsession->GetNext();
  return pSubsession;
}
