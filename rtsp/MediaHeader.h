// The 40-byte media information header of an RTSP pull stream (data type 11)
// and the codec numbers it carries.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vqc.h"

struct SdpDescription;

// Integers little-endian, as the host reads them.
struct MEDIA_HEADER_T {
  char szMagic[4];          // "XQTR"
  uint32_t uVersion;        // kMediaHeaderVersion
  uint16_t uSystemFormat;   // kMediaHeaderSystemFormat
  uint16_t uVideoCodec;     // MediaCodecId, 0 when none
  uint16_t uAudioCodec;     // MediaCodecId, 0 when none
  uint8_t uAudioChannels;   // 1 when an audio section was seen
  uint8_t uReserved0;
  uint32_t uAudioSampleRate;
  uint8_t aReserved[20];
};
static_assert(sizeof(MEDIA_HEADER_T) == 40, "MEDIA_HEADER_T is 40 bytes");
static_assert(offsetof(MEDIA_HEADER_T, uVersion) == 4, "MEDIA_HEADER_T.uVersion");
static_assert(offsetof(MEDIA_HEADER_T, uSystemFormat) == 8, "MEDIA_HEADER_T.uSystemFormat");
static_assert(offsetof(MEDIA_HEADER_T, uVideoCodec) == 10, "MEDIA_HEADER_T.uVideoCodec");
static_assert(offsetof(MEDIA_HEADER_T, uAudioCodec) == 12, "MEDIA_HEADER_T.uAudioCodec");
static_assert(offsetof(MEDIA_HEADER_T, uAudioChannels) == 14, "MEDIA_HEADER_T.uAudioChannels");
static_assert(offsetof(MEDIA_HEADER_T, uAudioSampleRate) == 16, "MEDIA_HEADER_T.uAudioSampleRate");
static_assert(offsetof(MEDIA_HEADER_T, aReserved) == 20, "MEDIA_HEADER_T.aReserved");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the header is written in host order");

const uint32_t kMediaHeaderSize = sizeof(MEDIA_HEADER_T);
const uint32_t kMediaHeaderVersion = 0x101;
const uint16_t kMediaHeaderSystemFormat = 4;
const int32_t kMediaHeaderPartlyRead = VQC_ERR_STATE;
// Characters of the "a=Media_header:MEDIAINFO=" value: the header in hexadecimal.
const uint32_t kMediaInfoHexLength = 2 * kMediaHeaderSize;

enum MediaCodecId : uint16_t {
  kCodecNone = 0,
  kCodecMpeg4Visual = 3,
  kCodecJpeg = 4,
  kCodecH265 = 5,
  kCodecSvac = 6,
  kCodecH264 = 0x100,
  kCodecG711Mu = 0x7110,
  kCodecG711A = 0x7111,
  kCodecPcm = 0x7001,
  kCodecMpegAudio = 0x2000,
  kCodecAac = 0x2001,
  kCodecG7221 = 0x7221,
  kCodecG726_32 = 0x7260,
  kCodecG726_16 = 0x7262,
};

// The codec of a static payload type (below 96), or kCodecNone.
uint16_t MediaCodecOfStaticPayload(uint32_t uPayloadType);
// The codec of an rtpmap encoding name (compared exactly), or kCodecNone.
uint16_t MediaCodecOfEncodingName(const char* pszName);

// The header of a description: magic, version and system format, then the
// codec of the first payload format of the last video and audio sections
// (with the clock of its rtpmap line as the audio sample rate), unless a
// MEDIAINFO text of exactly 80 characters replaces all of it. 0, or
// kMediaHeaderPartlyRead when a media section or rtpmap line of one could not
// be used or the description stopped at an invalid line.
int32_t BuildMediaHeader(const SdpDescription& stSdp, MEDIA_HEADER_T* pHeader);

// Magic, version and system format; every other byte is left as it is.
void WriteMediaHeaderIdentity(MEDIA_HEADER_T* pHeader, uint16_t uSystemFormat);
// Replaces the 40 bytes with the hexadecimal text of exactly 80 characters:
// each pair is read as the value of its leading hexadecimal digits (0 when
// there is none). False, header unchanged, for another length.
bool ReplaceMediaHeaderFromHex(MEDIA_HEADER_T* pHeader, const char* pszHex, size_t uLen);
