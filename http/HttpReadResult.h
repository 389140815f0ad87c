// What reading an HTTP response made of the bytes received so far, and the
// result code each outcome carries out of the HTTP module.
#pragma once

#include <stdint.h>

#include "vqc.h"

enum class HttpReadResult {
  kOk,             // the bytes were used
  kNeedMore,       // the header is not complete yet
  kBadArgument,    // no bytes, or a count beyond the buffer
  kMalformed,      // header not understood (status line, lines, Content-Length, interim answers)
  kBadChunk,       // malformed chunked body
  kNoMemory,       // no buffer or copy
  kHeaderTooLong,  // the header fills the whole buffer
};

// 0 for kOk, else the VQC_ERR_* code the outcome is reported with.
constexpr int32_t HttpReadResultCode(HttpReadResult eResult) {
  switch (eResult) {
    case HttpReadResult::kOk:
      return 0;
    case HttpReadResult::kNeedMore:
      return VQC_ERR_PORT;
    case HttpReadResult::kBadArgument:
      return VQC_ERR_PARAM;
    case HttpReadResult::kMalformed:
      return VQC_ERR_PROTOCOL;
    case HttpReadResult::kBadChunk:
    case HttpReadResult::kNoMemory:
      return VQC_ERR_CREATE;
    case HttpReadResult::kHeaderTooLong:
      return VQC_ERR_STATE;
  }
  return VQC_ERR_PROTOCOL;
}
