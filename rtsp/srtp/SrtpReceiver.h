// The SRTP receiver of one subsession: sets its stream up from the first
// packet's SSRC and the crypto line's master key, then unprotects.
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
  CSRtpProcess m_process;
  int32_t m_iStreamId;
  bool m_bStreamAdded = false;
  uint8_t m_aMasterKey[SrtpCryptoLine::kMasterKeyLength];
};
