// RTP header parses and the reception statistics over a run of packets cut
// from any bytes: the header parse reads only the packet and agrees with its
// bytes, and the report block stays within its ranges.
#include <string.h>

#include <memory>

#include "fuzz/FuzzInput.h"
#include "rtsp/rtp/CRtpPacket.h"
#include "rtsp/rtp/ReceiverStatistics.h"
#include "vqc.h"

using TQXINVQC::CRtpPacket;
using TQXINVQC::ReceiverStatistics;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  ReceiverStatistics stats;
  stats.SetClockRate(90000);
  int64_t llArrivalUs = 0;
  PieceLayout layout(pData, nSize);
  layout.ForEachPiece([&](const uint8_t* pPiece, size_t nLen) {
    // An exact copy, so that a read past the end is caught.
    std::unique_ptr<uint8_t[]> packet(new uint8_t[nLen]);
    memcpy(packet.get(), pPiece, nLen);
    CRtpPacket stPacket;
    int32_t nRet = stPacket.Parse(packet.get(), static_cast<uint32_t>(nLen));
    FUZZ_CHECK(nRet == 0 || nRet == VQC_ERR_PROTOCOL);
    if (nRet != 0) return true;
    FUZZ_CHECK(nLen >= 12u + 4u * stPacket.m_uCsrcCount && (packet[0] >> 6) == 2);
    FUZZ_CHECK(stPacket.m_uSequenceNumber == (packet[2] << 8 | packet[3]));
    // The piece's last byte spaces the arrivals.
    llArrivalUs += packet[nLen - 1] * 1000;
    stats.NotePacketStat(stPacket, llArrivalUs);
    return true;
  });
  ReceiverStatistics::ReportBlock stBlock = stats.TakeReportBlock();
  FUZZ_CHECK(stBlock.nCumulativeLost >= -0x800000 && stBlock.nCumulativeLost <= 0x7FFFFF);
  return 0;
}
