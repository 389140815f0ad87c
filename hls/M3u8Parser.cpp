#include "hls/M3u8Parser.h"

#include <string.h>

#include <new>

#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/MaskedUrl.h"
#include "foundation/log/ReportCodes.h"
#include "foundation/util/StringUtil.h"
#include "foundation/util/UrlPath.h"
#include "vqc.h"

namespace {

const char kTag[] = "HLSC";

bool StartsWith(const std::string& str, const char* pszPrefix) {
  return str.compare(0, strlen(pszPrefix), pszPrefix) == 0;
}

bool Contains(const std::string& str, const char* pszText) { return str.find(pszText) != std::string::npos; }

bool IsHttpUrl(const std::string& str) {
  return str.size() >= 7 && (ZRT_Strncasecmp(str.c_str(), "http://", 7) == 0 ||
                             ZRT_Strncasecmp(str.c_str(), "https://", 8) == 0);
}

// A run of decimal digits at the start of the text, at most ullMax: the
// value, with the digits consumed counted in *pDigits.
bool ReadDecimal(const char* p, uint64_t ullMax, uint64_t* pValue, size_t* pDigits) {
  uint64_t ullValue = 0;
  size_t n = 0;
  while (p[n] >= '0' && p[n] <= '9') {
    ullValue = ullValue * 10 + static_cast<uint64_t>(p[n] - '0');
    // Tested after each digit, so a long run is refused at the digit that passes the limit: with
    // 86400 as the limit, "864001" fails on its sixth digit.
    if (ullValue > ullMax) return false;
    ++n;
  }
  if (n == 0) return false;
  *pValue = ullValue;
  if (pDigits) *pDigits = n;
  return true;
}

// The number after a tag's ':' (blanks allowed before it), within ullMax.
bool ReadTagNumber(const std::string& strLine, size_t nTagLen, uint64_t ullMax, uint64_t* pValue) {
  // nTagLen counts the ':', so it is 15 for "#EXT-X-VERSION:" and the colon sits at index 14. The
  // size test asks for at least one character behind it.
  if (strLine.size() <= nTagLen || strLine[nTagLen - 1] != ':') return false;
  const char* p = strLine.c_str() + nTagLen;
  while (*p == ' ' || *p == '\t') ++p;
  return ReadDecimal(p, ullMax, pValue, nullptr);
}

// Value of NAME in an attribute list: the search starts at the first ':' and
// matches the name anywhere, ignoring case; the value runs from one character
// after it to the next ','.
bool FindAttribute(const std::string& strTag, const char* pszName, std::string* pValue) {
  size_t nPos = strTag.find(':');
  if (nPos == std::string::npos) return false;
  const size_t nName = strlen(pszName);
  for (; nPos + nName <= strTag.size(); ++nPos) {
    if (ZRT_Strncasecmp(strTag.c_str() + nPos, pszName, static_cast<uint32_t>(nName)) != 0) continue;
    size_t nBegin = nPos + nName + 1;
    // A name that ends the line, with or without its '=', has no value.
    if (nBegin >= strTag.size()) return false;
    size_t nEnd = strTag.find(',', nBegin);
    *pValue = strTag.substr(nBegin, nEnd == std::string::npos ? std::string::npos : nEnd - nBegin);
    return true;
  }
  return false;
}

// The quoted URI of an #EXT-X-MAP line, or empty.
std::string MapUri(const std::string& strLine) {
  size_t nBegin = strLine.find("URI=\"");
  if (nBegin == std::string::npos) return std::string();
  nBegin += 5;
  size_t nEnd = strLine.find('"', nBegin);
  // Without a closing quote the URI counts as missing, not as the rest of the line.
  return nEnd == std::string::npos ? std::string() : strLine.substr(nBegin, nEnd - nBegin);
}

}  // namespace

// One parse: the text, where the next line begins, and what the lines set.
struct M3u8Parser::State {
  const char* pText;
  size_t nLen;
  size_t nPos;
  const char* pszBaseUrl;
  M3u8Playlist* pOut;
  uint16_t uVideoCodec = 0;  // from a master playlist's CODECS
  // Left by #EXTINF for the next URI line, which uses it and puts -1 back.
  int32_t nPendingDurationMs = -1;
  bool bMediaSequenceSeen = false;
  // Unlike the duration it is not used up: it applies to the segments that follow until another
  // #EXT-X-MAP replaces it.
  std::string strMapUrl;

