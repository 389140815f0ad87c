// M3U8 playlists: tag rules, durations by version, numbers, URI resolution,
// master playlists and the media format record.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "foundation/log/ErrorCodeReporter.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogCallbackTesting.h"
#include "foundation/log/ReportCodes.h"
#include "hls/M3u8Parser.h"
#include "vqc.h"

namespace {

// Feeds playlist text to the parser and compares the result code, the segments or variants, and
// the format record with tables. URI resolution is checked alone first, and the parse tests then
// rely on it when they compare absolute URLs. Each parse uses a new parser and a new output
// object, so no row depends on another. A refused playlist can still leave entries in the output,
// which is why the tables list contents next to error codes. The last tests cover raw byte input,
// the error report for a missing header, and what reaches the log.
const char kBase[] = "http://h:8080/live/a/index.m3u8?token=x/y";

struct UrlCase {
  const char* pszBase;
  const char* pszUri;
  const char* pszExpected;
};

// The slash inside the query of kBase must not count as a directory, so seg1.ts lands in /live/a/.
// A name such as http_1.ts is still relative, because only a full scheme makes a URI absolute, in
// either letter case. When the base has no path slash after the host, the URI comes back
// unchanged.
TEST(M3u8Url, ResolvesAgainstTheBase) {
  const UrlCase kCases[] = {
      {kBase, "seg1.ts", "http://h:8080/live/a/seg1.ts"},
      {kBase, "/root/seg1.ts", "http://h:8080/root/seg1.ts"},
      {kBase, "http://other/x.ts", "http://other/x.ts"},
      {kBase, "HTTPS://other/x.ts", "HTTPS://other/x.ts"},
      {kBase, "v1/index.m3u8", "http://h:8080/live/a/v1/index.m3u8"},
      {kBase, "http_1.ts", "http://h:8080/live/a/http_1.ts"},
      {"https://h/dir/p.m3u8#frag/x", "s.ts", "https://h/dir/s.ts"},
      {"http://h/p.m3u8", "s.ts", "http://h/s.ts"},
      {"http://h?x=/a/b", "s.ts", "s.ts"},
      {"http://h", "s.ts", "s.ts"},
  };
  for (const UrlCase& c : kCases) {
    EXPECT_EQ(M3u8Parser::AbsoluteUrl(c.pszBase, c.pszUri), c.pszExpected) << c.pszBase << " + " << c.pszUri;
  }
}

struct ParseCase {
  const char* pszName;
  const char* pszText;
  int32_t nResult;
  size_t nSegments;       // media playlists
  // It is -1 when no EXTINF came before the segment. The text 9.97 gives 9970 from version 3 on,
  // but 9000 in version 2 or with no version tag, where the fraction is dropped.
  int32_t nFirstMs;       // the first segment's duration
  uint32_t uSequence;     // media sequence
  // It is -1 when the playlist has no target duration tag.
  int32_t nTarget;        // target duration
  // Only the ENDLIST tag makes this false; a playlist type of VOD alone leaves the playlist live.
  bool bLive;
};

// Error codes differ by cause: empty text is a parameter error, an empty first line gives
// VQC_ERR_CREATE, and the other refusals give VQC_ERR_STATE. Lines before the refused one keep
// their effect, so a.ts stays in the list although the target duration after it is bad. The last
// four values are compared only in rows that expect segments.
const ParseCase kParseCases[] = {
    {"vod v3 fractional EXTINF", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:9.97,\na.ts\n"
     "#EXTINF:2.000000,\nb.ts\n#EXT-X-ENDLIST\n", 0, 2, 9970, 0, 10, false},
    {"v2 EXTINF is whole seconds", "#EXTM3U\n#EXT-X-VERSION:2\n#EXTINF:9.97,\na.ts\n", 0, 1, 9000, 0, -1, true},
    {"no version is v1", "#EXTM3U\n#EXTINF:9.97,\na.ts\n", 0, 1, 9000, 0, -1, true},
    {"CRLF and blank lines", "#EXTM3U\r\n\r\n#EXT-X-MEDIA-SEQUENCE:41\r\n#EXTINF:2,\r\na.ts\r\n\r\nb.ts\r\n", 0, 2,
     2000, 41, -1, true},
    {"second media sequence ignored", "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:5\n#EXT-X-MEDIA-SEQUENCE:9\na.ts\n", 0, 1, -1, 5,
     -1, true},
    {"unknown tags, key, date time, discontinuity", "#EXTM3U\n#EXT-X-DISCONTINUITY\n#EXT-X-KEY:METHOD=NONE\n"
     "#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:00Z\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:1.5,\na.ts\n", 0, 1, 1000, 0,
     -1, true},
    {"version 6 accepted", "#EXTM3U\n#EXT-X-VERSION:6\n#EXTINF:2.5,\na.ts\n", 0, 1, 2500, 0, -1, true},
    {"version 8 refused", "#EXTM3U\n#EXT-X-VERSION:8\na.ts\n", VQC_ERR_STATE, 0, 0, 0, -1, true},
    {"version 0 refused", "#EXTM3U\n#EXT-X-VERSION:0\na.ts\n", VQC_ERR_STATE, 0, 0, 0, -1, true},
    {"version without number", "#EXTM3U\n#EXT-X-VERSION:x\n", VQC_ERR_STATE, 0, 0, 0, -1, true},
    {"byte range refused", "#EXTM3U\n#EXT-X-VERSION:4\n#EXTINF:2,\n#EXT-X-BYTERANGE:63356@0\nindex.ts\n",
     VQC_ERR_STATE, 0, 0, 0, -1, true},
    {"media sequence out of range", "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:99999999999999999999\na.ts\n", VQC_ERR_STATE, 0, 0,
     0, -1, true},
    {"negative media sequence", "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:-1\na.ts\n", VQC_ERR_STATE, 0, 0, 0, -1, true},
    {"EXTINF out of range", "#EXTM3U\n#EXT-X-VERSION:3\n#EXTINF:1e40,\na.ts\n", VQC_ERR_STATE, 0, 0, 0, -1, true},
    {"EXTINF over a day", "#EXTM3U\n#EXTINF:86401,\na.ts\n", VQC_ERR_STATE, 0, 0, 0, -1, true},
    {"EXTINF not a number", "#EXTM3U\n#EXTINF:abc,\na.ts\n", VQC_ERR_STATE, 0, 0, 0, -1, true},
    {"segments before a refused line stay", "#EXTM3U\na.ts\n#EXT-X-TARGETDURATION:x\nb.ts\n", VQC_ERR_STATE, 1, -1, 0,
     -1, true},
    {"target duration huge", "#EXTM3U\n#EXT-X-TARGETDURATION:4294967296\n", VQC_ERR_STATE, 0, 0, 0, -1, true},
    {"allow cache without value", "#EXTM3U\n#EXT-X-ALLOW-CACHE:\n", VQC_ERR_STATE, 0, 0, 0, -1, true},
    {"BOM before EXTM3U", "\xEF\xBB\xBF#EXTM3U\na.ts\n", VQC_ERR_STATE, 0, 0, 0, -1, true},
    {"no EXTM3U", "#EXTINF:2,\na.ts\n", VQC_ERR_STATE, 0, 0, 0, -1, true},
    {"empty first line", "\n#EXTM3U\na.ts\n", VQC_ERR_CREATE, 0, 0, 0, -1, true},
    {"empty text", "", VQC_ERR_PARAM, 0, 0, 0, -1, true},
};

TEST(M3u8Parse, MediaPlaylistTable) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.pszName);
    M3u8Parser parser(1, nullptr);
    M3u8Playlist stOut;
    EXPECT_EQ(parser.Parse(c.pszText, strlen(c.pszText), kBase, &stOut), c.nResult);
    EXPECT_FALSE(stOut.bMaster);
    // This has to stop the test on a mismatch, since the code below reads the first segment.
    ASSERT_EQ(stOut.vSegments.size(), c.nSegments);
    // Rows without segments end here, so their remaining columns are placeholders that nothing
    // checks.
    if (c.nSegments == 0) continue;
    EXPECT_EQ(stOut.vSegments[0].nDurationMs, c.nFirstMs);
    // This holds for each row that gets here because they all name their first segment a.ts.
    EXPECT_EQ(stOut.vSegments[0].strUrl, "http://h:8080/live/a/a.ts");
    EXPECT_EQ(stOut.uMediaSequence, c.uSequence);
    EXPECT_EQ(stOut.nTargetDuration, c.nTarget);
    EXPECT_EQ(stOut.bLive, c.bLive);
  }
}

