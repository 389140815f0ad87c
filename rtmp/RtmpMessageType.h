// RTMP message type ids.
#pragma once

#include <stdint.h>

namespace RtmpMessageType {

// Types 1 to 6 must stay contiguous: RtmpChunkReader::EntryForType tests the range by its two
// ends.
constexpr uint8_t kSetChunkSize = 1;
constexpr uint8_t kAbort = 2;
constexpr uint8_t kAcknowledgement = 3;
constexpr uint8_t kUserControl = 4;
constexpr uint8_t kWindowAckSize = 5;
constexpr uint8_t kSetPeerBandwidth = 6;
constexpr uint8_t kAudio = 8;
constexpr uint8_t kVideo = 9;
constexpr uint8_t kAmf3Data = 15;
// The chunk reader has no entry for shared object messages and drops them.
constexpr uint8_t kAmf3SharedObject = 16;
constexpr uint8_t kAmf3Command = 17;
constexpr uint8_t kAmf0Data = 18;
constexpr uint8_t kAmf0SharedObject = 19;
constexpr uint8_t kAmf0Command = 20;
constexpr uint8_t kAggregate = 22;

}  // namespace RtmpMessageType
