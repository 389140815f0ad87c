/*
 * Creates the concrete RTCP state without throwing; on failure *ppState is null.
 */
#include "rtsp/rtp/RtcpReceiverSeam.h"

#include <new>

#include "rtsp/rtp/CRtspRtcp.h"
#include "vqc.h"

int32_t CreateRtcpReceiverState(IRtcpReceiverState** ppState) {
  *ppState = new (std::nothrow) TQXINVQC::CRtspRtcp();
  return *ppState ? 0 : VQC_ERR_IO;
}
