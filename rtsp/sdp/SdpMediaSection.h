// One media section of an SDP description as it was read: the media line and
// the attributes of the lines up to the next one.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "rtsp/sdp/SdpAttributeScan.h"

// "a=range:npt=<start>-<end>".
struct SdpRange {
  double dStart;
  double dEnd;
};

// "a=rtpmap:<type> <encoding>[/<clock>[/<channels>]]".
struct SdpRtpmap {
  uint32_t uPayloadType;
  std::string strEncoding;  // as written
  uint32_t uClockRate;      // 0 when the line gives none
  bool bHasClockRate;
  uint32_t uChannels;  // 1 when the line gives none
};

struct SdpMediaSection {
  // The section's text, from its media line up to the next media line.
  std::string strLines;
  // The first word of the media line, also when the rest is not read.
  std::string strMedium;
  // False when the media line has no known form: port, protocol and
  // payload format are then unset.
  bool bMediaLineRead = false;
  uint16_t uPort = 0;
  SdpAttributeScan::Protocol eProtocol = SdpAttributeScan::kProtocolRtp;
  // The first payload format of the media line.
  uint8_t uPayloadFormat = 0;
  // Every rtpmap line, of any payload type, in order.
  std::vector<SdpRtpmap> vRtpmaps;
  std::vector<SdpRange> vRanges;
  // The last value given; empty when none is.
  std::string strControl;
  // An a=control line too long to read: the section's own URL is unknown.
  bool bControlNotRead = false;
  // The inline key of the last crypto line and that whole line.
  std::string strCryptoKey;
  std::string strCryptoLine;
};
