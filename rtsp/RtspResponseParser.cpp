#include "rtsp/RtspResponseParser.h"

#include <ctype.h>
#include <math.h>
#include <string.h>

#include "zrt.h"

namespace {

const uint32_t kMaxInterleavedChannel = 255;

struct HeaderName {
  const char* pszName;
  uint32_t uLen;
  RtspHeaderKind eKind;
};

#define RTSP_HEADER(name, kind) {name, sizeof(name) - 1, kind}
const HeaderName kHeaderNames[] = {
    RTSP_HEADER("CSeq:", kRtspHeaderCSeq),
    RTSP_HEADER("Content-Length:", kRtspHeaderContentLength),
    RTSP_HEADER("Content-Base:", kRtspHeaderContentBase),
    RTSP_HEADER("Session:", kRtspHeaderSession),
    RTSP_HEADER("Transport:", kRtspHeaderTransport),
    RTSP_HEADER("Scale:", kRtspHeaderScale),
    RTSP_HEADER("Range:", kRtspHeaderRange),
    RTSP_HEADER("RTP-Info:", kRtspHeaderRtpInfo),
    RTSP_HEADER("WWW-Authenticate:", kRtspHeaderWwwAuthenticate),
    RTSP_HEADER("Public:", kRtspHeaderPublic),
    RTSP_HEADER("Allow:", kRtspHeaderAllow),
    RTSP_HEADER("Location:", kRtspHeaderLocation),
};
#undef RTSP_HEADER

bool IsSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* SkipSpace(const char* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

bool StartsWith(const char* psz, const char* pszPrefix) { return strncmp(psz, pszPrefix, strlen(pszPrefix)) == 0; }

bool StartsWithNoCase(const char* psz, const char* pszPrefix) {
  return ZRT_Strncasecmp(psz, pszPrefix, static_cast<uint32_t>(strlen(pszPrefix))) == 0;
}

// Digits after optional white space and '+', up to uMax; *ppsz moves past them.
bool ReadBounded(const char** ppsz, uint64_t ullMax, uint64_t* pullOut) {
  const char* p = SkipSpace(*ppsz);
  if (*p == '+') ++p;
  if (!IsDigit(*p)) return false;
  uint64_t ullValue = 0;
  for (; IsDigit(*p); ++p) {
    ullValue = ullValue * 10 + static_cast<uint64_t>(*p - '0');
    if (ullValue > ullMax) return false;
  }
  *pullOut = ullValue;
  *ppsz = p;
  return true;
}

bool ReadU16(const char** ppsz, uint16_t* puOut) {
  uint64_t ullValue = 0;
  if (!ReadBounded(ppsz, UINT16_MAX, &ullValue)) return false;
  *puOut = static_cast<uint16_t>(ullValue);
  return true;
}

bool ReadU32(const char** ppsz, uint32_t* puOut) {
  uint64_t ullValue = 0;
  if (!ReadBounded(ppsz, UINT32_MAX, &ullValue)) return false;
  *puOut = static_cast<uint32_t>(ullValue);
  return true;
}

// A signed decimal of 32 bits after optional white space ("%d" without its wrap).
bool ReadI32(const char** ppsz, int32_t* piOut) {
  const char* p = SkipSpace(*ppsz);
  bool bNegative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  uint64_t ullValue = 0;
  if (!IsDigit(*p) || !ReadBounded(&p, bNegative ? 0x80000000ULL : 0x7fffffffULL, &ullValue)) return false;
  *piOut = bNegative ? static_cast<int32_t>(-static_cast<int64_t>(ullValue)) : static_cast<int32_t>(ullValue);
  *ppsz = p;
  return true;
}

// Matches a pattern as scanf does: a blank matches any run of white space
// (none included), every other character itself.
bool MatchPattern(const char** ppsz, const char* pszPattern) {
  const char* p = *ppsz;
  for (; *pszPattern; ++pszPattern) {
    if (*pszPattern == ' ') {
      p = SkipSpace(p);
    } else if (*p++ != *pszPattern) {
      return false;
    }
  }
  *ppsz = p;
  return true;
}

// Exactly uCount digits as a number.
bool ReadFixedDigits(const char** ppsz, uint32_t uCount, int32_t* piOut) {
  const char* p = *ppsz;
  int32_t iValue = 0;
  for (uint32_t i = 0; i < uCount; ++i, ++p) {
    if (!IsDigit(*p)) return false;
    iValue = iValue * 10 + (*p - '0');
  }
  *piOut = iValue;
  *ppsz = p;
  return true;
}

// "YYYYMMDDThhmmssZ" as microseconds since 1970 (UTC).
bool ReadClockTime(const char** ppsz, double* pdOut) {
  const char* p = *ppsz;
  ZRT_ExpTime stTime;
  memset(&stTime, 0, sizeof(stTime));
  int32_t iYear = 0, iMonth = 0;
  if (!ReadFixedDigits(&p, 4, &iYear) || !ReadFixedDigits(&p, 2, &iMonth) ||
      !ReadFixedDigits(&p, 2, &stTime.tm_mday) || *p++ != 'T' || !ReadFixedDigits(&p, 2, &stTime.tm_hour) ||
      !ReadFixedDigits(&p, 2, &stTime.tm_min) || !ReadFixedDigits(&p, 2, &stTime.tm_sec) || *p++ != 'Z') {
    return false;
  }
  stTime.tm_year = iYear - 1900;
  stTime.tm_mon = iMonth - 1;
  int64_t llTime = 0;
  if (ZRT_TimeFromExpTime(&llTime, &stTime) != 0) return false;
  *pdOut = static_cast<double>(llTime);
  *ppsz = p;
  return true;
}

bool ParseClockRange(const char* pszValue, RtspRangeValue* pOut) {
  const char* p = pszValue + strlen("clock=");
  double dStart = 0.0, dEnd = 0.0;
  if (!ReadClockTime(&p, &dStart) || *p++ != '-' || !ReadClockTime(&p, &dEnd)) return false;
  pOut->eForm = kRtspRangeClock;
  pOut->dStart = dStart;
  pOut->dEnd = dEnd;
  return true;
}

bool ParseNptRange(const char* pszValue, RtspRangeValue* pOut) {
  const char* p = pszValue + strlen("npt=");
  double dStart = 0.0;
  if (ParseRtspDecimal(&p, &dStart)) {
    double dEnd = 0.0;
    pOut->dStart = dStart;
    if (*p == '-' && (++p, ParseRtspDecimal(&p, &dEnd))) {
      pOut->eForm = kRtspRangeNpt;
      pOut->dEnd = dEnd;
    } else {
      pOut->eForm = kRtspRangeNptOpen;
    }
    return true;
  }
  if (strcmp(pszValue, "npt=now-") != 0) return false;
  pOut->eForm = kRtspRangeNptNow;
  pOut->dStart = 0.0;
  pOut->dEnd = 0.0;
  return true;
}

// One ';'-separated parameter of a Transport value; pOut collects it.
struct TransportParts {
  bool bServerPort = false, bClientPort = false, bInterleaved = false;
  bool bUnicast = false, bMulticastPort = false;
  uint16_t uServerPort = 0, uClientPort = 0, uMulticastPort = 0;
  uint8_t uRtpChannel = kRtspNoChannel, uRtcpChannel = kRtspNoChannel;
  bool bBadChannel = false;
  const char* pszSource = nullptr;
  const char* pszDestination = nullptr;
};

bool ReadPortParam(const char* pszParam, const char* pszName, uint16_t* puPort) {
  if (!StartsWith(pszParam, pszName)) return false;
  const char* p = pszParam + strlen(pszName);
  return ReadU16(&p, puPort);
}

bool ReadInterleaved(const char* pszParam, TransportParts* pParts) {
  if (!StartsWith(pszParam, "interleaved=")) return false;
  const char* p = pszParam + strlen("interleaved=");
  uint32_t uRtp = 0, uRtcp = 0;
  if (!ReadU32(&p, &uRtp) || *p++ != '-' || !ReadU32(&p, &uRtcp)) return false;
  // A frame carries its channel in one byte.
  if (uRtp > kMaxInterleavedChannel || uRtcp > kMaxInterleavedChannel) {
    pParts->bBadChannel = true;
    return true;
  }
  pParts->uRtpChannel = static_cast<uint8_t>(uRtp);
  pParts->uRtcpChannel = static_cast<uint8_t>(uRtcp);
  pParts->bInterleaved = true;
  return true;
}

// The text after a name, letter case ignored; an empty text does not fit.
bool ReadAddressParam(const char* pszParam, const char* pszName, const char** ppszOut) {
  if (!StartsWithNoCase(pszParam, pszName) || pszParam[strlen(pszName)] == '\0') return false;
  *ppszOut = pszParam + strlen(pszName);
  return true;
}

void ReadTransportParam(const char* pszParam, TransportParts* pParts) {
  uint16_t uPort = 0;
  if (ReadPortParam(pszParam, "server_port=", &pParts->uServerPort)) {
    pParts->bServerPort = true;
  } else if (ReadPortParam(pszParam, "client_port=", &pParts->uClientPort)) {
    pParts->bClientPort = true;
  } else if (ReadAddressParam(pszParam, "source=", &pParts->pszSource)) {
  } else if (ReadInterleaved(pszParam, pParts)) {
  } else if (strcmp(pszParam, "unicast") == 0) {
    pParts->bUnicast = true;
  } else if (ReadAddressParam(pszParam, "destination=", &pParts->pszDestination)) {
  } else if (ReadPortParam(pszParam, "port=", &uPort)) {
    pParts->uMulticastPort = uPort;
    pParts->bMulticastPort = true;
  }
}

// Reads an RTP-Info parameter into the outputs (url, seq or rtptime).
void ReadRtpInfoParam(const char* pszParam, const char* pszEnd, char* pszUrl, bool* pbHasUrl, uint16_t* puSeq,
                      uint32_t* puTimestamp) {
  while (pszParam < pszEnd && (*pszParam == ' ' || *pszParam == '\t')) ++pszParam;
  if (StartsWith(pszParam, "url=")) {
    const char* p = pszParam + 4;
    while (p < pszEnd && IsSpace(*p)) ++p;
    const char* pszStart = p;
    while (p < pszEnd && !IsSpace(*p)) ++p;
    if (p == pszStart) return;
    memcpy(pszUrl, pszStart, static_cast<size_t>(p - pszStart));
    pszUrl[p - pszStart] = '\0';
    *pbHasUrl = true;
  } else if (StartsWith(pszParam, "seq=")) {
    const char* p = pszParam + 4;
    uint16_t uSeq = 0;
    if (ReadU16(&p, &uSeq) && p <= pszEnd) *puSeq = uSeq;
  } else if (StartsWith(pszParam, "rtptime=")) {
    const char* p = pszParam + 8;
    uint32_t uTs = 0;
    if (ReadU32(&p, &uTs) && p <= pszEnd) *puTimestamp = uTs;
  }
}

const char* EndOfRtpInfoParam(const char* p) {
  while (*p && *p != ';' && *p != ',') ++p;
  return p;
}

}  // namespace

bool NextRtspLine(char** ppszText, char** ppszLine) {
  char* p = *ppszText;
  if (!p || *p == '\0') return false;
  *ppszLine = p;
  while (*p && *p != '\r' && *p != '\n') ++p;
  if (*p == '\r' && p[1] == '\n') {
    *p = '\0';
    p += 2;
  } else if (*p) {
    *p++ = '\0';
  }
  *ppszText = p;
  return true;
}

RtspHeaderKind ClassifyRtspHeader(const char* pszLine, const char** ppszValue) {
  for (const HeaderName& stName : kHeaderNames) {
    if (ZRT_Strncasecmp(pszLine, stName.pszName, stName.uLen) != 0) continue;
    const char* pszValue = pszLine + stName.uLen;
    while (*pszValue == ' ' || *pszValue == '\t') ++pszValue;
    if (*pszValue == '\0') return kRtspHeaderOther;
    *ppszValue = pszValue;
    return stName.eKind;
  }
  return kRtspHeaderOther;
}

bool ParseRtspUnsigned(const char* pszValue, uint32_t* puOut) { return pszValue && ReadU32(&pszValue, puOut); }

bool ParseRtspStatusLine(const char* pszLine, uint32_t* puCode) {
  if (!pszLine || !StartsWith(pszLine, "RTSP/")) return false;
  const char* p = SkipSpace(pszLine + 5);
  if (*p == '\0') return false;
  while (*p && !IsSpace(*p)) ++p;
  return ReadU32(&p, puCode);
}

RtspSessionResult ParseRtspSession(const char* pszValue, RtspSessionValue* pOut) {
  pOut->szId[0] = '\0';
  pOut->bHasTimeout = false;
  pOut->iTimeout = 0;
  const char* pszEnd = strchr(pszValue, ';');
  size_t uLen = pszEnd ? static_cast<size_t>(pszEnd - pszValue) : strlen(pszValue);
  if (uLen == 0) return kRtspSessionMissing;
  if (uLen > kRtspMaxSessionIdLen) return kRtspSessionTooLong;
  memcpy(pOut->szId, pszValue, uLen);
  pOut->szId[uLen] = '\0';
  const char* p = pszValue + uLen;
  int32_t iTimeout = 0;
  if (MatchPattern(&p, "; timeout = ") && ReadI32(&p, &iTimeout) && iTimeout > 0) {
    pOut->bHasTimeout = true;
    pOut->iTimeout = iTimeout;
  }
  return kRtspSessionOk;
}

bool ParseRtspTransport(char* pszValue, RtspTransportValue* pOut) {
  pOut->pszAddress = nullptr;
  pOut->uPort = 0;
  pOut->uRtpChannel = kRtspNoChannel;
  pOut->uRtcpChannel = kRtspNoChannel;
  pOut->bBadChannel = false;
  if (!pszValue) return false;
  TransportParts stParts;
  char* p = pszValue;
  while (*p) {
    char* pszParam = p;
    while (*p && *p != ';') ++p;
    if (*p) *p++ = '\0';
    if (*pszParam) ReadTransportParam(pszParam, &stParts);
  }
  if (stParts.bBadChannel) {
    pOut->bBadChannel = true;
    return false;
  }
  if (!stParts.bUnicast && stParts.pszDestination && stParts.bMulticastPort) {
    pOut->pszAddress = stParts.pszDestination;
    pOut->uPort = stParts.uMulticastPort;
  } else if (stParts.bServerPort || stParts.bClientPort || stParts.bInterleaved) {
    pOut->pszAddress = stParts.pszSource;
    pOut->uPort = stParts.bServerPort ? stParts.uServerPort : stParts.uClientPort;
  } else {
    return false;
  }
  pOut->uRtpChannel = stParts.uRtpChannel;
  pOut->uRtcpChannel = stParts.uRtcpChannel;
  return true;
}

bool ParseRtspRtpInfoEntry(const char** ppszPos, char* pszUrl, bool* pbHasUrl, uint16_t* puSeq,
                           uint32_t* puTimestamp) {
  if (!ppszPos || !*ppszPos) return false;
  const char* p = *ppszPos;
  while (*p == ',' || *p == ' ') ++p;
  const char* pszParamEnd = EndOfRtpInfoParam(p);
  if (pszParamEnd == p) return false;
  for (;;) {
    ReadRtpInfoParam(p, pszParamEnd, pszUrl, pbHasUrl, puSeq, puTimestamp);
    p = pszParamEnd;
    if (*p != ';') break;
    pszParamEnd = EndOfRtpInfoParam(p + 1);
    if (pszParamEnd == p + 1) break;
    ++p;
  }
  *ppszPos = p;
  return true;
}

bool ParseRtspRange(const char* pszValue, RtspRangeValue* pOut) {
  pOut->eForm = kRtspRangeInvalid;
  pOut->dStart = 0.0;
  pOut->dEnd = -1.0;
  if (!pszValue) return false;
  if (StartsWith(pszValue, "npt=")) return ParseNptRange(pszValue, pOut);
  if (StartsWith(pszValue, "clock=")) return ParseClockRange(pszValue, pOut);
  return false;
}

bool ParseRtspScale(const char* pszValue, float* pfScale) {
  double dScale = 0.0;
  if (!pszValue || !ParseRtspDecimal(&pszValue, &dScale)) return false;
  *pfScale = static_cast<float>(dScale);
  return true;
}

bool ParseRtspDecimal(const char** ppsz, double* pdOut) {
  const char* p = SkipSpace(*ppsz);
  bool bNegative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  double dValue = 0.0;
  bool bDigits = false;
  for (; IsDigit(*p); ++p, bDigits = true) dValue = dValue * 10.0 + (*p - '0');
  if (*p == '.') {
    double dScale = 0.1;
    for (++p; IsDigit(*p); ++p, bDigits = true, dScale /= 10.0) dValue += (*p - '0') * dScale;
  }
  if (!bDigits || !isfinite(dValue)) return false;
  *pdOut = bNegative ? -dValue : dValue;
  *ppsz = p;
  return true;
}

void RemoveRtspUrlUserInfo(char* pszUrl) {
  if (!pszUrl) return;
  char* pszScheme = strstr(pszUrl, "://");
  char* pszAuthority = pszScheme ? pszScheme + 3 : pszUrl;
  size_t uAuthorityLen = strcspn(pszAuthority, "/?#");
  char* pszAt = nullptr;
  for (char* p = pszAuthority; p < pszAuthority + uAuthorityLen; ++p) {
    if (*p == '@') pszAt = p;
  }
  if (pszAt) memmove(pszAuthority, pszAt + 1, strlen(pszAt + 1) + 1);
}
