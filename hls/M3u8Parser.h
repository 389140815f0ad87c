// Turns the text of an M3U8 playlist into what the HLS client needs: for a
// master playlist its variants, for a media playlist its segments with
// absolute URLs, the tags that number and pace them, and the media format of
// the segments. Pure over the buffer: it downloads nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "hls/HlsRecords.h"

class ErrorCodeReporter;

struct M3u8Variant {
  uint32_t uProgramId = 0;
  uint64_t ullBandwidth = 0;
  std::string strUrl;  // absolute
};

struct M3u8Segment {
  int32_t nDurationMs = -1;  // -1 when no #EXTINF preceded it
  std::string strUrl;        // absolute
  std::string strMapUrl;     // the #EXT-X-MAP URI in force, absolute; empty when none
};

struct M3u8Playlist {
  bool bHeaderOk = false;  // the text began with #EXTM3U
  bool bMaster = false;    // the text holds #EXT-X-STREAM-INF
  bool bLive = true;       // the text holds no #EXT-X-ENDLIST
  uint32_t uVersion = 1;
  bool bHasMediaSequence = false;
  uint32_t uMediaSequence = 0;
  int32_t nTargetDuration = -1;  // seconds
  bool bHasAllowCache = false;
  uint32_t uAllowCache = 1;
  MEDIA_FORMAT_T stFormat = {kHlsSystemFormatTs, kHlsCodecH264, kHlsCodecAac};
  std::vector<M3u8Variant> vVariants;  // master playlists
  std::vector<M3u8Segment> vSegments;  // media playlists
};

class M3u8Parser {
 public:
  // Variants of a master playlist beyond this count are ignored.
  static constexpr size_t kMaxVariants = 64;
  // EXTINF and TARGETDURATION above this many seconds are refused.
  static constexpr uint32_t kMaxDurationSec = 86400;

  // iId and the reporter only label log lines and reports.
  M3u8Parser(int32_t iId, ErrorCodeReporter* pReporter) : m_iId(iId), m_pReporter(pReporter) {}

  // Parses nLen bytes of text (a NUL ends it earlier); relative URIs are
  // resolved against pszBaseUrl. 0, VQC_ERR_PARAM (no text), VQC_ERR_CREATE (empty
  // first line, #EXT-X-STREAM-INF without a URI line, no memory) or VQC_ERR_STATE
  // (a refused line). What was parsed before a failure stays in *pOut.
  int32_t Parse(const char* pText, size_t nLen, const char* pszBaseUrl, M3u8Playlist* pOut);

  // The absolute URL of a URI met in a playlist at pszBaseUrl: a URI with
  // http:// or https:// as it stands, '/' against scheme and host, anything
  // else against the base's directory. Unchanged when the base has no path.
  static std::string AbsoluteUrl(const char* pszBaseUrl, const std::string& strUri);

 private:
  struct State;

  int32_t ParseMaster(State* pState);
  int32_t ParseMedia(State* pState);
  int32_t ParseMediaLine(State* pState, const std::string& strLine);
  void LogLine(State* pState, const std::string& strLine);
  int32_t ParseStreamInfo(State* pState, const std::string& strTag, const std::string& strUri);
  int32_t ParseExtinf(State* pState, const std::string& strLine, int32_t* pDurationMs);

  int32_t m_iId;
  ErrorCodeReporter* m_pReporter;
};