  // The next line (without CR or LF), or false at the end of the text.
  bool NextLine(std::string* pLine) {
    if (nPos >= nLen) return false;
    size_t nEnd = nPos;
    while (nEnd < nLen && pText[nEnd] != '\r' && pText[nEnd] != '\n') ++nEnd;
    pLine->assign(pText + nPos, nEnd - nPos);
    while (nEnd < nLen && (pText[nEnd] == '\r' || pText[nEnd] == '\n')) ++nEnd;
    // The whole run of CR and LF has been skipped, so CRLF counts as one break and blank lines
    // vanish. With Parse refusing a break at the start, no returned line is empty, and
    // ParseMediaLine cannot take a blank line for a segment.
    nPos = nEnd;
    return true;
  }
  bool TextHas(const char* pszNeedle) const {
    const size_t nNeedle = strlen(pszNeedle);
    // The sum on the left, instead of nLen - nNeedle, keeps a text shorter than the needle from
    // wrapping around to a huge bound.
    for (size_t i = 0; i + nNeedle <= nLen; ++i) {
      if (memcmp(pText + i, pszNeedle, nNeedle) == 0) return true;
    }
    return false;
  }
  // The system format a segment or map URI implies.
  void NoteFormat(const std::string& strUri) {
    // Both tests look anywhere in the URI, query included. MP4 is tested last and wins when both
    // match; a URI with neither leaves the format as it was, so the last telling URI decides for
    // the playlist.
    if (Contains(strUri, ".ts")) pOut->stFormat.uSystemFormat = kHlsSystemFormatTs;
    if (Contains(strUri, ".mp4") || Contains(strUri, ".m4s")) pOut->stFormat.uSystemFormat = kHlsSystemFormatMp4;
  }
};

std::string M3u8Parser::AbsoluteUrl(const char* pszBaseUrl, const std::string& strUri) {
  if (IsHttpUrl(strUri) || !pszBaseUrl) return strUri;
  const size_t nBase = strlen(pszBaseUrl);
  const size_t nScheme = ZRT_Strncasecmp(pszBaseUrl, "https://", 8) == 0 ? 8 : 7;
  if (nBase <= nScheme) return strUri;
  // The search for the host's end stops at the query or fragment, so a '/' inside "?a=/b" is not
  // taken for the start of the path.
  const size_t nPathEnd = nScheme + strcspn(pszBaseUrl + nScheme, "?#");
  const char* pHostEnd = static_cast<const char*>(memchr(pszBaseUrl + nScheme, '/', nPathEnd - nScheme));
  if (!pHostEnd) return strUri;
  // With /live/a.m3u8 as the base's path, "/x.ts" replaces the whole path, while "x.ts" ends up as
  // /live/x.ts.
  if (!strUri.empty() && strUri[0] == '/') {
    return std::string(pszBaseUrl, static_cast<size_t>(pHostEnd - pszBaseUrl)) + strUri;
  }
  return std::string(pszBaseUrl, UrlDirectoryLength(pszBaseUrl, nBase)) + strUri;
}

int32_t M3u8Parser::Parse(const char* pText, size_t nLen, const char* pszBaseUrl, M3u8Playlist* pOut) try {
  if (!pText || nLen < 1 || !pOut) return VQC_ERR_PARAM;
  State stState;
  stState.pText = pText;
  stState.nLen = strnlen(pText, nLen);
  stState.nPos = 0;
  stState.pszBaseUrl = pszBaseUrl;
  stState.pOut = pOut;
  MaskedUrl masked(pszBaseUrl);
  std::string strFirst;
  if (stState.nLen == 0 || pText[0] == '\r' || pText[0] == '\n') return VQC_ERR_CREATE;
  stState.NextLine(&strFirst);
  if (!StartsWith(strFirst, "#EXTM3U")) {
    std::string strShown = strFirst.substr(0, 64);
    VQC_LOG(5, kTag, "[id:%d]Find \"#EXTM3U\" failed,pLine:%s, url[%s]", m_iId, strShown.c_str(), masked.Get());
    VQC_REPORT(m_pReporter, kReportHlsNoExtm3u, "[id:%d]Find \"#EXTM3U\" failed,pLine:%s, url[%s]", m_iId,
               strShown.c_str(), masked.Get());
    return VQC_ERR_STATE;
  }
  pOut->bHeaderOk = true;
  const char* pVersion = FindBytes(pText, stState.nLen, "EXT-X-VERSION:", 14);
  uint64_t ullVersion = 0;
  if (pVersion) {
    const char* pEnd = pVersion;
    while (pEnd < pText + stState.nLen && *pEnd != '\r' && *pEnd != '\n') ++pEnd;
    std::string strVersionLine(pVersion, static_cast<size_t>(pEnd - pVersion));
    if (ReadTagNumber(strVersionLine, 14, 0xFFFFFFFFu, &ullVersion)) {
      pOut->uVersion = static_cast<uint32_t>(ullVersion);
    } else {
      VQC_LOG(4, kTag, "[id:%d]Find version value failed, assumming version 1,url[%s]", m_iId, masked.Get());
    }
  }
  pOut->bLive = !stState.TextHas("#EXT-X-ENDLIST");
  pOut->bMaster = stState.TextHas("#EXT-X-STREAM-INF");
  int32_t nRet = pOut->bMaster ? ParseMaster(&stState) : ParseMedia(&stState);
  uint16_t uCodec = stState.uVideoCodec;
  if (uCodec == 0) uCodec = pOut->stFormat.uSystemFormat == kHlsSystemFormatMp4 ? kHlsCodecH265 : kHlsCodecH264;
  pOut->stFormat.uVideoCodec = uCodec;
  return nRet;
} catch (const std::bad_alloc&) {
  return VQC_ERR_CREATE;
}

