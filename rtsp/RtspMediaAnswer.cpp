#include "rtsp/RtspMediaAnswer.h"

#include <string.h>

#include <new>

#include "core/VQStream.h"
#include "foundation/log/Log.h"
#include "rtsp/IRtspMediaSession.h"
#include "rtsp/IRtspSubsession.h"
#include "vqc.h"

namespace {

const char* const kTag = "RTSPC";

}  // namespace

int32_t RtspMediaAnswer::StreamId() const { return m_pStream ? m_pStream->GetId() : -1; }

bool RtspMediaAnswer::ApplyScale(const RtspAnswer::Line& stLine) {
  if (!m_pSubsession) return true;
  if (!stLine.bValid) return false;
  IRtspMediaSession* pSession = m_pSubsession->GetMediaSession();
  if (pSession) pSession->SetScale(stLine.fScale);
  return true;
}

bool RtspMediaAnswer::ApplyRange(const RtspAnswer::Line& stLine) {
  if (!m_pSubsession) return true;
  double dStart = 0.0, dEnd = -1.0;
  if (!ApplyRangeToSettings(stLine, &dStart, &dEnd)) return false;
  bool bSetEnd = dEnd != -1.0 && dEnd > dStart;
  IRtspMediaSession* pSession = m_pSubsession->GetMediaSession();
  const char* pszMedium = m_pSubsession->GetMediumName();
  if (pSession && ((pszMedium && strcmp(pszMedium, "video") == 0) || pSession->HasOneSubsession())) {
    pSession->SetPlayStartTime(dStart);
    if (bSetEnd) pSession->SetPlayEndTime(dEnd);
  }
  m_pSubsession->SetPlayStartTime(dStart);
  if (bSetEnd) m_pSubsession->SetPlayEndTime(dEnd);
  VQC_LOG(2, kTag, "VqcId[%03d]SetRange:[mediaName:%s,pt:%u]dStartTime:%f,dEndTime:%f", StreamId(),
          pszMedium ? pszMedium : "", m_pSubsession->GetPayloadFormat(), dStart, dEnd);
  return true;
}

bool RtspMediaAnswer::ApplyRangeToSettings(const RtspAnswer::Line& stLine, double* pdStart, double* pdEnd) {
  VQC_RTSP_SETTINGS* pSettings = m_pStream ? &m_pStream->GetProtocolSettings().stRtsp : nullptr;
  if (pSettings) pSettings->uRangeType = VQC_RANGE_NPT;
  const char* pszValue = stLine.pszValue;
  VQC_LOG(2, kTag, "Id = %d, Range Str = %s", StreamId(), pszValue);
  if (!stLine.bValid) return false;
  const RtspRangeValue& stRange = stLine.stRange;
  *pdStart = stRange.dStart;
  if (stRange.eForm == kRtspRangeNpt || stRange.eForm == kRtspRangeClock || stRange.eForm == kRtspRangeNptNow) {
    *pdEnd = stRange.dEnd;
  }
  if (stRange.eForm == kRtspRangeClock) {
    if (pSettings) pSettings->uRangeType = VQC_RANGE_CLOCK;
    VQC_LOG(2, kTag, "VqcId[%03d]dStart:%lld,dEnd:%lld,Range:%s", StreamId(), static_cast<long long>(*pdStart),
            static_cast<long long>(*pdEnd), pszValue);
  }
  if ((stRange.eForm == kRtspRangeNpt || stRange.eForm == kRtspRangeClock) && *pdEnd > 0 && pSettings) {
    pSettings->dStart = *pdStart;
    pSettings->dEnd = *pdEnd;
  }
  return true;
}

void RtspMediaAnswer::ApplyRtpInfo(const char* pszValue) {
  VQC_LOG(3, kTag, "VqcId[%03d]Parsing RTP-Info, RTP-Info is:[%s]", StreamId(), pszValue);
  if (!m_pSubsession) return;
  char* pszUrl = new (std::nothrow) char[strlen(pszValue) + 1];
  if (!pszUrl) return;
  uint16_t uSeq = 0;
  uint32_t uTimestamp = 0;
  const char* pszPos = pszValue;
  while (*pszPos) {
    bool bHasUrl = false;
    if (!ParseRtspRtpInfoEntry(&pszPos, pszUrl, &bHasUrl, &uSeq, &uTimestamp)) break;
    VQC_LOG(3, kTag, "VqcId[%03d]ParseRtpInfoParams, pRtpInfoUrl:[%s] ", StreamId(), bHasUrl ? pszUrl : "");
    if (bHasUrl) MatchRtpInfoEntry(pszUrl, uSeq, uTimestamp);
  }
  delete[] pszUrl;
}

void RtspMediaAnswer::MatchRtpInfoEntry(const char* pszUrl, uint16_t uSeq, uint32_t uTimestamp) {
  IRtspMediaSession* pSession = m_pSubsession ? m_pSubsession->GetMediaSession() : nullptr;
  if (!pSession) return;
  for (uint32_t i = 0;; ++i) {
    IRtspSubsession* pSubsession = pSession->GetSubsession(i);
    if (!pSubsession) return;
    const char* pszPath = pSubsession->GetControlPath();
    VQC_LOG(3, kTag, "VqcId[%03d]pSubSession->ControlPath():[%s] ", StreamId(), pszPath ? pszPath : "");
    if (!pszPath || *pszPath == '\0' || !ZRT_Strstr(pszUrl, pszPath)) continue;
    VQC_LOG(3, kTag, "VqcId[%03d]ParseRTPInfo, Match a subsession, RTP-Info URL:[%s] ", StreamId(), pszUrl);
    pSubsession->SetRtpInfo(pszUrl, uSeq, uTimestamp);
    const char* pszMedium = pSubsession->GetMediumName();
    if (pszMedium && strcmp(pszMedium, "video") == 0) m_pSubsession = pSubsession;
    return;
  }
}
