// An SDP text read as the DESCRIBE answer's body is read: the description
// parse, then the media header built from it. Sections are pieces of the
// text, and reading stops inside it.
#include <string.h>

#include "fuzz/FuzzInput.h"
#include "rtsp/MediaHeader.h"
#include "rtsp/sdp/SdpDescription.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  std::string strText(reinterpret_cast<const char*>(pData), strnlen(reinterpret_cast<const char*>(pData), nSize));
  SdpDescription stSdp;
  int32_t iResult = SdpDescription::Parse(strText.c_str(), &stSdp);
  if (strText.empty()) {
    FUZZ_CHECK(iResult == SdpDescription::kResultBadArgument);
    return 0;
  }
  FUZZ_CHECK(iResult == 0);
  if (stSdp.bStoppedAtInvalidLine) FUZZ_CHECK(stSdp.uInvalidLineOffset < strText.size());
  for (const SdpMediaSection& stSection : stSdp.vSections) {
    FUZZ_CHECK(stSection.strLines.compare(0, 2, "m=") == 0);
    FUZZ_CHECK(strText.find(stSection.strLines) != std::string::npos);
    if (!stSection.bMediaLineRead) continue;
    FUZZ_CHECK(stSection.uPayloadFormat <= 127);
    for (const SdpRtpmap& stMap : stSection.vRtpmaps) {
      // At most nine digits each: a larger value could only come from a wrapped sign.
      FUZZ_CHECK(stMap.uClockRate <= 999999999u && stMap.uChannels <= 999999999u);
    }
  }
  FUZZ_CHECK(stSdp.strMediaInfo.size() <= SdpAttributeScan::kMaxMediaInfoLength);
  MEDIA_HEADER_T stHeader;
  memset(&stHeader, 0, sizeof(stHeader));
  int32_t iHeader = BuildMediaHeader(stSdp, &stHeader);
  FUZZ_CHECK(iHeader == 0 || iHeader == kMediaHeaderPartlyRead);
  if (stSdp.strMediaInfo.size() != kMediaInfoHexLength) FUZZ_CHECK(memcmp(stHeader.szMagic, "XQTR", 4) == 0);
  return 0;
}
