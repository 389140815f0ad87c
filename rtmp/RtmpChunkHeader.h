// One chunk-stream table entry: the last header seen on a chunk stream, and
// the description of an outgoing message.
#pragma once

#include <stdint.h>

struct RtmpChunkHeader {
  uint8_t nFmt = 0;        // chunk format 0 to 3
  uint8_t nMsgTypeId = 0;
  uint8_t bCompleted = 0;  // the message of this entry is fully assembled
  uint32_t nCsId = 0;      // chunk stream id
  uint32_t nMsId = 0;      // message stream id
  int32_t nPayloadLen = 0; // message length
  uint32_t nTimeStamp = 0; // milliseconds, deltas added
};
