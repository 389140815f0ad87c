/*
 * Composes the text of outgoing requests and makes copies of RTSP text with the secrets removed
 * for logging. JoinRtspRequestUri forms the target and BuildRtspRequestText puts the header lines
 * in order around it. MaskRtspTextForLog works line by line and picks a masking rule by header
 * name, keeping the line ends as they were. The three public functions turn a failed allocation
 * into false, after which the output string may be incomplete.
 */
#include "rtsp/RtspRequestText.h"

#include <string.h>

#include <new>

#include "foundation/log/Log.h"
#include "zrt.h"

const char kRtspDefaultUserAgentLine[] = "User-Agent: KelPlayer-LumPlayer1.0";

namespace {

const char kCrLf[] = "\r\n";
const char kMask[] = "***";

bool IsEmpty(const char* psz) { return !psz || *psz == '\0'; }

bool StartsWithNoCase(const char* p, size_t uLen, const char* pszPrefix) {
  size_t uPrefix = strlen(pszPrefix);
  return uLen >= uPrefix && ZRT_Strncasecmp(p, pszPrefix, static_cast<uint32_t>(uPrefix)) == 0;
}

void AppendMaskedUrl(const char* p, size_t uLen, std::string* pOut) {
  std::string strUrl(p, uLen);
  char* pszMasked = MaskUrlCredentials(strUrl.c_str());
  // Without a masked copy the whole URL is replaced, so the plain one does not reach the log.
  pOut->append(pszMasked ? pszMasked : kMask);
  delete[] pszMasked;
}

// "METHOD URI VERSION": the URI masked.
void AppendRequestLine(const char* p, size_t uLen, std::string* pOut) {
  const char* pEnd = p + uLen;
  const char* pUri = static_cast<const char*>(memchr(p, ' ', uLen));
  if (!pUri) {
    pOut->append(p, uLen);
    return;
  }
  ++pUri;
  const char* pUriEnd = static_cast<const char*>(memchr(pUri, ' ', static_cast<size_t>(pEnd - pUri)));
  if (!pUriEnd) pUriEnd = pEnd;
  pOut->append(p, static_cast<size_t>(pUri - p));
  AppendMaskedUrl(pUri, static_cast<size_t>(pUriEnd - pUri), pOut);
  pOut->append(pUriEnd, static_cast<size_t>(pEnd - pUriEnd));
}

// The value of a header line after its name and blanks.
const char* ValueStart(const char* p, const char* pEnd, size_t uNameLen) {
  p += uNameLen;
  while (p < pEnd && (*p == ' ' || *p == '\t')) ++p;
  return p;
}

// An authentication line with the values of its secret parameters masked.
void AppendChallengeLine(const char* p, size_t uLen, std::string* pOut) {
  static const char* const kSecretParams[] = {"nonce=", "opaque=", "response=", "cnonce="};
  const char* pEnd = p + uLen;
  while (p < pEnd) {
    // A name counts only at the start of the line or after a separator, which keeps "nonce=" from
    // matching inside "cnonce=". The test for the line start comes first so that p[-1] is not read
    // there.
    bool bParamStart = p == pEnd - uLen || p[-1] == ' ' || p[-1] == ',' || p[-1] == '\t';
    const char* pszParam = nullptr;
    for (const char* pszName : kSecretParams) {
      if (bParamStart && StartsWithNoCase(p, static_cast<size_t>(pEnd - p), pszName)) pszParam = pszName;
    }
    if (!pszParam) {
      pOut->push_back(*p++);
      continue;
    }
    size_t uNameLen = strlen(pszParam);
    pOut->append(p, uNameLen);
    p += uNameLen;
    bool bQuoted = p < pEnd && *p == '"';
    if (bQuoted) ++p;
    while (p < pEnd && (bQuoted ? *p != '"' : (*p != ',' && *p != ' '))) ++p;
    // Only the opening quote is written here; the closing one is still at p and is copied by the
    // next pass. Thus nonce="abc" becomes nonce="***", while an unquoted value ends at a comma or
    // blank.
    if (bQuoted) pOut->push_back('"');
    pOut->append(kMask);
  }
}

void AppendMaskedLine(const char* p, size_t uLen, bool bFirst, std::string* pOut) {
  const char* pEnd = p + uLen;
  if (StartsWithNoCase(p, uLen, "Authorization:") || StartsWithNoCase(p, uLen, "Proxy-Authorization:")) {
    // The matched prefix contains the colon, so memchr cannot return null. Everything after it is
    // replaced, including the scheme name.
    pOut->append(p, static_cast<const char*>(memchr(p, ':', uLen)) + 1 - p);
    pOut->append(" ").append(kMask);
  } else if (StartsWithNoCase(p, uLen, "WWW-Authenticate:")) {
    AppendChallengeLine(p, uLen, pOut);
  } else if (StartsWithNoCase(p, uLen, "Location:") || StartsWithNoCase(p, uLen, "Content-Base:")) {
    const char* pValue = ValueStart(p, pEnd, static_cast<const char*>(memchr(p, ':', uLen)) + 1 - p);
    pOut->append(p, static_cast<size_t>(pValue - p));
    AppendMaskedUrl(pValue, static_cast<size_t>(pEnd - pValue), pOut);
  } else if (bFirst) {
    // Tried after the header names, so text that begins with a header line is masked by that
    // header's rule.
    AppendRequestLine(p, uLen, pOut);
  } else {
    pOut->append(p, uLen);
  }
}

}  // namespace

