/*
 * Turns a media header into an SDP description and a description into announce text.
 * DescribeMediaHeader looks up both codecs in the push tables and makes one section for each
 * medium, plus the header's bytes in hexadecimal. WriteAnnounceSdp then prints that description
 * without needing the header again, so the two steps are linked only by SdpDescription.
 */
#include "rtsp/AnnounceSdp.h"

#include <stdint.h>

namespace {

const char kCrLf[] = "\r\n";

struct PushCodec {
  uint16_t uCodec;
  uint8_t uPayloadType;
  const char* pszEncoding;
  uint32_t uVideoClock;  // 0: none written (audio takes the header's rate)
};

// H264 is announced as "96 H264/90000", H265 as "96 H265" because its clock is 0.
const PushCodec kVideoCodecs[] = {
    {kCodecH264, 96, "H264", 90000},
    {kCodecH265, 96, "H265", 0},
};
const PushCodec kAudioCodecs[] = {
    {kCodecG711Mu, 0, "PCMU", 0},         {kCodecG711A, 8, "PCMA", 0},    {kCodecAac, 104, "mpeg4-generic", 0},
    {kCodecPcm, 11, "PCM", 0},            {kCodecG7221, 98, "G7221", 0},  {kCodecG726_16, 102, "G726-16", 0},
};

// N is deduced from the array, so a table can grow without a separate count. A codec that is not
// listed gives null.
template <size_t N>
const PushCodec* FindCodec(const PushCodec (&aTable)[N], uint16_t uCodec) {
  for (const PushCodec& stCodec : aTable) {
    if (stCodec.uCodec == uCodec) return &stCodec;
  }
  return nullptr;
}

SdpMediaSection Section(const char* pszMedium, const char* pszControl, const PushCodec* pCodec, uint32_t uClock,
                        uint32_t uChannels) {
  SdpMediaSection stSection;
  stSection.strMedium = pszMedium;
  stSection.strControl = pszControl;
  // An unknown codec keeps only its medium and control; the section still gets its place in the
  // text.
  if (!pCodec) return stSection;
  stSection.bMediaLineRead = true;
  stSection.uPayloadFormat = pCodec->uPayloadType;
  stSection.vRtpmaps.push_back({pCodec->uPayloadType, pCodec->pszEncoding, uClock, uClock != 0, uChannels});
  return stSection;
}

void WriteSection(const SdpMediaSection& stSection, std::string* pOut) {
  const bool bAudio = stSection.strMedium == "audio";
  *pOut += "m=" + stSection.strMedium + " 0 RTP/AVP ";
  // Without a codec the line stops after "RTP/AVP ", and the rtpmap line below stays empty as
  // well.
  if (stSection.bMediaLineRead) *pOut += std::to_string(stSection.uPayloadFormat);
  *pOut += kCrLf;
  *pOut += "a=control:" + stSection.strControl + kCrLf;
  *pOut += "a=rtpmap:";
  for (const SdpRtpmap& stMap : stSection.vRtpmaps) {
    *pOut += std::to_string(stMap.uPayloadType) + " " + stMap.strEncoding;
    // Audio writes its rate even when it is 0, then its channels, as in "104
    // mpeg4-generic/44100/2".
    if (stMap.bHasClockRate || bAudio) *pOut += "/" + std::to_string(stMap.uClockRate);
    if (bAudio) *pOut += "/" + std::to_string(stMap.uChannels);
  }
  *pOut += kCrLf;
}

}  // namespace

std::string MediaHeaderToHex(const MEDIA_HEADER_T& stHeader) {
  static const char kDigits[] = "0123456789abcdef";
  const uint8_t* pBytes = reinterpret_cast<const uint8_t*>(&stHeader);
  std::string strHex;
  // Takes the bytes as they lie in memory, so the struct's field order and padding are part of the
  // announced text. A byte 0x4A becomes "4a".
  for (uint32_t i = 0; i < kMediaHeaderSize; ++i) {
    strHex += kDigits[pBytes[i] >> 4];
    strHex += kDigits[pBytes[i] & 0x0F];
  }
  return strHex;
}

void DescribeMediaHeader(const MEDIA_HEADER_T& stHeader, SdpDescription* pOut) {
  const PushCodec* pVideo = FindCodec(kVideoCodecs, stHeader.uVideoCodec);
  const PushCodec* pAudio = FindCodec(kAudioCodecs, stHeader.uAudioCodec);
  // Sections from an earlier use of pOut are dropped, so the result has exactly two.
  pOut->vSections.clear();
  // The channel count of 1 is stored but not printed, since WriteSection writes channels for audio
  // only.
  pOut->vSections.push_back(Section("video", "trackID=1", pVideo, pVideo ? pVideo->uVideoClock : 0, 1));
  pOut->vSections.push_back(
      Section("audio", "trackID=2", pAudio, stHeader.uAudioSampleRate, stHeader.uAudioChannels));
  pOut->strMediaInfo = MediaHeaderToHex(stHeader);
}

std::string WriteAnnounceSdp(const SdpDescription& stSdp) {
  std::string strText = "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=Media Presentation\r\n";
  for (const SdpMediaSection& stSection : stSdp.vSections) WriteSection(stSection, &strText);
  // Comes after the last section's lines, although the value belongs to the whole description.
  strText += "a=Media_header:MEDIAINFO=" + stSdp.strMediaInfo + kCrLf;
  return strText;
}
