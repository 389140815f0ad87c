// The line stepping of an SDP text and every line scan on each line copy,
// as the description parse runs them: every value fits its target, and no
// number read can exceed nine digits.
#include <string.h>

#include "fuzz/FuzzInput.h"
#include "rtsp/sdp/SdpAttributeScan.h"
#include "rtsp/sdp/SdpLine.h"

namespace {

typedef SdpAttributeScan Scan;
const uint32_t kNineDigits = 999999999u;

void ScanLine(const char* pszLine) {
  Scan::MediaLine stMedia;
  if (Scan::ScanMediaLine(pszLine, &stMedia)) {
    FUZZ_CHECK(stMedia.uPort <= 65535 && stMedia.uPayloadFormat <= Scan::kMaxPayloadFormat);
  }
  FUZZ_CHECK(strlen(stMedia.szMedium) < Scan::kTextSize);
  Scan::Rtpmap stMap;
  if (Scan::ScanRtpmap(pszLine, &stMap)) {
    FUZZ_CHECK(stMap.uPayloadType <= kNineDigits && stMap.uClockRate <= kNineDigits && stMap.uChannels <= kNineDigits);
    FUZZ_CHECK(strlen(stMap.szEncoding) < Scan::kTextSize);
  }
  std::vector<char> value(Scan::kTextSize);
  if (Scan::ScanControl(pszLine, value.data())) FUZZ_CHECK(strlen(value.data()) < Scan::kTextSize);
  if (Scan::ScanType(pszLine, value.data())) FUZZ_CHECK(strlen(value.data()) < Scan::kTextSize);
  if (Scan::ScanCryptoKey(pszLine, value.data())) FUZZ_CHECK(strlen(value.data()) < Scan::kTextSize);
  std::vector<char> info(Scan::kMaxMediaInfoLength + 1);
  if (Scan::ScanMediaInfo(pszLine, info.data())) FUZZ_CHECK(strlen(info.data()) <= Scan::kMaxMediaInfoLength);
  double dStart = 0.0, dEnd = 0.0;
  Scan::ScanRange(pszLine, &dStart, &dEnd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  std::string strText(reinterpret_cast<const char*>(pData), strnlen(reinterpret_cast<const char*>(pData), nSize));
  const char* pszEnd = strText.c_str() + strText.size();
  if (strText.empty()) return 0;
  for (const char* p = strText.c_str(); p; p = SdpLine::Next(p)) {
    FUZZ_CHECK(p < pszEnd);
    SdpLine::IsValid(p);
    // An exactly sized copy, so that ASan sees a scan that reads past it.
    std::vector<char> line(SdpLine::Length(p) + 1);
    FUZZ_CHECK(SdpLine::Copy(p, line.data(), static_cast<uint32_t>(line.size())));
    FUZZ_CHECK(!SdpLine::Copy(p, line.data(), static_cast<uint32_t>(line.size() - 1)));
    if (line.size() <= SdpLine::kMaxCopySize) ScanLine(line.data());
  }
  return 0;
}
