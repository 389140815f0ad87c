/*
 * Adds up the timestamp steps between packets as seconds of media and compares the sum with the
 * length of the range. SetRtpInfo only stores its values; the next Check call resets the count.
 */
#include "rtsp/rtp/PlayEndDetector.h"

void PlayEndDetector::SetRtpInfo(uint16_t uFirstSeq, uint32_t uFirstTimestamp) {
  m_uFirstSeq = uFirstSeq;
  m_uFirstTimestamp = uFirstTimestamp;
  m_bRtpInfoPending = 1;
}

bool PlayEndDetector::Check(uint16_t uSeq, uint32_t uTimestamp, uint32_t uFrequency, double dPlayStart,
                            double dPlayEnd) {
  if (m_bRtpInfoPending) {
    if (m_uFirstSeq == 0) m_uFirstSeq = uSeq;
    if (m_uFirstTimestamp == 0) m_uFirstTimestamp = uTimestamp;
    m_bRtpInfoPending = 0;
    m_dCurNPT = 0.0;
    m_uLastTimestamp = uTimestamp;
  }
  if (uSeq < m_uFirstSeq) {
    // Sequence numbers below the first one are skipped until the count wraps to 0.
    if (uSeq == 0) m_uFirstSeq = 0;
    return false;
  }
  int32_t iStep = static_cast<int32_t>(uTimestamp - m_uLastTimestamp);
  // An older timestamp leaves m_uLastTimestamp alone, so the next step is not counted twice.
  if (iStep < 0 || uFrequency == 0) return false;
  m_uLastTimestamp = uTimestamp;
  m_dCurNPT += static_cast<double>(iStep) / uFrequency;
  // For a range of 10 to 40 this turns true at 29 seconds; a dPlayEnd of 0 never does.
  return dPlayEnd > 0 && m_dCurNPT + 1.0 >= dPlayEnd - dPlayStart;
}
