/*
 * Turns an SDP text into session-wide values and a linked list of subsessions in SDP order.
 * CreateNew builds the object and runs InitializeWithSDP, which parses the text, applies the
 * session attributes and then gives each media section to ReadSection. A section may be skipped
 * without harm to the rest, but a false result on the way makes CreateNew destroy the whole
 * session. Failures are logged or sent to the stream's reporter; without a stream the id shown is
 * -1.
 */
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
#include "rtsp/sdp/SdpLine.h"

namespace {

const char* const kTag = "RTSPC";
// Characters of an SDP line that a log line or report shows.
const int kShownLineLength = 200;

// Gives the precision for "%.*s", which is needed because the line sits inside a longer text: a
// line of 30 characters shows 30, one of 450 shows 200.
int ShownLength(const char* pszLine) {
  uint32_t uLen = SdpLine::Length(pszLine);
  return uLen > static_cast<uint32_t>(kShownLineLength) ? kShownLineLength : static_cast<int>(uLen);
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
  // The destructor frees only the two texts, so the subsessions have to go first or they would
  // leak.
  pSession->DestroySubsessions();
  delete pSession;
}

int32_t CMediaSession::StreamId() const { return m_pStream ? m_pStream->GetId() : -1; }

void CMediaSession::ReportNoMemory() {
  VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportNoMemory, "[id:%d]new faild!", StreamId());
}

bool CMediaSession::ReplaceText(char** ppszField, const char* pszValue) {
  // The copy comes before the release, so the field keeps its old text when memory runs out.
  char* pszCopy = DuplicateString(pszValue);
  if (!pszCopy) {
    ReportNoMemory();
    return false;
  }
  delete[] *ppszField;
  *ppszField = pszCopy;
  return true;
}

// ---- the parse --------------------------------------------------------------------------

bool CMediaSession::InitializeWithSDP(const char* pszSdp) {
  if (!pszSdp) return false;
  int32_t iResult = SdpDescription::Parse(pszSdp, &m_description);
  if (iResult == SdpDescription::kResultNoMemory) {
    ReportNoMemory();
    return false;
  }
  // Only an empty text is refused as an argument here.
  if (iResult != 0) return ReportInvalidLine(pszSdp);
  if (m_description.uLinesNotRead != 0) {
    VQC_LOG(4, kTag, "VqcId[%03d]%u SDP lines of %u characters or more not read", StreamId(),
            m_description.uLinesNotRead, SdpLine::kMaxCopySize);
  }
  if (!ApplySessionAttributes()) return false;
  // Points into the caller's text, at the line where the parser stopped. The loop below hands it
  // to the last section alone, since that is the one being read at the stop.
  const char* pszInvalidLine =
      m_description.bStoppedAtInvalidLine ? pszSdp + m_description.uInvalidLineOffset : nullptr;
  const size_t uCount = m_description.vSections.size();
  for (size_t i = 0; i < uCount; ++i) {
    // Counts subsessions made, not sections seen, so skipped sections use up no place. With 70
    // accepted sections the loop stops at i = 64 and logs 6 left out.
    if (m_uSubsessionCount == kMaxSubsessions) {
      VQC_LOG(4, kTag, "VqcId[%03d]media sections after the first %u not taken, %zu left out", StreamId(),
              kMaxSubsessions, uCount - i);
      break;
    }
    if (!ReadSection(m_description.vSections[i], i + 1 == uCount ? pszInvalidLine : nullptr)) return false;
  }
  // With no section at all, ReadSection had no chance to report the invalid line, so it is done
  // here. A text with neither sections nor an invalid line is accepted and gives an empty list.
  return uCount != 0 || !pszInvalidLine || ReportInvalidLine(pszInvalidLine);
}

bool CMediaSession::ReportInvalidLine(const char* pszLine) {
  int iShown = ShownLength(pszLine);
  VQC_LOG(5, kTag, "VqcId[%03d]Invalid SDP line: %.*s", StreamId(), iShown, pszLine);
  VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportInvalidLine, "[id:%d]Invalid SDP line: %.*s",
             StreamId(), iShown, pszLine);
  return false;
}

bool CMediaSession::ApplySessionAttributes() {
  if (!m_description.strControl.empty() && !ReplaceText(&m_pszControlUrl, m_description.strControl.c_str())) {
    return false;
  }
  for (const SdpRange& stRange : m_description.vRanges) RaisePlayRange(stRange.dStart, stRange.dEnd);
  if (!m_description.strType.empty()) ReplaceText(&m_pszMediaType, m_description.strType.c_str());
  return true;
}

