#include "rtsp/MediaHeader.h"

#include <string.h>

namespace {

struct EncodingCodec {
  const char* pszName;
  uint16_t uCodec;
};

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
  if (iHigh < 0) return 0;
  int iLow = HexDigit(cLow);
  return static_cast<uint8_t>(iLow < 0 ? iHigh : iHigh * 16 + iLow);
}

}  // namespace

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
  memcpy(pHeader->szMagic, "XQTR", sizeof(pHeader->szMagic));
  pHeader->uVersion = kMediaHeaderVersion;
  pHeader->uSystemFormat = uSystemFormat;
}

bool ReplaceMediaHeaderFromHex(MEDIA_HEADER_T* pHeader, const char* pszHex, size_t uLen) {
  if (!pHeader || !pszHex || uLen != kMediaInfoHexLength) return false;
  uint8_t aBytes[kMediaHeaderSize];
  for (uint32_t i = 0; i < kMediaHeaderSize; ++i) aBytes[i] = HexPairValue(pszHex[2 * i], pszHex[2 * i + 1]);
  memcpy(pHeader, aBytes, sizeof(aBytes));
  return true;
}
