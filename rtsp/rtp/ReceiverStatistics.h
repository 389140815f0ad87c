// Reception statistics of one RTP stream (RFC 3550 6.4.1, A.1, A.3, A.8):
// sequence cycles, loss and interarrival jitter, read out once per report.
// Not locked: its owner serialises the calls.
#pragma once

#include <stdint.h>

#include "rtsp/rtp/CRtpPacket.h"
#include "rtsp/rtp/RtpLossTracker.h"

namespace TQXINVQC {

class ReceiverStatistics {
 public:
  // The report block's fields, as they go on the wire.
  struct ReportBlock {
    uint32_t uSsrc;
    uint8_t uFractionLost;
    int32_t nCumulativeLost;  // signed 24 bits
    uint32_t uExtendedHighest;
    uint32_t uJitter;
  };

  // Timestamp units per second of the stream; 0 leaves the jitter at 0.
  void SetClockRate(uint32_t uHz) { m_uClockRate = uHz; }
  void NotePacketStat(const CRtpPacket& stPacket, int64_t llArrivalUs);
  bool HasPackets() const { return !m_bFirstPacket; }
  // The block of the next report; starts the next report interval.
  ReportBlock TakeReportBlock();

 private:
  void NoteFirst(const CRtpPacket& stPacket, int64_t llArrivalUs);
  // The extended number of a sequence number next to the highest.
  uint32_t Extend(uint16_t uSeq);
  void NoteJitter(uint32_t uTimestamp, int64_t llArrivalUs);
  uint8_t IntervalFractionLost();

  bool m_bFirstPacket = true;
  uint32_t m_uSsrc = 0;
  uint32_t m_uClockRate = 0;
  uint32_t m_uReceived = 0;
  uint32_t m_uReceivedAtLastReport = 0;
  uint32_t m_uExtendedHighest = 0;
  uint32_t m_uExpectedAtLastReport = 0;
  uint32_t m_uBaseSeq = 0;
  int64_t m_llFirstArrivalUs = 0;
  uint32_t m_uLastTransit = 0;
  double m_dJitter = 0.0;
  RtpLossTracker m_lossTracker;
};

}  // namespace TQXINVQC
