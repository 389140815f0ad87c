// What the chunk reader made of the bytes received so far, and the result
// code each outcome carries out of the RTMP receive path.
#pragma once

#include <stdint.h>

#include "vqc.h"

enum class RtmpReceiveResult {
  kDone,         // the bytes were used
  kNeedMore,     // the rest waits for more bytes
  kBadArgument,  // no bytes (the peer closed) or no sink
  kRefused,      // a chunk header or message length refused
  kNoRoom,       // the bytes do not fit the receive buffer
};

// 0 for kDone, else the VQC_ERR_* code the outcome is reported with.
constexpr int32_t RtmpReceiveResultCode(RtmpReceiveResult eResult) {
  switch (eResult) {
    case RtmpReceiveResult::kDone:
      return 0;
    case RtmpReceiveResult::kNeedMore:
      return VQC_ERR_PORT;
    case RtmpReceiveResult::kBadArgument:
      return VQC_ERR_PARAM;
    case RtmpReceiveResult::kRefused:
      return VQC_ERR_PROTOCOL;
    case RtmpReceiveResult::kNoRoom:
      return VQC_ERR_CREATE;
  }
  return VQC_ERR_PROTOCOL;
}

// The code that asks the socket for the next receive.
constexpr int32_t kRtmpNeedMoreCode = RtmpReceiveResultCode(RtmpReceiveResult::kNeedMore);
