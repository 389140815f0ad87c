/*
 * Follows one RTP stream by extending its 16-bit sequence numbers to 32 bits, and feeds each
 * packet to the loss tracker and the jitter estimate. The first packet sets the base from which
 * expected packets are counted. TakeReportBlock compares expected with received and then marks
 * both totals as the start of the next interval, so reading a block changes the state.
 */
#include "rtsp/rtp/ReceiverStatistics.h"

#include "foundation/log/Log.h"

namespace TQXINVQC {

namespace {

const char* const kTag = "RTSPC";
// The limits of a signed 24-bit field.
const int32_t kMaxCumulativeLost = 0x7FFFFF;
const int32_t kMinCumulativeLost = -0x800000;
const int64_t kMicrosPerSecond = 1000000;

}  // namespace

void ReceiverStatistics::NotePacketStat(const CRtpPacket& stPacket, int64_t llArrivalUs) {
  if (m_bFirstPacket) {
    NoteFirst(stPacket, llArrivalUs);
    return;
  }
  uint16_t uSeq = stPacket.m_uSequenceNumber;
  uint32_t uExtended = Extend(uSeq);
  // The signed difference also holds across a wrap: if 65535 arrives after a first packet numbered
  // 2, Extend gives 0xFFFFFFFF, which is 3 behind and not far ahead.
  if (static_cast<int32_t>(uExtended - m_uExtendedHighest) > 0) {
    m_uExtendedHighest = uExtended;
  } else if (uExtended != m_uExtendedHighest) {
    VQC_LOG(4, kTag, "attention! sSeq = %d,sOldSeqNum=%d,m_nMaxSeqNumber=%d", uSeq, m_uExtendedHighest & 0xFFFF,
            static_cast<int>(m_uExtendedHighest));
  }
  // Late and repeated packets count as received, as RFC 3550 A.3 counts them.
  ++m_uReceived;
  m_uSsrc = stPacket.m_uSsrc;
  m_lossTracker.Note(uExtended);
  NoteJitter(stPacket.m_uTimestamp, llArrivalUs);
}

void ReceiverStatistics::NoteFirst(const CRtpPacket& stPacket, int64_t llArrivalUs) {
  m_bFirstPacket = false;
  m_uSsrc = stPacket.m_uSsrc;
  m_uExtendedHighest = stPacket.m_uSequenceNumber;
  m_uBaseSeq = m_uExtendedHighest;
  // The count and the first arrival must be set before NoteJitter runs: it knows the first packet
  // by a count of 1 and measures time from that arrival.
  m_uReceived = 1;
  m_lossTracker.Reset();
  m_lossTracker.Note(m_uExtendedHighest);
  m_llFirstArrivalUs = llArrivalUs;
  NoteJitter(stPacket.m_uTimestamp, llArrivalUs);
}

// With the highest at 65534, number 1 is 3 ahead and becomes 65537, in the next cycle, while 65530
// is 4 behind and stays 65530. A repeat of the highest returns it unchanged.
uint32_t ReceiverStatistics::Extend(uint16_t uSeq) {
  uint16_t uHighest = static_cast<uint16_t>(m_uExtendedHighest);
  uint16_t uAhead = static_cast<uint16_t>(uSeq - uHighest);
  // Ahead by less than half the sequence space (or by half, upwards); else behind.
  if (uAhead != 0 && (uAhead < 0x8000 || (uAhead == 0x8000 && uSeq > uHighest))) return m_uExtendedHighest + uAhead;
  return m_uExtendedHighest - static_cast<uint16_t>(uHighest - uSeq);
}

void ReceiverStatistics::NoteJitter(uint32_t uTimestamp, int64_t llArrivalUs) {
  if (m_uClockRate == 0) return;
  int64_t llSinceFirst = llArrivalUs - m_llFirstArrivalUs;
  // Arrival time in timestamp units, rounded to the nearest: 20000 microseconds at 90000 Hz are
  // 1800.
  int64_t llUnits = (llSinceFirst * m_uClockRate + kMicrosPerSecond / 2) / kMicrosPerSecond;
  uint32_t uTransit = static_cast<uint32_t>(llUnits) - uTimestamp;
  bool bFirst = m_uReceived == 1;
  int32_t nD = static_cast<int32_t>(uTransit - m_uLastTransit);
  m_uLastTransit = uTransit;
  if (bFirst) return;
  // Negated as a double, since the smallest 32-bit integer has no positive counterpart.
  double dD = nD < 0 ? -static_cast<double>(nD) : static_cast<double>(nD);
  // A running mean with a gain of 1/16: from 0, a difference of 160 raises it to 10.
  m_dJitter += (dD - m_dJitter) / 16.0;
}

ReceiverStatistics::ReportBlock ReceiverStatistics::TakeReportBlock() {
  ReportBlock stBlock = {};
  stBlock.uSsrc = m_uSsrc;
  stBlock.uExtendedHighest = m_uExtendedHighest;
  stBlock.uJitter = static_cast<uint32_t>(m_dJitter);
  if (m_bFirstPacket) return stBlock;
  // With base 100, highest 109 and 8 packets received, 10 were expected and 2 are lost. Duplicates
  // can make the loss negative.
  int64_t llExpected = static_cast<int64_t>(m_uExtendedHighest) - m_uBaseSeq + 1;
  int64_t llLost = llExpected - m_uReceived;
  if (llLost > kMaxCumulativeLost) llLost = kMaxCumulativeLost;
  if (llLost < kMinCumulativeLost) llLost = kMinCumulativeLost;
  stBlock.nCumulativeLost = static_cast<int32_t>(llLost);
  // Has to run before the two totals below are updated, because it measures the interval against
  // their old values.
  stBlock.uFractionLost = IntervalFractionLost();
  m_uExpectedAtLastReport = static_cast<uint32_t>(llExpected);
  m_uReceivedAtLastReport = m_uReceived;
  if (stBlock.uJitter) VQC_LOG(3, kTag, "[iinfo]jitter =%d", static_cast<int>(stBlock.uJitter));
  return stBlock;
}

uint8_t ReceiverStatistics::IntervalFractionLost() {
  uint32_t uExpectedNow = m_uExtendedHighest - m_uBaseSeq + 1;
  int64_t llExpectedInterval = static_cast<int64_t>(uExpectedNow) - m_uExpectedAtLastReport;
  int64_t llReceivedInterval = static_cast<int64_t>(m_uReceived) - m_uReceivedAtLastReport;
  // More received than expected (duplicates): the tracker's count waits for
  // the next interval. Without loss the tracker is still read: a hole it
  // counted late belongs to this report.
  if (llExpectedInterval <= 0 || llExpectedInterval - llReceivedInterval < 0) return 0;
  return m_lossTracker.TakeFractionLost();
}

}  // namespace TQXINVQC
