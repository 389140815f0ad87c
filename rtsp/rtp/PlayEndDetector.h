// End of an on-demand presentation, told from the RTP timestamps of one
// subsession: the media time received since play started, against the
// length of the announced range.
#pragma once

#include <stdint.h>

class PlayEndDetector {
 public:
  // The values of an RTP-Info entry (0: take them from the next packet);
  // counting starts afresh with the next packet.
  void SetRtpInfo(uint16_t uFirstSeq, uint32_t uFirstTimestamp);
  // Counts one packet: true when the media time has reached the range's
  // length less one second. Timestamps are compared by their signed 32-bit
  // difference, so the count goes on across a wrap; older ones are ignored.
  bool Check(uint16_t uSeq, uint32_t uTimestamp, uint32_t uFrequency, double dPlayStart, double dPlayEnd);
  // Seconds of media since play started.
  double GetCurNPT() const { return m_dCurNPT; }

 private:
  uint8_t m_bRtpInfoPending = 1;
  uint16_t m_uFirstSeq = 0;
  uint32_t m_uFirstTimestamp = 0;
  uint32_t m_uLastTimestamp = 0;
  double m_dCurNPT = 0.0;
};
