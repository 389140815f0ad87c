/*
 * Turns received RTP and RTCP into the receiver reports of one stream. NotePacket feeds the
 * statistics, RtcpParserAt remembers the SSRC, time stamp and arrival of the last sender report,
 * and BuildRRAt combines both into an RR and SDES pair appended to m_buffer. Reports pile up there
 * until Reset. The parser and the builder have to get times of the same clock, since the delay in
 * a report is the difference of the two.
 */
#include "rtsp/rtp/CRtspRtcp.h"

#include <string.h>

#include <string>

#include "foundation/log/Log.h"
#include "vqc.h"
#include "zrt.h"

namespace TQXINVQC {

namespace {

const char* const kTag = "RTSPC";
const uint32_t kHeaderSize = 4;
const uint32_t kSenderReportSize = 28;
const uint32_t kReportBlockWords = 6;
const uint8_t kSdesCname = 1;
const uint8_t kVersionBits = 0x80;  // version 2, no padding, in the top three bits

// The casts keep a top byte of 0x80 or more from being shifted into the sign bit of an int.
uint32_t ReadWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

uint32_t RandomSsrc() { return ZRT_Rand() << 16 ^ ZRT_Rand(); }

int64_t MonotonicUs() { return static_cast<int64_t>(ZRT_GetTimeTickUs()); }

// Applied to the first packet of a datagram only: one that begins with type 203 or 204 is refused,
// while later packets of other types are stepped over.
bool IsKnownPacketType(uint8_t uType) { return (uType >= 200 && uType <= 202) || (uType >= 205 && uType <= 207); }

// Bytes of the packet whose header is at pHeader: 4 + 4 × its length field.
uint32_t PacketSize(const uint8_t* pHeader) {
  // The result is at least 4, so a walk by this size always advances; a length field of 7 gives
  // 32.
  return kHeaderSize + 4u * (static_cast<uint32_t>(pHeader[2]) << 8 | pHeader[3]);
}

}  // namespace

CRtspRtcp::CRtspRtcp() : m_uSsrc(RandomSsrc()) {}

const char* CRtspRtcp::GetCname() {
  // Initialised once, even when threads race for it, so all instances share one CNAME.
  static const std::string strCname = [] {
    char szUuid[40] = {};
    ZRT_StringFromUUID(szUuid, sizeof(szUuid));
    return std::string(szUuid);
  }();
  return strCname.c_str();
}

void CRtspRtcp::SetClockRate(uint32_t uHz) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stats.SetClockRate(uHz);
}

void CRtspRtcp::NotePacket(const uint8_t* pData, uint32_t uLen, int64_t llArrivalUs) {
  CRtpPacket stPacket;
  if (stPacket.Parse(pData, uLen) != 0) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stats.NotePacketStat(stPacket, llArrivalUs);
}

int32_t CRtspRtcp::RtcpParser(const uint8_t* pData, uint32_t uLen) { return RtcpParserAt(pData, uLen, MonotonicUs()); }

int32_t CRtspRtcp::RtcpParserAt(const uint8_t* pData, uint32_t uLen, int64_t llNowUs) {
  if (!pData || uLen < kHeaderSize) {
    VQC_LOG(4, kTag, "RTCP packet lenth %d", static_cast<int>(uLen));
    return VQC_ERR_PROTOCOL;
  }
  VQC_LOG(1, kTag, "rtcp pt %d count %d", pData[1], pData[0] & 0x1F);
  if (!IsKnownPacketType(pData[1])) {
    VQC_LOG(4, kTag, "rtcp pt error %d length %d", pData[1], static_cast<int>(uLen));
    return VQC_ERR_PROTOCOL;
  }
  // The mask takes in the padding bit: 0x81 passes, 0xA1 does not.
  if ((pData[0] & 0xE0) != kVersionBits) {
    VQC_LOG(4, kTag, "iRtcpHdr %x length %d", pData[0], static_cast<int>(uLen));
    return VQC_ERR_PROTOCOL;
  }
  if (uLen < 8) return VQC_ERR_PROTOCOL;
  if (PacketSize(pData) > uLen) {
    VQC_LOG(4, kTag, "len=%d,uDataLen=%d", static_cast<int>(PacketSize(pData)), static_cast<int>(uLen));
    return VQC_ERR_PROTOCOL;
  }
  // The sender report may follow other packets; the walk stops at the first
  // header that is cut or not version 2.
  for (uint32_t uPos = 0; uLen - uPos >= kHeaderSize && (pData[uPos] >> 6) == 2;) {
    uint32_t uSize = PacketSize(pData + uPos);
    // Checked before uPos moves, so uLen - uPos in the loop condition cannot wrap.
    if (uSize > uLen - uPos) break;
    if (pData[uPos + 1] == kPacketTypeSr) return ReadSenderReport(pData + uPos, uSize, llNowUs);
    uPos += uSize;
  }
  return 0;
}