int32_t M3u8Parser::ParseMaster(State* pState) {
  MaskedUrl masked(pState->pszBaseUrl);
  // The first line is read again: a master playlist's tags may follow #EXTM3U on it.
  pState->nPos = 0;
  std::string strLine;
  bool bCapLogged = false;
  while (pState->NextLine(&strLine)) {
    if (!StartsWith(strLine, "#EXT-X-STREAM-INF")) continue;
    // The last tag naming a codec decides for the whole playlist, and hvc1 wins over avc1 on the
    // same line. Tags whose URI line is skipped below count too.
    if (Contains(strLine, "avc1")) pState->uVideoCodec = kHlsCodecH264;
    if (Contains(strLine, "hvc1")) pState->uVideoCodec = kHlsCodecH265;
    std::string strUri;
    if (!pState->NextLine(&strUri)) {
      VQC_LOG(5, kTag, "[id:%d]#EXT-X-STREAM-INF without a URI line,url[%s]", m_iId, masked.Get());
      return VQC_ERR_CREATE;
    }
    if (strUri[0] == '#') {
      VQC_LOG(3, kTag, "[id:%d]Skipping invalid stream-inf[%s],url[%s]", m_iId, strUri.substr(0, 64).c_str(),
              masked.Get());
      continue;
    }
    // The loop goes on past the limit instead of ending, so later tags still update the codec and
    // a last one without a URI line still fails the parse.
    if (pState->pOut->vVariants.size() >= kMaxVariants) {
      if (!bCapLogged) VQC_LOG(4, kTag, "[id:%d]Variants beyond %zu ignored,url[%s]", m_iId, kMaxVariants, masked.Get());
      bCapLogged = true;
      continue;
    }
    int32_t nRet = ParseStreamInfo(pState, strLine, strUri);
    if (nRet != 0) return nRet;
  }
  return 0;
}

int32_t M3u8Parser::ParseStreamInfo(State* pState, const std::string& strTag, const std::string& strUri) {
  MaskedUrl masked(pState->pszBaseUrl);
  M3u8Variant stVariant;
  std::string strValue;
  uint64_t ullValue = 0;
  if (FindAttribute(strTag, "PROGRAM-ID", &strValue)) {
    if (!ReadDecimal(strValue.c_str(), 0xFFFFFFFFu, &ullValue, nullptr)) {
      VQC_LOG(5, kTag, "[id:%d]#EXT-X-STREAM-INF: PROGRAM-ID out of range,url[%s]", m_iId, masked.Get());
      return VQC_ERR_STATE;
    }
    stVariant.uProgramId = static_cast<uint32_t>(ullValue);
  }
  // PROGRAM-ID may be absent and then stays 0, but BANDWIDTH is required: one variant without a
  // readable value ends the whole parse.
  if (!FindAttribute(strTag, "BANDWIDTH", &strValue) ||
      !ReadDecimal(strValue.c_str(), UINT64_MAX / 10, &ullValue, nullptr)) {
    VQC_LOG(5, kTag, "[id:%d]#EXT-X-STREAM-INF: expected BANDWIDTH=<value>,url[%s]", m_iId, masked.Get());
    return VQC_ERR_STATE;
  }
  if (ullValue == 0) {
    VQC_LOG(5, kTag, "[id:%d]#EXT-X-STREAM-INF: bandwidth cannot be 0,url[%s]", m_iId, masked.Get());
    return VQC_ERR_STATE;
  }
  stVariant.ullBandwidth = ullValue;
  VQC_LOG(3, kTag, "[id:%d]Bandwidth adaptation detected (program-id[%u], bandwidth[%llu]),url[%s]", m_iId,
          stVariant.uProgramId, static_cast<unsigned long long>(stVariant.ullBandwidth), masked.Get());
  stVariant.strUrl = AbsoluteUrl(pState->pszBaseUrl, strUri);
  pState->pOut->vVariants.push_back(std::move(stVariant));
  return 0;
}

