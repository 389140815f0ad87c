// What the socket of an RTMP session hands its received bytes to. Called on
// the completion-queue threads under the registry mutex of the session.
#pragma once

#include <stdint.h>

class RtmpReceiver {
 public:
  // Everything a completed receive brought (nLen 0: the peer closed). 0 stops
  // receiving, kRtmpNeedMoreCode asks for more, anything else ends the session.
  virtual int32_t ProcessRevMsg(const uint8_t* pData, int32_t nLen) = 0;
  // True the first time the receive path ends with a failure.
  virtual bool EndOnce() = 0;

 protected:
  ~RtmpReceiver() = default;
};
