#include "rtsp/rtp/RtcpReceiverSeam.h"

int32_t CreateRtcpReceiverState(IRtcpReceiverState** ppState) {
  // Receiver statistics and reports are not part of this build yet.
  *ppState = nullptr;
  return 0;
}
