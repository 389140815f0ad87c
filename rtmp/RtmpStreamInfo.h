// The 64-byte stream information block a pull session hands to the host
// (data type 5) ahead of the first media message; little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct RtmpStreamInfo {
  uint32_t uInChunkSize = 128;   // incoming chunk size
  uint32_t uAudioCodec = 0x2001; // AAC unless metadata says otherwise
  uint32_t uVideoCodec = 0x100;  // H.264 unless metadata says otherwise
  uint32_t uZero = 0;
  double dFramerate = 0;
  double dAudioSampleRate = 0;
  double dAudioChannels = 0;
  double dWidth = 0;
  double dHeight = 0;
  double dDuration = 0;
};
static_assert(sizeof(RtmpStreamInfo) == 64, "RtmpStreamInfo size");
static_assert(offsetof(RtmpStreamInfo, dFramerate) == 16, "RtmpStreamInfo.dFramerate");
static_assert(offsetof(RtmpStreamInfo, dDuration) == 56, "RtmpStreamInfo.dDuration");