// An empty control gives the base and a control that is not relative replaces it. A relative one
// is appended with one slash added if needed: "a/b" and "track1" give "a/b/track1", as do "a/b/"
// and "track1".
bool JoinRtspRequestUri(const char* pszBase, const char* pszControl, bool bRelative, std::string* pOut) {
  try {
    const char* pszBaseText = pszBase ? pszBase : "";
    if (IsEmpty(pszControl)) {
      pOut->assign(pszBaseText);
    } else if (!bRelative) {
      pOut->assign(pszControl);
    } else {
      pOut->assign(pszBaseText);
      if (!pOut->empty() && pOut->back() != '/') pOut->push_back('/');
      pOut->append(pszControl);
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool BuildRtspRequestText(const RtspRequestFields& stFields, std::string* pOut) {
  try {
    std::string& str = *pOut;
    str.clear();
    str.append(stFields.pszMethod ? stFields.pszMethod : "").append(" ");
    str.append(stFields.pszRequestUri ? stFields.pszRequestUri : "").append(" RTSP/1.0").append(kCrLf);
    str.append("CSeq: ").append(std::to_string(stFields.uCSeq)).append(kCrLf);
    // Appended as it stands, so the authorization line must bring its own line end, unlike the
    // user agent line below, which gets one here.
    if (stFields.pszAuthorizationLine) str.append(stFields.pszAuthorizationLine);
    str.append(IsEmpty(stFields.pszUserAgent) ? kRtspDefaultUserAgentLine : stFields.pszUserAgent).append(kCrLf);
    if (!IsEmpty(stFields.pszSession)) str.append("Session: ").append(stFields.pszSession).append(kCrLf);
    // The default is the blank line that closes the header. An ending from the caller takes its
    // place and so has to contain that blank line itself, after any further headers and before a
    // body.
    str.append(stFields.pszEnding ? stFields.pszEnding : kCrLf);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool MaskRtspTextForLog(const char* pszText, std::string* pOut) {
  try {
    pOut->clear();
    if (!pszText) return true;
    bool bFirst = true;
    const char* p = pszText;
    while (*p) {
      size_t uLineLen = strcspn(p, "\r\n");
      AppendMaskedLine(p, uLineLen, bFirst, pOut);
      bFirst = false;
      p += uLineLen;
      // A run of line ends is copied in one step, so the blank line after the header is preserved.
      // Body lines then pass through the same rules as header lines.
      size_t uEndLen = strspn(p, "\r\n");
      pOut->append(p, uEndLen);
      p += uEndLen;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