// A URI (or a tag holding one) may carry a token: it is logged masked.
void M3u8Parser::LogLine(State* pState, const std::string& strLine) {
  if (strLine[0] != '#') {
    MaskedUrl masked(AbsoluteUrl(pState->pszBaseUrl, strLine).c_str());
    VQC_LOG(2, kTag, "[id:%d]m3u8>:%.200s", m_iId, masked.Get());
  } else if (Contains(strLine, "URI=")) {
    VQC_LOG(2, kTag, "[id:%d]m3u8>:%.*s", m_iId, static_cast<int>(strLine.find(':')), strLine.c_str());
  } else {
    VQC_LOG(2, kTag, "[id:%d]m3u8>:%.200s", m_iId, strLine.c_str());
  }
}

int32_t M3u8Parser::ParseMedia(State* pState) {
  std::string strLine;
  while (pState->NextLine(&strLine)) {
    LogLine(pState, strLine);
    int32_t nRet = ParseMediaLine(pState, strLine);
    if (nRet != 0) return nRet;
  }
  return 0;
}

int32_t M3u8Parser::ParseExtinf(State* pState, const std::string& strLine, int32_t* pDurationMs) {
  size_t nColon = strLine.find(':');
  if (nColon == std::string::npos) return VQC_ERR_STATE;
  const char* p = strLine.c_str() + nColon + 1;
  *pDurationMs = -1;
  uint64_t ullSeconds = 0;
  size_t nDigits = 0;
  // Blanks after the ':' are not skipped, so "#EXTINF: 9," is refused. With kMaxDurationSec at
  // 86400 the result stays at or below 86400999 ms, which fits the int32_t.
  if (!ReadDecimal(p, kMaxDurationSec, &ullSeconds, &nDigits)) return VQC_ERR_STATE;
  uint64_t ullMs = ullSeconds * 1000;
  // Below version 3 whatever follows the digits is ignored, so "9.9" gives 9000 ms.
  if (pState->pOut->uVersion >= 3) {
    // A decimal number of seconds, truncated to milliseconds.
    const char* pEnd = p + nDigits;
    if (*pEnd == '.') {
      ++pEnd;
      // The scale runs 100, 10, 1, then 0, so digits past the third add nothing: "9.0096" gives
      // 9000 + 0 + 0 + 9 = 9009 ms.
      for (uint64_t ullScale = 100; *pEnd >= '0' && *pEnd <= '9'; ++pEnd, ullScale /= 10) {
        ullMs += static_cast<uint64_t>(*pEnd - '0') * ullScale;
      }
    }
    if (*pEnd != '\0' && *pEnd != ',' && *pEnd != ' ' && *pEnd != '\t') return VQC_ERR_STATE;
  }
  *pDurationMs = static_cast<int32_t>(ullMs);
  return 0;
}

