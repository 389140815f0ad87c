/*
 * Keeps packets that arrive ahead of a hole in an ordered set, and counts the hole as lost once
 * 128 of them wait. A number that arrives before then fills its place without loss.
 */
#include "rtsp/rtp/RtpLossTracker.h"

namespace TQXINVQC {

void RtpLossTracker::Reset() {
  m_uExpected = 0;
  m_uLost = 0;
  m_waiting.clear();
  m_uNextExpected = 0;
  m_bStarted = false;
}

void RtpLossTracker::Note(uint32_t uExtendedSeq) {
  if (!m_bStarted) {
    m_bStarted = true;
    m_uNextExpected = uExtendedSeq + 1;
    ++m_uExpected;
    return;
  }
  // Behind the next expected: a late or repeated packet, already counted.
  if (static_cast<int32_t>(uExtendedSeq - m_uNextExpected) < 0) return;
  m_waiting.insert(uExtendedSeq);
  while (!m_waiting.empty() && (*m_waiting.begin() == m_uNextExpected || m_waiting.size() >= kWindow)) {
    ReleaseRun();
  }
}

// With 10 expected and 12 and 13 waiting, the gap is 2 and the run 2: lost grows by 2, expected by
// 4, and 14 is next.
void RtpLossTracker::ReleaseRun() {
  uint32_t uNext = *m_waiting.begin();
  uint32_t uGap = uNext - m_uNextExpected;
  uint32_t uRun = 0;
  while (!m_waiting.empty() && *m_waiting.begin() == uNext) {
    m_waiting.erase(m_waiting.begin());
    ++uNext;
    ++uRun;
  }
  m_uNextExpected = uNext;
  m_uLost += uGap;
  m_uExpected += uGap + uRun;
}

uint8_t RtpLossTracker::TakeFractionLost() {
  // One lost of 4 expected gives 64.
  uint32_t uFraction = m_uExpected ? static_cast<uint32_t>((uint64_t{m_uLost} * 256) / m_uExpected) : 0;
  m_uExpected = 0;
  m_uLost = 0;
  return static_cast<uint8_t>(uFraction);
}

}  // namespace TQXINVQC
