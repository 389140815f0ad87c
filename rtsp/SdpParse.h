// Reads the video and audio codecs of an SDP text for the media information
// header: the first payload format of each media line, the rtpmap lines of
// the same section and an optional "a=Media_header:MEDIAINFO=" attribute that
// carries a whole header in hexadecimal.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "vqc.h"
#include "rtsp/MediaHeader.h"

// The parse's result (made and freed by the caller).
struct SdpMediaInfo {
  struct Entry {
    uint32_t uKind;         // 1 video, 0 audio
    uint32_t uPayloadType;  // kNoPayloadType for none
    uint16_t nFormat;       // MediaCodecId
    uint16_t uPresent;
    uint32_t nClock;
  };
  static constexpr uint32_t kNoPayloadType = 0xFFFFFFFF;

  uint32_t uSystemFormat;
  Entry stVideo;
  Entry stAudio;

  // The caller's initial state: format 0, both entries of kind 1 without
  // payload type, codec or clock, not present.
  static SdpMediaInfo MakeEmpty();
};
static_assert(sizeof(SdpMediaInfo) == 36, "SdpMediaInfo is 36 bytes");

class SdpParse {
 public:
  static constexpr int32_t kResultBadArgument = VQC_ERR_PARAM;
  static constexpr int32_t kResultNoMemory = VQC_ERR_CREATE;
  static constexpr int32_t kResultLineRefused = VQC_ERR_STATE;
  // Token positions are 32-bit.
  static constexpr size_t kMaxSdpLength = 0x7FFFFFFF;

  SdpParse() = default;
  SdpParse(const SdpParse&) = delete;
  SdpParse& operator=(const SdpParse&) = delete;

  // 0, kResultLineRefused when a line was refused (all are still read),
  // kResultBadArgument for a null text or record.
  int32_t ParseSdpText(const char* pszSdp, SdpMediaInfo* pInfo);
  // As ParseSdpText; an empty (or over-long) text is kResultBadArgument.
  int32_t Parse(const std::string& strSdp, SdpMediaInfo* pInfo);
  // Writes the header from the result; a MEDIAINFO text of exactly 80
  // characters then replaces all of it. Nothing for a null argument.
  void BuildMediaHeader(const SdpMediaInfo* pInfo, MEDIA_HEADER_T* pHeader) const;

  static uint16_t GetStaticPayloadCodec(uint32_t uPayloadType);

  // Skips delimiters from uStart and reads the token up to the next one.
  // Returns the index of the next token, the string's length when the token
  // ends the string, or -1 when uStart lies outside or no token is left.
  static int32_t GetToken(const std::string& str, const char* pszDelimiters, std::string* pToken, int32_t iStart);
  // GetToken with the delimiters " \t\r\n".
  static int32_t GetWord(const std::string& str, std::string* pWord, int32_t iStart);

 private:
  bool ParseLine(const std::string& strLine, SdpMediaInfo* pInfo);
  bool ParseMediaLine(const std::string& strValue, SdpMediaInfo* pInfo);
  bool ParseRtpmap(const std::string& strValue);
  bool ParseMediaInfoAttribute(const std::string& strValue);

  std::string m_strMediaInfo;
  // The entry of the media section being read; null outside video and audio sections.
  SdpMediaInfo::Entry* m_pSection = nullptr;
};
