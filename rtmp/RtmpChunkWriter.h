// The send side of the RTMP chunk stream: one message written as chunks.
#pragma once

#include <stdint.h>

#include "rtmp/RtmpChunkHeader.h"

class DataBuffer;

class RtmpChunkWriter {
 public:
  // A format-0 header (with an extended timestamp from 0xFFFFFF on), then the
  // payload in pieces of at most uChunkSize bytes, each after the first behind
  // a one-byte format-3 header (chunk stream ids 2 to 63). 0; VQC_ERR_PARAM for
  // null arguments, a negative length, a chunk size of 0 or a chunk stream id
  // outside 2..63; VQC_ERR_CREATE when the chunks do not fit (then nothing is kept).
  static int32_t MsgToChunk(const uint8_t* pPayload, const RtmpChunkHeader& stHeader, uint32_t uChunkSize,
                            DataBuffer* pOut);
};
