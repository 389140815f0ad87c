// The RTCP state of one subsession as the RTP path uses it: reception
// statistics, the server's sender reports and the receiver reports built
// from them. The RTP path only calls this interface; CreateRtcpReceiverState
// (with CRtspRtcp) makes the state.
#pragma once

#include <stdint.h>

class IRtcpReceiverState {
 public:
  virtual ~IRtcpReceiverState() = default;

  // The RTP timestamp rate of the stream, for the jitter.
  virtual void SetClockRate(uint32_t uHz) = 0;
  // One RTP packet as it arrived (header included), with its arrival time in
  // microseconds since 1970.
  virtual void NotePacket(const uint8_t* pData, uint32_t uLen, int64_t llArrivalUs) = 0;
  // One RTCP datagram from the server: 0, VQC_ERR_PARAM or VQC_ERR_PROTOCOL.
  virtual int32_t RtcpParser(const uint8_t* pData, uint32_t uLen) = 0;
  // Appends a receiver report to the report buffer.
  virtual void BuildRR() = 0;
  // The report buffer: 0, or VQC_ERR_PARAM for null outputs.
  virtual int32_t GetData(const uint8_t** ppData, uint32_t* puLen) = 0;
  // Empties the report buffer.
  virtual void Reset() = 0;
};

// 0 with the new state; VQC_ERR_IO when out of memory.
int32_t CreateRtcpReceiverState(IRtcpReceiverState** ppState);