struct MasterCase {
  const char* pszName;
  const char* pszText;
  int32_t nResult;
  // Variants kept, in playlist order, including those read before an error: a trailing STREAM-INF
  // without a URI fails the parse, yet the earlier variant with 5 remains.
  std::vector<uint64_t> vBandwidths;
  // The expected value is 0x0100 for avc1 and also when no CODECS attribute is given, even in
  // refused playlists; hvc1 gives 5.
  uint16_t uVideoCodec;
};

// The bandwidth comes from the first place where the name matches, so AVERAGE-BANDWIDTH=7 before
// BANDWIDTH=9 yields 7. When a tag stands where the URI should be, the pending variant is dropped:
// the entry with 5 disappears and the next one with 6 is kept.
TEST(M3u8Parse, MasterPlaylistTable) {
  const MasterCase kCases[] = {
      {"two variants, blank line between",
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=955900,RESOLUTION=640x360,CODECS=\"avc1.64001e,"
       "mp4a.40.2\"\nv0/index.m3u8\n\n#EXT-X-STREAM-INF:BANDWIDTH=405900\nv1/index.m3u8\n",
       0, {955900, 405900}, 0x0100},
      {"hvc1 codec", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"hvc1.1\"\nv.m3u8\n", 0, {1}, 5},
      {"AVERAGE-BANDWIDTH first matches", "#EXTM3U\n#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=7,BANDWIDTH=9\nv.m3u8\n", 0,
       {7}, 0x0100},
      {"no BANDWIDTH", "#EXTM3U\n#EXT-X-STREAM-INF:PROGRAM-ID=1\nv.m3u8\n", VQC_ERR_STATE, {}, 0x0100},
      {"BANDWIDTH 0", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=0\nv.m3u8\n", VQC_ERR_STATE, {}, 0x0100},
      {"BANDWIDTH overflows", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=99999999999999999999\nv.m3u8\n", VQC_ERR_STATE, {},
       0x0100},
      {"STREAM-INF is the last line", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=5\nv.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=6\n",
       VQC_ERR_CREATE, {5}, 0x0100},
      {"URI line that is a tag is skipped",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=5\n#EXT-X-FOO\n#EXT-X-STREAM-INF:BANDWIDTH=6\nv.m3u8\n", 0, {6}, 0x0100},
  };
  for (const MasterCase& c : kCases) {
    SCOPED_TRACE(c.pszName);
    M3u8Parser parser(1, nullptr);
    M3u8Playlist stOut;
    EXPECT_EQ(parser.Parse(c.pszText, strlen(c.pszText), kBase, &stOut), c.nResult);
    // The playlist counts as a master as soon as a STREAM-INF line is met, so this is also true in
    // rows where the bandwidth is refused.
    EXPECT_TRUE(stOut.bMaster);
    std::vector<uint64_t> vGot;
    for (const M3u8Variant& v : stOut.vVariants) vGot.push_back(v.ullBandwidth);
    EXPECT_EQ(vGot, c.vBandwidths);
    EXPECT_EQ(stOut.stFormat.uSystemFormat, 3);
    EXPECT_EQ(stOut.stFormat.uVideoCodec, c.uVideoCodec);
  }
}

// Variants beyond the limit are dropped without an error: 10000 are offered, the result is still
// 0, and kMaxVariants remain.
TEST(M3u8Parse, MasterVariantUrlsAndCap) {
  std::string strText = "#EXTM3U\n";
  // The bandwidth is i + 1 because a value of 0 would be refused and end the parse at the first
  // entry.
  for (int i = 0; i < 10000; ++i) strText += "#EXT-X-STREAM-INF:PROGRAM-ID=2,BANDWIDTH=" + std::to_string(i + 1) + "\nv" +
                                           std::to_string(i) + ".m3u8\n";
  M3u8Parser parser(1, nullptr);
  M3u8Playlist stOut;
  EXPECT_EQ(parser.Parse(strText.c_str(), strText.size(), kBase, &stOut), 0);
  // The size is asserted first because entries 0 and 63 are read next.
  ASSERT_EQ(stOut.vVariants.size(), M3u8Parser::kMaxVariants);
  EXPECT_EQ(stOut.vVariants[0].uProgramId, 2u);
  EXPECT_EQ(stOut.vVariants[63].strUrl, "http://h:8080/live/a/v63.m3u8");
}

// The format follows from the segment names and the map. An m4s list with a map gives 12 and 5,
// while a list that opens with seg0.m4s and goes on with seg1.ts gives the same values as a plain
// ts list. The map URI is resolved against the base like a segment and stored with the segment.
TEST(M3u8Parse, MediaFormatFromSegments) {
  struct FormatCase {
    const char* pszText;
    uint16_t uSystem;
    uint16_t uVideo;
    const char* pszMap;
  };
  const FormatCase kCases[] = {
      {"#EXTM3U\na.ts\n", 3, 0x0100, ""},
      {"#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-MAP:URI=\"init.mp4\"\nseg0.m4s\n", 12, 5, "http://h:8080/live/a/init.mp4"},
      {"#EXTM3U\nseg0.m4s\nseg1.ts\n", 3, 0x0100, ""},
  };
  for (const FormatCase& c : kCases) {
    SCOPED_TRACE(c.pszText);
    M3u8Parser parser(1, nullptr);
    M3u8Playlist stOut;
    ASSERT_EQ(parser.Parse(c.pszText, strlen(c.pszText), kBase, &stOut), 0);
    EXPECT_EQ(stOut.stFormat.uSystemFormat, c.uSystem);
    EXPECT_EQ(stOut.stFormat.uVideoCodec, c.uVideo);
    EXPECT_EQ(stOut.stFormat.uAudioCodec, 0x2001);
    EXPECT_EQ(stOut.vSegments[0].strMapUrl, c.pszMap);
  }
}

// Input that is not NUL-terminated, ends in the middle of a tag, or holds a
// NUL: the parse stays inside the bytes it was given.
TEST(M3u8Parse, StaysInsideItsBytes) {
  // The explicit length of 20 keeps the bytes after the embedded NUL, plus the literal's own
  // closing NUL. Without it the string would end after 13 characters and b.ts would never reach
  // the parser.
  const std::string kTexts[] = {"#EXTM3U\n#EXT-X-VERSION:", "#EXTM3U\n#EXTINF:", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH",
                                std::string("#EXTM3U\na.ts\n\0b.ts\n", 20)};
  for (const std::string& strText : kTexts) {
    // A vector of exactly these bytes has no terminator behind them, unlike a std::string, so a
    // read past the given size is a real overrun that a memory checker can see.
    std::vector<char> vBytes(strText.begin(), strText.end());
    M3u8Parser parser(1, nullptr);
    M3u8Playlist stOut;
    // The result code is not checked, since these inputs differ in how they end; what matters is
    // the bound on segments below.
    parser.Parse(vBytes.data(), vBytes.size(), kBase, &stOut);
    EXPECT_LE(stOut.vSegments.size(), 1u);
  }
}

// The callback is a plain static function, so the object that collects the codes travels through
// the user pointer.
struct ReportSink {
  static void Callback(void* pRecord, void* pUser) {
    static_cast<ReportSink*>(pUser)->vCodes.push_back(static_cast<ErrorCodeRecord*>(pRecord)->uCode);
  }
  std::vector<uint32_t> vCodes;
};

// A server's HTML error page takes the place of a playlist. The parse must fail, leave bHeaderOk
// false and report exactly one code. This is the one test here that gives the parser a reporter.
TEST(M3u8Parse, MissingHeaderIsReported) {
  ErrorCodeReporter reporter;
  ReportSink sink;
  reporter.SetCallback(1, &ReportSink::Callback, &sink);
  ErrorCodeReporter::Reset(&reporter, 0);
  M3u8Parser parser(1, &reporter);
  M3u8Playlist stOut;
  const char kText[] = "<html>404</html>";
  // The array size includes the closing NUL, so one is subtracted to pass only the text.
  EXPECT_EQ(parser.Parse(kText, sizeof(kText) - 1, kBase, &stOut), VQC_ERR_STATE);
  EXPECT_FALSE(stOut.bHeaderOk);
  EXPECT_EQ(sink.vCodes, std::vector<uint32_t>{kReportHlsNoExtm3u});
}

// Points at a string local to the test that uses it, so it must be set before the log callback is
// installed, and the callback must be gone before that string is destroyed.
std::string* g_pLogged = nullptr;

void CaptureLog(int32_t, const char*, const char* pszFormat, va_list args, void*) {
  char szLine[1024];
  // A longer line is cut at 1023 characters and still terminated, so the append below is well
  // defined.
  vsnprintf(szLine, sizeof(szLine), pszFormat, args);
  *g_pLogged += szLine;
}

// The marker is planted in five places: the key URI, the map URI, a segment's query, a URL's user
// info and the query of the base. The digit after it tells which place leaked when the check
// fails.
TEST(M3u8Parse, TokensInUrisAreNotLogged) {
  std::string strLogged;
  g_pLogged = &strLogged;
  ASSERT_EQ(SetLogCallback(&CaptureLog, nullptr), 0);
  const char kText[] =
      "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"https://k/key?token=s3cret1\"\n"
      "#EXT-X-MAP:URI=\"init.mp4?sig=s3cret2\"\n#EXTINF:2,\nseg.m4s?token=s3cret3\n"
      "http://u:s3cret4@h/seg.ts\n";
  M3u8Parser parser(1, nullptr);
  M3u8Playlist stOut;
  EXPECT_EQ(parser.Parse(kText, sizeof(kText) - 1, "http://h/a/index.m3u8?token=s3cret5", &stOut), 0);
  // The callback is removed right after the parse, before any check runs and while the captured
  // string is still alive.
  ResetLogCallbackForTesting();
  EXPECT_EQ(stOut.vSegments.size(), 2u);
  // Proves that the parser did log through the callback. Without this, an empty capture would
  // satisfy the search for the marker below.
  EXPECT_NE(strLogged.find("m3u8>"), std::string::npos);
  EXPECT_EQ(strLogged.find("s3cret"), std::string::npos) << strLogged;
}

}  // namespace