// Start and end are raised independently and do not shrink. The end begins at -1, so a range of 0
// to 10 sets it to 10, and a later 0 to 25.5 raises it to 25.5.
void CMediaSession::RaisePlayRange(double dStart, double dEnd) {
  if (dStart > m_dPlayStartTime.load()) m_dPlayStartTime.store(dStart);
  if (dEnd > m_dPlayEndTime.load()) m_dPlayEndTime.store(dEnd);
}

bool CMediaSession::AcceptsMedium(const std::string& strMedium) const {
  uint32_t uType = m_pStream ? m_pStream->GetPullStreamType() : kPullEveryMedium;
  // The value 3 takes video and audio but refuses other media such as "application"; those pass
  // only with kPullEveryMedium.
  if (uType == kPullEveryMedium) return true;
  if (strMedium == "video") return (uType & 1) != 0;
  if (strMedium == "audio") return (uType & 2) != 0;
  return false;
}

// A section with a bad media line, an unread control line or an unwanted medium is left out and
// still returns true, so the following sections are read. With pszInvalidLine set, each of these
// paths refuses the text instead.
bool CMediaSession::ReadSection(const SdpMediaSection& stSection, const char* pszInvalidLine) {
  const char* pszLines = stSection.strLines.c_str();
  if (!stSection.bMediaLineRead) {
    VQC_LOG(5, kTag, "VqcId[%03d]Bad media line: %.*s", StreamId(), ShownLength(pszLines), pszLines);
    return !pszInvalidLine || ReportInvalidLine(pszInvalidLine);
  }
  if (stSection.bControlNotRead) {
    // Without its control URL the SETUP would go to the aggregate URL.
    VQC_LOG(5, kTag, "VqcId[%03d]media section refused: a=control line of %u characters or more", StreamId(),
            SdpLine::kMaxCopySize);
    VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportInvalidLine,
               "[id:%d]media section refused: a=control line of %u characters or more", StreamId(),
               SdpLine::kMaxCopySize);
    return !pszInvalidLine || ReportInvalidLine(pszInvalidLine);
  }
  if (!AcceptsMedium(stSection.strMedium)) {
    VQC_LOG(2, kTag, "rtsp client pull stream type %s unset, id:[%d]", stSection.strMedium.c_str(), StreamId());
    return !pszInvalidLine || ReportInvalidLine(pszInvalidLine);
  }
  CMediaSubsession* pSubsession = new (std::nothrow) CMediaSubsession(m_pStream, this);
  if (!pSubsession) {
    VQC_LOG(5, kTag, "VqcId[%03d]Unable to create new CMediaSubsession, id:[%d]", StreamId(), StreamId());
    return false;
  }
  // The RTCP state must exist before FinishSubsession, because ResolveCodec passes the clock rate
  // to it.
  if (m_pStream && m_pStream->GetPushBlock().bSendRtcp && pSubsession->CreateRtcp() != 0) {
    delete pSubsession;
    return false;
  }
  if (!pSubsession->InitFromSection(stSection)) {
    delete pSubsession;
    ReportNoMemory();
    return false;
  }
  // Until here a failure deletes the subsession directly; from now on the list owns it, and
  // CreateNew's Destroy releases it on a later failure.
  Append(pSubsession);
  if (pszInvalidLine) return ReportInvalidLine(pszInvalidLine);
  return FinishSubsession(pSubsession);
}

bool CMediaSession::FinishSubsession(CMediaSubsession* pSubsession) {
  switch (pSubsession->ResolveCodec()) {
    case CMediaSubsession::kCodecOk:
      return true;
    case CMediaSubsession::kCodecNoMemory:
      ReportNoMemory();
      return false;
    case CMediaSubsession::kCodecUnknownPayload:
      break;
  }
  // Read before the next call, which deletes pSubsession along with the rest of the list. One
  // unknown payload type refuses the whole session.
  uint32_t uFormat = pSubsession->GetPayloadFormat();
  DestroySubsessions();
  char szFormat[16];
  snprintf(szFormat, sizeof(szFormat), "%u", uFormat);
  VQC_LOG(5, kTag, "VqcId[%03d]Unknown codec name for RTP payload type %s", StreamId(), szFormat);
  VQC_REPORT(m_pStream ? m_pStream->GetReporter() : nullptr, kReportUnknownPayload,
             "[id:%d]Unknown codec name for RTP payload type %d", StreamId(), static_cast<int>(uFormat));
  return false;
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
  // The members are emptied before the first delete, so they do not point at a subsession that is
  // already gone.
  m_pFirstSubsession = m_pLastSubsession = nullptr;
  m_uSubsessionCount = 0;
  while (pSubsession) {
    CMediaSubsession* pNext = pSubsession->GetNext();
    // Callbacks go first, so no packet reaches the client while the sockets are being closed.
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
  // An index at or past the end walks off the list and gives null.
  for (uint32_t i = 0; pSubsession && i < uIndex; ++i) pSubsession = pSubsession->GetNext();
  return pSubsession;
}
