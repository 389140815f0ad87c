// The SRTP receiver of one subsession: holds the crypto line's master key
// until a packet authenticates with it, takes that packet's SSRC as the
// section's stream, then unprotects.
#pragma once

#include <stdint.h>

#include "rtsp/rtp/SrtpSeam.h"
#include "rtsp/srtp/CSRtpProcess.h"

class SrtpReceiver : public ISrtpReceiver {
 public:
  SrtpReceiver(const uint8_t* pMasterKey, int32_t iStreamId);
  ~SrtpReceiver() override;

  int32_t Unprotect(uint8_t* pPacket, uint32_t* puLen) override;

 private:
  // A packet before the stream is known: tried on a stream of its own SSRC,
  // which stays only when the packet passes.
  int32_t TryFirstPacket(uint8_t* pPacket, uint32_t* puLen);
  void WipeKey();

  CSRtpProcess m_process;
  int32_t m_iStreamId;
  // Until the stream is taken (or its set-up failed for good).
  bool m_bKeyHeld = true;
  uint8_t m_aMasterKey[SrtpCryptoLine::kMasterKeyLength];
};
