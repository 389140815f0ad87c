// The text of an RTSP request and its masked form for log lines.
#pragma once

#include <stdint.h>

#include <string>

extern const char kRtspDefaultUserAgentLine[];

struct RtspRequestFields {
  const char* pszMethod = nullptr;
  const char* pszRequestUri = nullptr;
  uint32_t uCSeq = 0;
  const char* pszAuthorizationLine = nullptr;  // a whole line with its CRLF, or null
  const char* pszUserAgent = nullptr;          // the host's text, replacing the whole line; null or empty: default
  const char* pszSession = nullptr;            // null or empty: no Session line
  const char* pszEnding = nullptr;             // header lines and the blank line; null: "\r\n"
};

// The request URI: the base when there is no control URL; a relative control
// URL joined to the base with one '/'; an absolute one unchanged. False when
// memory runs out.
bool JoinRtspRequestUri(const char* pszBase, const char* pszControl, bool bRelative, std::string* pOut);

// Request line, CSeq, Authorization, User-Agent, Session, then the ending.
// False when memory runs out.
bool BuildRtspRequestText(const RtspRequestFields& stFields, std::string* pOut);

// A copy for log lines: credentials and secret query values of the
// request-line URL masked, the values of Authorization lines and the
// nonce, opaque and response parameters of authentication lines replaced
// by "***". False when memory runs out.
bool MaskRtspTextForLog(const char* pszText, std::string* pOut);