int32_t CRtspRtcp::ReadSenderReport(const uint8_t* pPacket, uint32_t uLen, int64_t llNowUs) {
  if (uLen < kSenderReportSize) {
    VQC_LOG(4, kTag, "RTCP SR lenth %d", static_cast<int>(uLen));
    return VQC_ERR_PARAM;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bHaveSr = true;
  m_uSrSsrc = ReadWord(pPacket + 4);
  // The NTP time fills bytes 8 to 15; its middle half starts at 10, with 16 bits of seconds and
  // then 16 bits of fraction.
  m_uLsr = ReadWord(pPacket + 10);
  m_llSrArrivalUs = llNowUs;
  return 0;
}

void CRtspRtcp::BuildRR() { BuildRRAt(MonotonicUs()); }

void CRtspRtcp::BuildRRAt(int64_t llNowUs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  uint32_t uBlocks = m_stats.HasPackets() ? 1 : 0;
  uint32_t uCnameLen = static_cast<uint32_t>(strlen(GetCname()));
  uint32_t uRrSize = kHeaderSize + 4 + 4 * kReportBlockWords * uBlocks;
  // Must equal what AddSdes writes. A CNAME of 36 characters gives 4 + 44 = 48 bytes; an RR with
  // one block adds 32.
  uint32_t uSdesSize = kHeaderSize + (4 + 2 + uCnameLen + 4) / 4 * 4;
  // The compound packet goes in whole or not at all.
  if (CRtcpBuffer::kCapacity - m_buffer.Length() < uRrSize + uSdesSize) return;
  m_buffer.AppendWord(static_cast<uint32_t>(kVersionBits | uBlocks) << 24 | uint32_t{kPacketTypeRr} << 16 |
                      (uRrSize / 4 - 1));
  m_buffer.AppendWord(m_uSsrc);
  // Taking the block starts a new report interval, so it happens only after the space check; a
  // report that does not fit leaves the interval open.
  if (uBlocks) AddRRBlock(m_stats.TakeReportBlock(), llNowUs);
  AddSdes();
}

void CRtspRtcp::AddRRBlock(const ReceiverStatistics::ReportBlock& stBlock, int64_t llNowUs) {
  // The last sender report counts only if it came from the reported source; otherwise both fields
  // are 0.
  bool bLsr = m_bHaveSr && m_uSrSsrc == stBlock.uSsrc;
  m_buffer.AppendWord(stBlock.uSsrc);
  // The mask keeps the low 24 bits in two's complement: -1 becomes 0xFFFFFF.
  m_buffer.AppendWord(uint32_t{stBlock.uFractionLost} << 24 |
                      (static_cast<uint32_t>(stBlock.nCumulativeLost) & 0xFFFFFF));
  m_buffer.AppendWord(stBlock.uExtendedHighest);
  m_buffer.AppendWord(stBlock.uJitter);
  m_buffer.AppendWord(bLsr ? m_uLsr : 0);
  m_buffer.AppendWord(bLsr ? DelaySinceLastSr(llNowUs) : 0);
}

// Half a second, 500000 microseconds, gives 32768. Multiplying before dividing, in 64 bits, keeps
// the fraction.
uint32_t CRtspRtcp::DelaySinceLastSr(int64_t llNowUs) const {
  if (llNowUs <= m_llSrArrivalUs) return 0;
  // Units of 1/65536 s.
  return static_cast<uint32_t>((llNowUs - m_llSrArrivalUs) * 65536 / 1000000);
}

void CRtspRtcp::AddSdes() {
  const char* pszCname = GetCname();
  uint32_t uCnameLen = static_cast<uint32_t>(strlen(pszCname));
  // SSRC, the CNAME item, then one to four zero bytes: the end of the items
  // and the padding to a word.
  uint32_t uChunkSize = (4 + 2 + uCnameLen + 4) / 4 * 4;
  m_buffer.AppendWord(static_cast<uint32_t>(kVersionBits | 1) << 24 | uint32_t{kPacketTypeSdes} << 16 |
                      ((kHeaderSize + uChunkSize) / 4 - 1));
  m_buffer.AppendWord(m_uSsrc);
  // The zeros behind the text come from this initialisation. With 36 characters the chunk is 44
  // bytes; its SSRC is already written, which leaves 40: two of item header, 36 of text and two
  // zeros.
  uint8_t aItem[2 + 255 + 4] = {kSdesCname, static_cast<uint8_t>(uCnameLen)};
  memcpy(aItem + 2, pszCname, uCnameLen);
  m_buffer.Append(aItem, uChunkSize - 4);
}

}  // namespace TQXINVQC
