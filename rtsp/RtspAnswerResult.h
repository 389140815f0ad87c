// What the request engine made of the bytes collected for one answer, and the
// result code each outcome carries out of the RTSP module.
#pragma once

#include <stdint.h>

#include "vqc.h"

enum class RtspAnswerResult {
  kDone,         // a message was handled
  kNeedMore,     // the message is not complete yet
  kRedirect,     // a 301/302 answer moved the stream's URL
  kAuthRefused,  // a 401 that cannot be answered with credentials
  kMalformed,    // unreadable or refused answer
  kNoMemory,     // no room for the message or a copy of it
  kBufferShort,  // the data after a PLAY answer does not fit the packet buffer
};

// 0 for kDone, else the VQC_ERR_* code the outcome is reported with.
constexpr int32_t RtspAnswerResultCode(RtspAnswerResult eResult) {
  switch (eResult) {
    case RtspAnswerResult::kDone:
      return 0;
    case RtspAnswerResult::kNeedMore:
      return VQC_ERR_PORT;
    case RtspAnswerResult::kRedirect:
      return VQC_ERR_ALREADY;
    case RtspAnswerResult::kAuthRefused:
      return VQC_ERR_AUTH;
    case RtspAnswerResult::kMalformed:
      return VQC_ERR_PROTOCOL;
    case RtspAnswerResult::kNoMemory:
      return VQC_ERR_CREATE;
    case RtspAnswerResult::kBufferShort:
      return VQC_ERR_STATE;
  }
  return VQC_ERR_PROTOCOL;
}
