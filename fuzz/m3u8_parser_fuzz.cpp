// libFuzzer target: the M3U8 playlist parser over arbitrary bytes. The first
// byte picks the base URL, so relative, rooted and query-holding bases are
// all exercised. Every variant, segment and map URL the parse gives must be
// the one the resolution rule below gives for its line, in the order of the
// lines; a parse that succeeds gives one for every line.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "hls/M3u8Parser.h"

namespace {

const char* const kBases[] = {"http://127.0.0.1:8080/live/index.m3u8", "https://h/a/b/master.m3u8?sig=x/y",
                              "http://h", "http://h/", "http://h:1/a/b?q=/c#f/g", "http://h?x=/y/z",
                              "HTTPS://H/A/list.m3u8#frag/x"};

bool BeginsWith(const std::string& str, const char* pszPrefix) { return str.rfind(pszPrefix, 0) == 0; }

bool BeginsWithNoCase(const std::string& str, const char* pszPrefix) {
  size_t n = strlen(pszPrefix);
  return str.size() >= n && strncasecmp(str.c_str(), pszPrefix, n) == 0;
}

// The resolution rule, written apart from the parser: a URI that begins with
// http:// or https:// (in any case) stands. Otherwise the base's host part
// ends at the first '/' after its scheme (8 characters for https://, else 7)
// and before its query or fragment; without that '/' the URI stands. A URI
// beginning with '/' follows the host part, any other follows the base up to
// and including the last '/' before its query or fragment.
std::string Resolve(const std::string& strBase, const std::string& strUri) {
  if (BeginsWithNoCase(strUri, "http://") || BeginsWithNoCase(strUri, "https://")) return strUri;
  size_t nScheme = BeginsWithNoCase(strBase, "https://") ? 8 : 7;
  if (strBase.size() <= nScheme) return strUri;
  size_t nPathEnd = strBase.find_first_of("?#", nScheme);
  std::string strPath = strBase.substr(0, nPathEnd);
  size_t nHostSlash = strPath.find('/', nScheme);
  if (nHostSlash == std::string::npos) return strUri;
  if (!strUri.empty() && strUri[0] == '/') return strPath.substr(0, nHostSlash) + strUri;
  return strPath.substr(0, strPath.rfind('/') + 1) + strUri;
}

// The lines of the text: it ends at a NUL, and a run of CR and LF ends a line.
std::vector<std::string> Lines(const char* p, size_t n) {
  std::vector<std::string> vLines;
  size_t nEnd = strnlen(p, n);
  size_t i = 0;
  while (i < nEnd) {
    size_t j = i;
    while (j < nEnd && p[j] != '\r' && p[j] != '\n') ++j;
    vLines.emplace_back(p + i, j - i);
    while (j < nEnd && (p[j] == '\r' || p[j] == '\n')) ++j;
    i = j;
  }
  return vLines;
}

// A variant's URI is the line after each #EXT-X-STREAM-INF line, unless it
// begins with '#'.
std::vector<std::string> VariantUris(const std::vector<std::string>& vLines) {
  std::vector<std::string> vUris;
  for (size_t i = 0; i < vLines.size(); ++i) {
    if (!BeginsWith(vLines[i], "#EXT-X-STREAM-INF")) continue;
    if (++i < vLines.size() && vLines[i][0] != '#') vUris.push_back(vLines[i]);
  }
  return vUris;
}

struct SegmentUri {
  std::string strUri;
  bool bMapKnown;  // the map line in force, if any, had a quoted URI
  std::string strMapUri;
};

// Every line after the first that does not begin with '#' is a segment URI;
// the last #EXT-X-MAP:URI="..." line before it names its map.
std::vector<SegmentUri> SegmentUris(const std::vector<std::string>& vLines) {
  std::vector<SegmentUri> vUris;
  bool bMapKnown = true;
  std::string strMap;
  for (size_t i = 1; i < vLines.size(); ++i) {
    const std::string& strLine = vLines[i];
    if (BeginsWith(strLine, "#EXT-X-MAP:URI=")) {
      size_t nClose = strLine.find('"', 16);
      bMapKnown = BeginsWith(strLine, "#EXT-X-MAP:URI=\"");
      strMap = bMapKnown && nClose != std::string::npos ? strLine.substr(16, nClose - 16) : std::string();
    } else if (strLine[0] != '#') {
      vUris.push_back({strLine, bMapKnown, strMap});
    }
  }
  return vUris;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < 1) return 0;
  const std::string strBase = kBases[pData[0] % (sizeof(kBases) / sizeof(kBases[0]))];
  const char* pText = reinterpret_cast<const char*>(pData + 1);
  M3u8Parser parser(0, nullptr);
  M3u8Playlist stOut;
  int32_t nRet = parser.Parse(pText, nSize - 1, strBase.c_str(), &stOut);
  FUZZ_CHECK(stOut.vVariants.size() <= M3u8Parser::kMaxVariants);
  for (const M3u8Segment& stSegment : stOut.vSegments) {
    FUZZ_CHECK(stSegment.nDurationMs >= -1 &&
               stSegment.nDurationMs <= static_cast<int32_t>(M3u8Parser::kMaxDurationSec) * 1000);
  }
  std::vector<std::string> vLines = Lines(pText, nSize - 1);
  if (vLines.empty() || !BeginsWith(vLines[0], "#EXTM3U")) {
    FUZZ_CHECK(stOut.vVariants.empty() && stOut.vSegments.empty());
    return 0;
  }
  bool bMaster = false;
  for (const std::string& strLine : vLines) {
    bMaster = bMaster || strLine.find("#EXT-X-STREAM-INF") != std::string::npos;
  }
  FUZZ_CHECK(stOut.bMaster == bMaster);
  if (bMaster) {
    std::vector<std::string> vUris = VariantUris(vLines);
    FUZZ_CHECK(stOut.vSegments.empty());
    FUZZ_CHECK(stOut.vVariants.size() <= vUris.size());
    if (nRet == 0) FUZZ_CHECK(stOut.vVariants.size() == std::min(vUris.size(), M3u8Parser::kMaxVariants));
    for (size_t k = 0; k < stOut.vVariants.size(); ++k) {
      FUZZ_CHECK(stOut.vVariants[k].strUrl == Resolve(strBase, vUris[k]));
    }
    return 0;
  }
  std::vector<SegmentUri> vUris = SegmentUris(vLines);
  FUZZ_CHECK(stOut.vVariants.empty());
  FUZZ_CHECK(stOut.vSegments.size() <= vUris.size());
  if (nRet == 0) FUZZ_CHECK(stOut.vSegments.size() == vUris.size());
  for (size_t k = 0; k < stOut.vSegments.size(); ++k) {
    const M3u8Segment& stSegment = stOut.vSegments[k];
    FUZZ_CHECK(stSegment.strUrl == Resolve(strBase, vUris[k].strUri));
    if (!vUris[k].bMapKnown) continue;
    std::string strMap = vUris[k].strMapUri.empty() ? std::string() : Resolve(strBase, vUris[k].strMapUri);
    FUZZ_CHECK(stSegment.strMapUrl == strMap);
  }
  return 0;
}
