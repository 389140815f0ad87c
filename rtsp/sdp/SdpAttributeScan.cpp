/*
 * Matches one SDP line at a time against sscanf formats and succeeds only when all the wanted
 * fields were converted. Where a line has several forms, they are tried in turn. Some scans write
 * straight into the caller's targets, so these may be partly filled when the result is false.
 */
#include "rtsp/sdp/SdpAttributeScan.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

// Every string field is scanned with the width kTextSize - 1; numbers with at
// most 9 digits, so that each fits its 32-bit target.
static_assert(SdpAttributeScan::kTextSize == 2048, "scan widths below are 2047");
static_assert(SdpAttributeScan::kMaxMediaInfoLength == 80, "the MEDIAINFO width below is 80");

namespace {

const uint32_t kMaxPort = 65535;

// A '-' that starts a number where "%u" would read one (after white space,
// ':' or '/'): "%u" takes it and wraps the value.
bool HasNegativeNumber(const char* pszLine) {
  // A hyphen inside a word does not count: "x-1" passes, while " -1", ":-1" and "/-1" are refused.
  for (const char* p = strchr(pszLine, '-'); p; p = strchr(p + 1, '-')) {
    bool bAfterSeparator = p > pszLine && (isspace(static_cast<unsigned char>(p[-1])) || p[-1] == ':' || p[-1] == '/');
    if (bAfterSeparator && p[1] >= '0' && p[1] <= '9') return true;
  }
  return false;
}

struct MediaForm {
  const char* pszFormat;
  bool bPortCount;
  SdpAttributeScan::Protocol eProtocol;
};

// A form fits only if sscanf gets past its transport text to the payload format, which gives 3
// conversions. "m=video 5000/2 RTP/AVP 96" stops at the slash in the first form and fits the
// second, whose %*9u skips the count without adding a conversion.
const MediaForm kMediaForms[] = {
    {"m=%2047s %9u RTP/AVP %9u", false, SdpAttributeScan::kProtocolRtp},
    {"m=%2047s %9u/%*9u RTP/AVP %9u", true, SdpAttributeScan::kProtocolRtp},
    {"m=%2047s %9u UDP %9u", false, SdpAttributeScan::kProtocolUdp},
    {"m=%2047s %9u udp %9u", false, SdpAttributeScan::kProtocolUdp},
    {"m=%2047s %9u RAW/RAW/UDP %9u", false, SdpAttributeScan::kProtocolUdp},
    {"m=%2047s %9u RTP/SAVP %9u", false, SdpAttributeScan::kProtocolSrtp},
    {"m=%2047s %9u/%*9u RTP/SAVP %9u", true, SdpAttributeScan::kProtocolSrtp},
};

}  // namespace

bool SdpAttributeScan::ScanMediaLine(const char* pszLine, MediaLine* pOut) {
  if (sscanf(pszLine, "m=%2047s", pOut->szMedium) != 1) pOut->szMedium[0] = '\0';
  if (HasNegativeNumber(pszLine)) return false;
  for (const MediaForm& stForm : kMediaForms) {
    uint32_t uPort = 0;
    uint32_t uFormat = 0;
    char szMedium[kTextSize];
    if (sscanf(pszLine, stForm.pszFormat, szMedium, &uPort, &uFormat) != 3) continue;
    // These limits let the port fit 16 bits and the format 8 bits when the section stores them.
    if (uPort > kMaxPort || uFormat > kMaxPayloadFormat) return false;
    pOut->uPort = uPort;
    pOut->uPayloadFormat = uFormat;
    pOut->eProtocol = stForm.eProtocol;
    return true;
  }
  return false;
}

bool SdpAttributeScan::ScanRtpmap(const char* pszLine, Rtpmap* pOut) {
  pOut->uClockRate = 0;
  pOut->bHasClockRate = true;
  pOut->uChannels = 1;
  if (HasNegativeNumber(pszLine)) return false;
  // The longest form goes first: "a=rtpmap:97 L16/44100/2" converts four fields, and without "/2"
  // three. A shorter form tried first would also match and lose the channels.
  if (sscanf(pszLine, "a=rtpmap: %9u %2047[^/]/%9u/%9u", &pOut->uPayloadType, pOut->szEncoding, &pOut->uClockRate,
             &pOut->uChannels) == 4) {
    return true;
  }
  pOut->uChannels = 1;
  if (sscanf(pszLine, "a=rtpmap: %9u %2047[^/]/%9u", &pOut->uPayloadType, pOut->szEncoding, &pOut->uClockRate) ==
      3) {
    return true;
  }
  pOut->uClockRate = 0;
  pOut->bHasClockRate = false;
  // With no readable rate after a slash, the whole word, slash included, becomes the encoding.
  return sscanf(pszLine, "a=rtpmap: %9u %2047s", &pOut->uPayloadType, pOut->szEncoding) == 2;
}

bool SdpAttributeScan::ScanControl(const char* pszLine, char* pszOut) {
  return sscanf(pszLine, "a=control: %2047s", pszOut) == 1;
}

bool SdpAttributeScan::ScanType(const char* pszLine, char* pszOut) {
  // Reads up to the next space; a tab does not end the value, as it would with %s.
  return sscanf(pszLine, "a=type: %2047[^ ]", pszOut) == 1;
}

bool SdpAttributeScan::ScanCryptoKey(const char* pszLine, char* pszOut) {
  int iTag = 0;
  char szSuite[128];
  // The value ends at ';' or white space, so anything joined to the key by other characters, such
  // as '|', stays in it.
  return sscanf(pszLine, "a=crypto:%9d %127s inline: %2047[^; \t\r\n]", &iTag, szSuite, pszOut) == 3;
}

bool SdpAttributeScan::ScanMediaInfo(const char* pszLine, char* pszOut) {
  return sscanf(pszLine, "a=Media_header:MEDIAINFO=%80s", pszOut) == 1;
}

bool SdpAttributeScan::ScanRange(const char* pszLine, double* pdStart, double* pdEnd) {
  // An open range such as "npt=0-" converts just one number and is refused.
  return sscanf(pszLine, "a=range:npt=%lg-%lg", pdStart, pdEnd) == 2;
}
