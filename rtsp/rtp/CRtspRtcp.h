// The RTCP state of one subsession: the reception statistics of its RTP
// stream, the server's last sender report, and the compound receiver
// report (RR with one report block, then SDES CNAME) built from them.
// All calls may come from different threads.
#pragma once

#include <stdint.h>

#include <mutex>

#include "rtsp/rtp/CRtcpBuffer.h"
#include "rtsp/rtp/ReceiverStatistics.h"
#include "rtsp/rtp/RtcpReceiverSeam.h"

namespace TQXINVQC {

class CRtspRtcp : public IRtcpReceiverState {
 public:
  static constexpr uint8_t kPacketTypeSr = 200;
  static constexpr uint8_t kPacketTypeRr = 201;
  static constexpr uint8_t kPacketTypeSdes = 202;

  CRtspRtcp();

  void SetClockRate(uint32_t uHz) override;
  void NotePacket(const uint8_t* pData, uint32_t uLen, int64_t llArrivalUs) override;
  int32_t RtcpParser(const uint8_t* pData, uint32_t uLen) override;
  void BuildRR() override;
  int32_t GetData(const uint8_t** ppData, uint32_t* puLen) override { return m_buffer.GetData(ppData, puLen); }
  void Reset() override { m_buffer.Reset(); }

  // The same with the time given, in microseconds of a monotonic clock.
  int32_t RtcpParserAt(const uint8_t* pData, uint32_t uLen, int64_t llNowUs);
  void BuildRRAt(int64_t llNowUs);

  uint32_t GetSsrc() const { return m_uSsrc; }
  // The CNAME of this process's reports.
  static const char* GetCname();

 private:
  int32_t ReadSenderReport(const uint8_t* pPacket, uint32_t uLen, int64_t llNowUs);
  void AddRRBlock(const ReceiverStatistics::ReportBlock& stBlock, int64_t llNowUs);
  uint32_t DelaySinceLastSr(int64_t llNowUs) const;
  void AddSdes();

  std::mutex m_mutex;
  const uint32_t m_uSsrc;
  bool m_bHaveSr = false;
  uint32_t m_uSrSsrc = 0;
  uint32_t m_uLsr = 0;  // middle 32 bits of the sender report's NTP time
  int64_t m_llSrArrivalUs = 0;
  CRtcpBuffer m_buffer;
  ReceiverStatistics m_stats;
};

}  // namespace TQXINVQC
