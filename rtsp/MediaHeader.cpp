/*
 * Builds the fixed 40-byte header from a parsed session description. Video and audio sections are
 * first gathered into one record per medium: the payload type picks the codec, by number or by
 * encoding name, and matching rtpmap lines add the clock. The records are written after the
 * identity fields, and a MEDIAINFO text of the right length finally overwrites everything. Parts
 * that cannot be read change the result code but do not stop the build.
 */
#include "rtsp/MediaHeader.h"

#include <string.h>

#include "foundation/log/Log.h"
#include "rtsp/sdp/SdpDescription.h"

// Both limits must agree: text cut shorter by the scan would be refused by
// ReplaceMediaHeaderFromHex, which accepts one length only.
static_assert(SdpAttributeScan::kMaxMediaInfoLength == kMediaInfoHexLength, "MEDIAINFO is read to its length");

namespace {

struct EncodingCodec {
  const char* pszName;
  uint16_t uCodec;
};

// Matching is by exact case, which is why mpeg4-generic is listed in two spellings; a third, such
// as Mpeg4-Generic, gives kCodecNone.
const EncodingCodec kEncodingCodecs[] = {
    {"MP4V-ES", kCodecMpeg4Visual},
    {"H265", kCodecH265},
    {"SVAC", kCodecSvac},
    {"H264", kCodecH264},
    {"MP2P", kCodecH264},
    {"mpeg4-generic", kCodecAac},
    {"MPEG4-GENERIC", kCodecAac},
    {"G722", kCodecG7221},
    {"G7221", kCodecG7221},
    {"G726-32", kCodecG726_32},
    {"G726-16", kCodecG726_16},
};

// The value of a hexadecimal digit, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two characters read as a base-16 number: the value of the leading digits.
uint8_t HexPairValue(char cHigh, char cLow) {
  int iHigh = HexDigit(cHigh);
  // "4G" gives 4, "G4" gives 0 and "4A" gives 74.
  if (iHigh < 0) return 0;
  int iLow = HexDigit(cLow);
  return static_cast<uint8_t>(iLow < 0 ? iHigh : iHigh * 16 + iLow);
}

const char* const kTag = "RTSPC";
const uint32_t kFirstDynamicPayloadType = 96;

// What the header takes of the video or of the audio sections.
struct HeaderMedium {
  bool bPresent = false;
  uint32_t uPayloadType = 0;
  uint16_t uCodec = kCodecNone;
  uint32_t uClock = 0;
};

// The section's rtpmap lines of the medium's payload type; false when one
// gives no clock.
bool ReadRtpmaps(const SdpMediaSection& stSection, HeaderMedium* pMedium) {
  bool bAllRead = true;
  for (const SdpRtpmap& stRtpmap : stSection.vRtpmaps) {
    if (stRtpmap.uPayloadType != pMedium->uPayloadType) continue;
    if (!stRtpmap.bHasClockRate) {
      bAllRead = false;
      continue;
    }
    uint16_t uCodec = MediaCodecOfEncodingName(stRtpmap.strEncoding.c_str());
    // Below 96 the payload type alone settles the codec, and an unknown name does not erase one
    // already found; the clock is taken either way.
    if (pMedium->uPayloadType >= kFirstDynamicPayloadType && uCodec != kCodecNone) pMedium->uCodec = uCodec;
    pMedium->uClock = stRtpmap.uClockRate;
  }
  return bAllRead;
}

// False when the section is neither a video nor an audio section with a read
// media line.
bool ReadSection(const SdpMediaSection& stSection, HeaderMedium* pVideo, HeaderMedium* pAudio) {
  HeaderMedium* pMedium = nullptr;
  if (stSection.strMedium == "video") pMedium = pVideo;
  if (stSection.strMedium == "audio") pMedium = pAudio;
  if (!pMedium) return false;
  // Set before the media line check, so that a section with an unreadable line still has its
  // medium written to the header.
  pMedium->bPresent = true;
  if (!stSection.bMediaLineRead) return false;
  pMedium->uPayloadType = stSection.uPayloadFormat;
  if (pMedium->uPayloadType < kFirstDynamicPayloadType) {
    pMedium->uCodec = MediaCodecOfStaticPayload(pMedium->uPayloadType);
  }
  return ReadRtpmaps(stSection, pMedium);
}

}  // namespace

int32_t BuildMediaHeader(const SdpDescription& stSdp, MEDIA_HEADER_T* pHeader) {
  if (!pHeader) return VQC_ERR_PARAM;
  HeaderMedium stVideo, stAudio;
  bool bAllRead = !stSdp.bStoppedAtInvalidLine;
  for (const SdpMediaSection& stSection : stSdp.vSections) {
    if (!ReadSection(stSection, &stVideo, &stAudio)) bAllRead = false;
  }
  VQC_LOG(2, kTag, "video nFormat:0x%x nClock:%u, audio nFormat:0x%x nClock:%u", stVideo.uCodec, stVideo.uClock,
          stAudio.uCodec, stAudio.uClock);
  WriteMediaHeaderIdentity(pHeader, kMediaHeaderSystemFormat);
  // A medium without a section leaves its fields as the caller passed them.
  if (stVideo.bPresent) pHeader->uVideoCodec = stVideo.uCodec;
  if (stAudio.bPresent) {
    pHeader->uAudioCodec = stAudio.uCodec;
    pHeader->uAudioChannels = 1;
    pHeader->uAudioSampleRate = stAudio.uClock;
  }
  // Comes last because it replaces all 40 bytes, identity included; the return value still tells
  // how the sections were read.
  ReplaceMediaHeaderFromHex(pHeader, stSdp.strMediaInfo.c_str(), stSdp.strMediaInfo.size());
  return bAllRead ? 0 : kMediaHeaderPartlyRead;
}

uint16_t MediaCodecOfStaticPayload(uint32_t uPayloadType) {
  switch (uPayloadType) {
    case 0: return kCodecG711Mu;
    case 8: return kCodecG711A;
    case 11: return kCodecPcm;
    case 14: return kCodecMpegAudio;
    case 26: return kCodecJpeg;
    default: return kCodecNone;
  }
}

uint16_t MediaCodecOfEncodingName(const char* pszName) {
  if (!pszName) return kCodecNone;
  for (const EncodingCodec& stEntry : kEncodingCodecs) {
    if (strcmp(stEntry.pszName, pszName) == 0) return stEntry.uCodec;
  }
  return kCodecNone;
}

void WriteMediaHeaderIdentity(MEDIA_HEADER_T* pHeader, uint16_t uSystemFormat) {
  // Four characters without the terminating zero, for which the field has no room.
  memcpy(pHeader->szMagic, "XQTR", sizeof(pHeader->szMagic));
  pHeader->uVersion = kMediaHeaderVersion;
  pHeader->uSystemFormat = uSystemFormat;
}

bool ReplaceMediaHeaderFromHex(MEDIA_HEADER_T* pHeader, const char* pszHex, size_t uLen) {
  if (!pHeader || !pszHex || uLen != kMediaInfoHexLength) return false;
  uint8_t aBytes[kMediaHeaderSize];
  // 80 characters make 40 bytes: the last pass, i = 39, reads characters 78 and 79.
  for (uint32_t i = 0; i < kMediaHeaderSize; ++i) aBytes[i] = HexPairValue(pszHex[2 * i], pszHex[2 * i + 1]);
  memcpy(pHeader, aBytes, sizeof(aBytes));
  return true;
}
