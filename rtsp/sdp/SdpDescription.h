// An SDP text read once into plain values: the session-level attributes and
// the media sections in their order. Reading stops at the first line that is
// neither empty nor a lower-case type letter followed by '='. The first line
// is only validated; lines of kMaxCopySize characters or more are skipped.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "rtsp/sdp/SdpMediaSection.h"
#include "vqc.h"

struct SdpDescription {
  static constexpr int32_t kResultBadArgument = VQC_ERR_PARAM;
  static constexpr int32_t kResultNoMemory = VQC_ERR_CREATE;

  // 0 when the text was read (up to an invalid line, if any);
  // kResultBadArgument for a null or empty text or a null record;
  // kResultNoMemory when the values cannot be stored.
  static int32_t Parse(const char* pszText, SdpDescription* pOut);

  // Session level: the last value given, empty when none is.
  std::string strControl;
  std::string strType;
  std::vector<SdpRange> vRanges;
  // "a=Media_header:MEDIAINFO=" of any level, the last one.
  std::string strMediaInfo;
  std::vector<SdpMediaSection> vSections;
  // Where reading stopped: the invalid line follows the last section's lines,
  // or the session lines when there is no section.
  bool bStoppedAtInvalidLine = false;
  uint32_t uInvalidLineOffset = 0;
  // Attribute lines skipped for their length.
  uint32_t uLinesNotRead = 0;
};
