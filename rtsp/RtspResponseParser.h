// Pure readers of RTSP message text: line splitting, header names and the
// values the client needs. None of them keeps state or allocates; texts
// handed out point into the caller's buffers.
#pragma once

#include <stdint.h>

const uint32_t kRtspMaxMessageLen = 32768;
const uint32_t kRtspMaxSessionIdLen = 127;
const uint8_t kRtspNoChannel = 255;

// The headers the client reads; everything else is kRtspHeaderOther.
enum RtspHeaderKind {
  kRtspHeaderOther = 0,
  kRtspHeaderCSeq,
  kRtspHeaderContentLength,
  kRtspHeaderContentBase,
  kRtspHeaderSession,
  kRtspHeaderTransport,
  kRtspHeaderScale,
  kRtspHeaderRange,
  kRtspHeaderRtpInfo,
  kRtspHeaderWwwAuthenticate,
  kRtspHeaderPublic,
  kRtspHeaderAllow,
  kRtspHeaderLocation,
};

// Cuts the next line off a zero-terminated text: lines end at '\r' or '\n',
// a "\r\n" pair counting as one end. Writes a zero over the line end, points
// *ppszLine at the line and *ppszText after it. False at the end of the text.
bool NextRtspLine(char** ppszText, char** ppszLine);

// The kind of a header line (name matched at the start, letter case ignored,
// colon included) and, in *ppszValue, its value after blanks and tabs.
RtspHeaderKind ClassifyRtspHeader(const char* pszLine, const char** ppszValue);

// A decimal number of up to 32 bits after optional white space ("%u"
// without its wrap): false when no digit follows or the value overflows.
bool ParseRtspUnsigned(const char* pszValue, uint32_t* puOut);

// The status code of "RTSP/<version> <code> ...".
bool ParseRtspStatusLine(const char* pszLine, uint32_t* puCode);

// "Session:" value: the identifier up to the first ';' and an optional
// "; timeout = <n>" after it (a timeout that is not positive is left out).
enum RtspSessionResult { kRtspSessionOk = 0, kRtspSessionMissing, kRtspSessionTooLong };
struct RtspSessionValue {
  char szId[kRtspMaxSessionIdLen + 1];
  bool bHasTimeout;
  int32_t iTimeout;
};
RtspSessionResult ParseRtspSession(const char* pszValue, RtspSessionValue* pOut);

// "Transport:" value, split in place at ';'. Address texts point into it.
// An interleaved channel above 255 refuses the value (bBadChannel).
struct RtspTransportValue {
  const char* pszAddress;  // source or multicast destination; null when none
  uint16_t uPort;          // server port, else client port, else multicast port, else 0
  uint8_t uRtpChannel;     // kRtspNoChannel when no interleaved pair was named
  uint8_t uRtcpChannel;
  bool bBadChannel;
};
bool ParseRtspTransport(char* pszValue, RtspTransportValue* pOut);

// One entry of an "RTP-Info:" value from *ppszPos: its url (copied into
// pszUrl, which holds as many bytes as the whole value), seq and rtptime.
// Values an entry leaves out keep what the caller put there. False when no
// parameter could be read (the position is then unchanged); otherwise the
// position rests on the ',' that ends the entry, or on the end.
bool ParseRtspRtpInfoEntry(const char** ppszPos, char* pszUrl, bool* pbHasUrl, uint16_t* puSeq,
                           uint32_t* puTimestamp);

// "Range:" value. npt times are seconds; clock times microseconds since 1970.
enum RtspRangeForm {
  kRtspRangeInvalid = 0,
  kRtspRangeNpt,      // npt=<start>-<end>
  kRtspRangeNptOpen,  // npt=<start>-
  kRtspRangeNptNow,   // npt=now-
  kRtspRangeClock,    // clock=<start>-<end>
};
struct RtspRangeValue {
  RtspRangeForm eForm;
  double dStart;
  double dEnd;  // set for kRtspRangeNpt and kRtspRangeClock
};
bool ParseRtspRange(const char* pszValue, RtspRangeValue* pOut);

// "Scale:" value: a decimal number.
bool ParseRtspScale(const char* pszValue, float* pfScale);

// Removes "user:password@" from the authority of a URL, in place.
void RemoveRtspUrlUserInfo(char* pszUrl);

// Locale-independent decimal number with optional sign and fraction; *ppsz
// moves past it. False when no digit was read.
bool ParseRtspDecimal(const char** ppsz, double* pdOut);