int32_t M3u8Parser::ParseMediaLine(State* pState, const std::string& strLine) {
  MaskedUrl masked(pState->pszBaseUrl);
  M3u8Playlist* pOut = pState->pOut;
  uint64_t ullValue = 0;
  if (StartsWith(strLine, "#EXTINF")) {
    int32_t nRet = ParseExtinf(pState, strLine, &pState->nPendingDurationMs);
    if (nRet != 0) VQC_LOG(5, kTag, "[id:%d]#EXTINF value refused,url[%s]", m_iId, masked.Get());
    return nRet;
  }
  if (StartsWith(strLine, "#EXT-X-TARGETDURATION")) {
    if (!ReadTagNumber(strLine, 22, kMaxDurationSec, &ullValue)) {
      VQC_LOG(5, kTag, "[id:%d]Expected #EXT-X-TARGETDURATION,url[%s]", m_iId, masked.Get());
      return VQC_ERR_STATE;
    }
    VQC_LOG(2, kTag, "[id:%d][!!!]hls->nDuration = %d", m_iId, pOut->nTargetDuration);
    pOut->nTargetDuration = static_cast<int32_t>(ullValue);
    return 0;
  }
  if (StartsWith(strLine, "#EXT-X-MEDIA-SEQUENCE")) {
    // Repeats are skipped before their value is read, so a malformed second tag does not fail the
    // parse.
    if (pState->bMediaSequenceSeen) return 0;
    if (!ReadTagNumber(strLine, 22, INT32_MAX, &ullValue)) {
      VQC_LOG(5, kTag, "[id:%d]Expected #EXT-X-MEDIA-SEQUENCE:,url[%s]", m_iId, masked.Get());
      return VQC_ERR_STATE;
    }
    pState->bMediaSequenceSeen = true;
    pOut->bHasMediaSequence = true;
    pOut->uMediaSequence = static_cast<uint32_t>(ullValue);
    return 0;
  }
  if (StartsWith(strLine, "#EXT-X-ALLOW-CACHE")) {
    if (strLine.size() <= 19 || strLine[18] != ':') {
      VQC_LOG(4, kTag, "[id:%d]#EXT-X-ALLOW-CACHE, ignoring", m_iId);
      return VQC_ERR_STATE;
    }
    pOut->bHasAllowCache = true;
    pOut->uAllowCache = strLine.compare(19, 2, "NO") == 0 ? 0 : 1;
    return 0;
  }
  if (StartsWith(strLine, "#EXT-X-DISCONTINUITY")) {
    // The prefix test also lets #EXT-X-DISCONTINUITY-SEQUENCE in; both are only logged and leave
    // the segments unmarked.
    VQC_LOG(2, "VQC", "[id:%d]#EXT-X-DISCONTINUITY %.100s", m_iId, strLine.c_str());
    return 0;
  }
  if (StartsWith(strLine, "#EXT-X-VERSION")) {
    if (!ReadTagNumber(strLine, 15, 0xFFFFFFFFu, &ullValue)) {
      VQC_LOG(5, kTag, "[id:%d]#EXT-X-VERSION: no protocol version found, should be version 1.", m_iId);
      return VQC_ERR_STATE;
    }
    // Stored before the range check, so after a refusal the caller still finds the rejected
    // version in *pOut.
    pOut->uVersion = static_cast<uint32_t>(ullValue);
    if (ullValue < 1 || ullValue > 7) {
      VQC_LOG(5, kTag, "[id:%d]#EXT-X-VERSION should be version 1 to 7 iso %llu", m_iId,
              static_cast<unsigned long long>(ullValue));
      return VQC_ERR_STATE;
    }
    return 0;
  }
  if (StartsWith(strLine, "#EXT-X-ENDLIST")) {
    pOut->bLive = false;
    VQC_LOG(3, "VQC", "[id:%d]video on demand (vod) mode", m_iId);
    return 0;
  }
  if (StartsWith(strLine, "#EXT-X-BYTERANGE")) {
    // M3u8Segment has no field for an offset or length, so a part of a file would pass for the
    // whole file; the playlist is refused instead.
    VQC_LOG(5, kTag, "[id:%d]#EXT-X-BYTERANGE segments are not supported,url[%s]", m_iId, masked.Get());
    return VQC_ERR_STATE;
  }
  if (StartsWith(strLine, "#EXT-X-MAP:URI=")) {
    pState->NoteFormat(strLine);
    std::string strUri = MapUri(strLine);
    // An empty or unquoted URI ends the map in force; the segments after it get none.
    pState->strMapUrl = strUri.empty() ? std::string() : AbsoluteUrl(pState->pszBaseUrl, strUri);
    return 0;
  }
  if (strLine[0] == '#') return 0;
  pState->NoteFormat(strLine);
  M3u8Segment stSegment;
  stSegment.nDurationMs = pState->nPendingDurationMs;
  stSegment.strUrl = AbsoluteUrl(pState->pszBaseUrl, strLine);
  stSegment.strMapUrl = pState->strMapUrl;
  pOut->vSegments.push_back(std::move(stSegment));
  // Without this a URI lacking its own #EXTINF would inherit the duration of the segment before
  // it.
  pState->nPendingDurationMs = -1;
  return 0;
}
