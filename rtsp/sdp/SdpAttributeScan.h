// The line forms that a media session reads from an SDP text, each scanned
// from a terminated copy of one line (SdpLine::Copy) into targets at least
// as large as that copy, so that no field can be cut or overrun.
#pragma once

#include <stdint.h>

#include "rtsp/sdp/SdpLine.h"

class SdpAttributeScan {
 public:
  static constexpr uint32_t kTextSize = SdpLine::kMaxCopySize;
  static constexpr uint32_t kMaxPayloadFormat = 127;

  enum Protocol { kProtocolRtp, kProtocolUdp, kProtocolSrtp };

  struct MediaLine {
    char szMedium[kTextSize];
    uint32_t uPort;
    uint32_t uPayloadFormat;
    Protocol eProtocol;
  };

  struct Rtpmap {
    uint32_t uPayloadType;
    char szEncoding[kTextSize];
    uint32_t uClockRate;  // 0 when the line gives none
    bool bHasClockRate;
    uint32_t uChannels;  // 1 when the line gives none
  };

  // Characters of the "a=Media_header:MEDIAINFO=" value that are read.
  static constexpr uint32_t kMaxMediaInfoLength = 80;

  // "m=<medium> <port>[/<count>] <transport> <format> ...": true for a known
  // transport with a port up to 65535 and a payload format up to 127. The
  // medium is read (empty when there is none) whatever the rest holds.
  // A negative number refuses this line and an rtpmap line.
  static bool ScanMediaLine(const char* pszLine, MediaLine* pOut);
  static bool ScanRtpmap(const char* pszLine, Rtpmap* pOut);
  // "a=control:", "a=type:" and the inline key of "a=crypto:": the value
  // into a buffer of kTextSize bytes.
  static bool ScanControl(const char* pszLine, char* pszOut);
  static bool ScanType(const char* pszLine, char* pszOut);
  static bool ScanCryptoKey(const char* pszLine, char* pszOut);
  // The first word of "a=Media_header:MEDIAINFO=", cut to kMaxMediaInfoLength
  // characters, into a buffer of kMaxMediaInfoLength + 1 bytes.
  static bool ScanMediaInfo(const char* pszLine, char* pszOut);
  // "a=range:npt=<start>-<end>" with both numbers.
  static bool ScanRange(const char* pszLine, double* pdStart, double* pdEnd);
};
