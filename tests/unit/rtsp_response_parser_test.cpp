/*
 * Checks the RTSP response parsers and the framer that finds a complete message in received bytes.
 * Parsing goes from text to lines, from a line to a header kind and its value, and from there to a
 * parser for that value. The framer works before that, on a buffer its owner keeps: each Feed gets
 * the buffer from its start with the total length so far, not just the new bytes. Once it reports
 * kComplete, the start, header length and body length can be read. Most cases sit in tables, and
 * the last test runs altered values through the parsers for their memory accesses.
 */
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtsp/RtspMessageFramer.h"
#include "rtsp/RtspResponseParser.h"
#include "zrt.h"

namespace {

// ---- lines and names ---------------------------------------------------------------

TEST(RtspResponseParserTest, LinesEndAtCrLfCrOrLf) {
  // A CRLF pair counts as one line end, so only the doubled pair after "d" gives an empty line.
  // The final "e" has no line end and is still returned. The array is writable because
  // NextRtspLine takes non-const pointers.
  char szText[] = "a\r\nb\rc\nd\r\n\r\ne";
  std::vector<std::string> vLines;
  char* p = szText;
  char* pszLine = nullptr;
  while (NextRtspLine(&p, &pszLine)) vLines.push_back(pszLine);
  EXPECT_EQ(vLines, (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
}

TEST(RtspResponseParserTest, HeaderNamesIgnoreCase) {
  const struct {
    const char* pszLine;
    RtspHeaderKind eKind;
    // Null means the value is not compared. Otherwise it starts after the spaces and tabs that
    // follow the colon. The whole name must match and the colon must touch it, so "X-CSeq: 5" and
    // "CSeq : 5" both count as other headers.
    const char* pszValue;
  } kCases[] = {
      {"CSeq: 5", kRtspHeaderCSeq, "5"},
      {"cseq:5", kRtspHeaderCSeq, "5"},
      {"CONTENT-LENGTH: \t 12", kRtspHeaderContentLength, "12"},
      {"Content-Base: rtsp://h/s/", kRtspHeaderContentBase, "rtsp://h/s/"},
      {"session: 1;timeout=3", kRtspHeaderSession, "1;timeout=3"},
      {"Transport: RTP/AVP", kRtspHeaderTransport, "RTP/AVP"},
      {"Scale: 2", kRtspHeaderScale, "2"},
      {"Range: npt=0-", kRtspHeaderRange, "npt=0-"},
      {"RTP-Info: url=x", kRtspHeaderRtpInfo, "url=x"},
      {"WWW-Authenticate: Basic realm=\"r\"", kRtspHeaderWwwAuthenticate, "Basic realm=\"r\""},
      {"Public: OPTIONS", kRtspHeaderPublic, "OPTIONS"},
      {"Allow: PLAY", kRtspHeaderAllow, "PLAY"},
      {"Location: rtsp://h2/s", kRtspHeaderLocation, "rtsp://h2/s"},
      {"CSeq:", kRtspHeaderOther, nullptr},  // an empty value is ignored
      {"CSeq : 5", kRtspHeaderOther, nullptr},
      {"X-CSeq: 5", kRtspHeaderOther, nullptr},
  };
  for (const auto& c : kCases) {
    const char* pszValue = nullptr;
    EXPECT_EQ(ClassifyRtspHeader(c.pszLine, &pszValue), c.eKind) << c.pszLine;
    if (c.pszValue) {
      EXPECT_STREQ(pszValue, c.pszValue) << c.pszLine;
    }
  }
}

TEST(RtspResponseParserTest, NumbersAndStatusLines) {
  const struct {
    const char* pszText;
    bool bOk;
    // Compared only on success. Leading blanks are skipped and parsing stops at the first
    // non-digit, so "  42abc" gives 42. 4294967295 is the largest 32-bit value; one more is
    // refused instead of wrapping to 0, and so is a minus sign.
    uint32_t uValue;
  } kNumbers[] = {{"5", true, 5}, {"  42abc", true, 42}, {"4294967295", true, 4294967295u},
                  {"4294967296", false, 0}, {"x", false, 0}, {"", false, 0}, {"-1", false, 0}};
  for (const auto& c : kNumbers) {
    uint32_t u = 0;
    EXPECT_EQ(ParseRtspUnsigned(c.pszText, &u), c.bOk) << c.pszText;
    if (c.bOk) {
      EXPECT_EQ(u, c.uValue) << c.pszText;
    }
  }
  const struct {
    const char* pszLine;
    bool bOk;
    // The "RTSP/" prefix is matched with its case, but the version may differ, as the 2.0 row
    // shows. Several spaces may precede the code and the reason text may be absent. A code too
    // large for 32 bits fails the line.
    uint32_t uCode;
  } kStatus[] = {{"RTSP/1.0 200 OK", true, 200},  {"RTSP/1.0   404 Not Found", true, 404},
                 {"RTSP/2.0 302", true, 302},      {"HTTP/1.0 200 OK", false, 0},
                 {"RTSP/1.0 OK", false, 0},        {"RTSP/", false, 0},
                 {"rtsp/1.0 200 OK", false, 0},    {"RTSP/1.0 99999999999 X", false, 0}};
  for (const auto& c : kStatus) {
    uint32_t u = 0;
    EXPECT_EQ(ParseRtspStatusLine(c.pszLine, &u), c.bOk) << c.pszLine;
    if (c.bOk) {
      EXPECT_EQ(u, c.uCode) << c.pszLine;
    }
  }
}

// ---- values ---------------------------------------------------------------------------

TEST(RtspResponseParserTest, SessionValues) {
  const struct {
    const char* pszValue;
    RtspSessionResult eResult;
    const char* pszId;
    // Tells a timeout that was given from one left out. A bad timeout does not fail the session:
    // "4711;timeout=0" still returns the identifier. The timeout is recognised only directly after
    // the identifier, so "4711;foo=1;timeout=30" has none.
    bool bHasTimeout;
    int32_t iTimeout;
  } kCases[] = {
      {"4711;timeout=30", kRtspSessionOk, "4711", true, 30},
      {"4711; timeout = 30", kRtspSessionOk, "4711", true, 30},
      // A timeout that is not positive is left out: the default applies.
      {"4711;timeout=-5", kRtspSessionOk, "4711", false, 0},
      {"4711;timeout=0", kRtspSessionOk, "4711", false, 0},
      {"4711", kRtspSessionOk, "4711", false, 0},
      {"4711;foo=1;timeout=30", kRtspSessionOk, "4711", false, 0},
      {"4711;timeout=99999999999", kRtspSessionOk, "4711", false, 0},
      {";timeout=30", kRtspSessionMissing, "", false, 0},
  };
  for (const auto& c : kCases) {
    RtspSessionValue st;
    EXPECT_EQ(ParseRtspSession(c.pszValue, &st), c.eResult) << c.pszValue;
    EXPECT_STREQ(st.szId, c.pszId) << c.pszValue;
    EXPECT_EQ(st.bHasTimeout, c.bHasTimeout) << c.pszValue;
    if (c.bHasTimeout) {
      EXPECT_EQ(st.iTimeout, c.iTimeout) << c.pszValue;
    }
  }
  // Both sides of the length limit: exactly kRtspMaxSessionIdLen characters pass, and one more is
  // refused. The value after the semicolon does not count towards the length.
  std::string strLongest(kRtspMaxSessionIdLen, 'S');
  RtspSessionValue st;
  EXPECT_EQ(ParseRtspSession((strLongest + ";timeout=9").c_str(), &st), kRtspSessionOk);
  EXPECT_EQ(std::string(st.szId), strLongest);
  // The struct still holds the identifier from the call before, so the empty string expected below
  // proves that a refusal clears it.
  EXPECT_EQ(ParseRtspSession((strLongest + "S").c_str(), &st), kRtspSessionTooLong);
  EXPECT_STREQ(st.szId, "") << "a refused identifier is not written";
}

TEST(RtspResponseParserTest, TransportValues) {
  const struct {
    const char* pszValue;
    bool bOk;
    const char* pszAddress;
    // A server_port wins over a client_port: 6970 is taken, not 5000. Without one the client_port
    // is used, and for unicast it also wins over port, giving 6000 rather than 5004. Multicast
    // takes the address from destination and the port from port; a unicast destination is ignored.
    uint16_t uPort;
    // 255 in both channels stands for no interleaving. It is also a valid RTCP channel, as 254-255
    // shows, so 255 there does not by itself mean that none was given.
    uint8_t uRtp;
    uint8_t uRtcp;
    // Separates a channel number that is too large from other refusals. A usable server_port does
    // not rescue such a value, while "interleaved=4" fails without setting this flag.
    bool bBadChannel;
  } kCases[] = {
      {"RTP/AVP/TCP;unicast;interleaved=0-1", true, nullptr, 0, 0, 1, false},
      {"RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971;source=10.0.0.1", true, "10.0.0.1", 6970, 255,
       255, false},
      {"RTP/AVP;unicast;client_port=5000-5001", true, nullptr, 5000, 255, 255, false},
      {"RTP/AVP;multicast;destination=232.0.1.2;port=5004-5005;ttl=16", true, "232.0.1.2", 5004, 255, 255, false},
      {"RTP/AVP;unicast;destination=10.1.1.1;port=5004;client_port=6000-6001", true, nullptr, 6000, 255, 255, false},
      {"RTP/AVP;;;unicast;;SOURCE=h2;server_port=7000", true, "h2", 7000, 255, 255, false},
      {"RTP/AVP/TCP;interleaved=254-255", true, nullptr, 0, 254, 255, false},
      // A channel above 255 cannot be carried by a frame: refused, never cut to 8 bits.
      {"RTP/AVP/TCP;interleaved=300-301", false, nullptr, 0, 255, 255, true},
      {"RTP/AVP/TCP;interleaved=0-256", false, nullptr, 0, 255, 255, true},
      {"RTP/AVP/TCP;interleaved=255-256", false, nullptr, 0, 255, 255, true},
      {"RTP/AVP/TCP;unicast;interleaved=258-259;server_port=7000", false, nullptr, 0, 255, 255, true},
      {"RTP/AVP/TCP;interleaved=4", false, nullptr, 0, 255, 255, false},  // both numbers are needed
      {"RTP/AVP;unicast;server_port=70000", false, nullptr, 0, 255, 255, false},
      {"RTP/AVP;unicast;source=;server_port=7000", true, nullptr, 7000, 255, 255, false},
      {"RTP/AVP;unicast", false, nullptr, 0, 255, 255, false},
      {"", false, nullptr, 0, 255, 255, false},
  };
  for (const auto& c : kCases) {
    // The parser takes a writable buffer, so each case is copied with its terminator. The copy
    // lives until the end of the pass, which keeps the address readable even if it points into the
    // buffer.
    std::vector<char> vValue(c.pszValue, c.pszValue + strlen(c.pszValue) + 1);
    RtspTransportValue st;
    EXPECT_EQ(ParseRtspTransport(vValue.data(), &st), c.bOk) << c.pszValue;
    EXPECT_EQ(st.bBadChannel, c.bBadChannel) << c.pszValue;
    // After a refusal only bBadChannel is checked; the address, port and channel columns of those
    // rows are not compared.
    if (!c.bOk) continue;
    EXPECT_STREQ(st.pszAddress ? st.pszAddress : "(none)", c.pszAddress ? c.pszAddress : "(none)") << c.pszValue;
    EXPECT_EQ(st.uPort, c.uPort) << c.pszValue;
    EXPECT_EQ(st.uRtpChannel, c.uRtp) << c.pszValue;
    EXPECT_EQ(st.uRtcpChannel, c.uRtcp) << c.pszValue;
  }
}

TEST(RtspResponseParserTest, RangeValues) {
  const struct {
    const char* pszValue;
    // The form decides which numbers count: both for a closed range, only the start for an open
    // one, none for an invalid one. The two clock times are 12 minutes 20 seconds apart, hence
    // 740e6 microseconds between start and end.
    RtspRangeForm eForm;
    double dStart;
    double dEnd;
  } kCases[] = {
      {"npt=10-20", kRtspRangeNpt, 10.0, 20.0},
      {"npt=0.000-", kRtspRangeNptOpen, 0.0, -1.0},
      {"npt=12.5-30.25", kRtspRangeNpt, 12.5, 30.25},
      {"npt= 3 - 4", kRtspRangeNptOpen, 3.0, -1.0},  // the dash must follow the number
      {"npt=now-", kRtspRangeNptNow, 0.0, 0.0},
      {"npt=now-10", kRtspRangeInvalid, 0.0, -1.0},
      {"npt=-", kRtspRangeInvalid, 0.0, -1.0},
      {"smpte=10:07:00-10:07:33", kRtspRangeInvalid, 0.0, -1.0},
      // 1996-11-08 14:23:00 and 14:35:20 UTC, in microseconds since 1970.
      {"clock=19961108T142300Z-19961108T143520Z", kRtspRangeClock, 847462980e6, 847463720e6},
      {"clock=19961108T142300Z-", kRtspRangeInvalid, 0.0, -1.0},
  };
  for (const auto& c : kCases) {
    RtspRangeValue st;
    // The return value and the form must agree: true exactly when the form is not
    // kRtspRangeInvalid.
    EXPECT_EQ(ParseRtspRange(c.pszValue, &st), c.eForm != kRtspRangeInvalid) << c.pszValue;
    EXPECT_EQ(st.eForm, c.eForm) << c.pszValue;
    if (c.eForm == kRtspRangeInvalid) continue;
    EXPECT_DOUBLE_EQ(st.dStart, c.dStart) << c.pszValue;
    if (c.eForm != kRtspRangeNptOpen) {
      EXPECT_DOUBLE_EQ(st.dEnd, c.dEnd) << c.pszValue;
    }
  }
}

TEST(RtspResponseParserTest, RtpInfoEntries) {
  const char* pszValue =
      "url=rtsp://h/s/trackID=1;seq=100;rtptime=123456, url=rtsp://h/s/trackID=2;seq=7, url=rtsp://h/s/x;rtptime=9";
  // No single URL can be longer than the whole value, so this size, with room for the terminator,
  // fits each entry.
  std::vector<char> vUrl(strlen(pszValue) + 1);
  // Declared outside the loop because the parser leaves them alone when an entry omits them. The
  // second entry has no rtptime and keeps 123456; the third has no seq and keeps 7.
  uint16_t uSeq = 0;
  uint32_t uTs = 0;
  const char* pszPos = pszValue;
  struct Entry {
    std::string strUrl;
    uint16_t uSeq;
    uint32_t uTs;
  };
  std::vector<Entry> vEntries;
  // The bound ends the loop even if the position stops moving; the size check below then reports
  // the wrong count.
  for (int i = 0; i < 10 && *pszPos; ++i) {
    bool bUrl = false;
    if (!ParseRtspRtpInfoEntry(&pszPos, vUrl.data(), &bUrl, &uSeq, &uTs)) break;
    // The URL buffer may still hold the text of an earlier entry, so it is read only when this
    // entry supplied a URL.
    vEntries.push_back({bUrl ? vUrl.data() : "", uSeq, uTs});
  }
  ASSERT_EQ(vEntries.size(), 3u);
  EXPECT_EQ(vEntries[0].strUrl, "rtsp://h/s/trackID=1");
  EXPECT_EQ(vEntries[0].uSeq, 100);
  EXPECT_EQ(vEntries[0].uTs, 123456u);
  EXPECT_EQ(vEntries[1].strUrl, "rtsp://h/s/trackID=2");
  EXPECT_EQ(vEntries[1].uSeq, 7);
  EXPECT_EQ(vEntries[1].uTs, 123456u) << "values an entry leaves out carry over";
  EXPECT_EQ(vEntries[2].uSeq, 7);
  EXPECT_EQ(vEntries[2].uTs, 9u);

  // Separators alone make no entry. As the position stays on remaining text, a caller looping
  // until the end of the string must also stop when the parser returns false.
  const char* pszEmpty = ",  ";
  const char* pszStart = pszEmpty;
  bool bUrl = false;
  EXPECT_FALSE(ParseRtspRtpInfoEntry(&pszStart, vUrl.data(), &bUrl, &uSeq, &uTs));
  EXPECT_EQ(pszStart, pszEmpty) << "nothing read, the position stays";
}

TEST(RtspResponseParserTest, DecimalsIgnoreTheLocale) {
  const char* p = "2.000000";
  float fScale = 0;
  EXPECT_TRUE(ParseRtspScale(p, &fScale));
  EXPECT_FLOAT_EQ(fScale, 2.0f);
  // Negative scales are valid, unlike negative session timeouts or content lengths.
  EXPECT_TRUE(ParseRtspScale("-0.5", &fScale));
  EXPECT_FLOAT_EQ(fScale, -0.5f);
  EXPECT_FALSE(ParseRtspScale("fast", &fScale));
  // 400 nines are far beyond the largest double, about 1.8e308, so the conversion would overflow.
  std::string strHuge(400, '9');
  double d = 0;
  const char* pszHuge = strHuge.c_str();
  EXPECT_FALSE(ParseRtspDecimal(&pszHuge, &d)) << "an overflowing number is refused";
}

TEST(RtspResponseParserTest, UserInfoIsRemovedFromUrls) {
  const struct {
    const char* pszIn;
    const char* pszOut;
  } kCases[] = {
      {"rtsp://u:p@h:554/s", "rtsp://h:554/s"},
      {"rtsp://u:p@w@h/s", "rtsp://h/s"},
      {"rtsp://h/s?a=b@c", "rtsp://h/s?a=b@c"},
      {"rtsp://h/s", "rtsp://h/s"},
  };
  for (const auto& c : kCases) {
    // Removal happens in place on a writable copy. With two @ signs before the path, everything up
    // to the second one goes; an @ in the query is no user info and stays.
    std::vector<char> v(c.pszIn, c.pszIn + strlen(c.pszIn) + 1);
    RemoveRtspUrlUserInfo(v.data());
    EXPECT_STREQ(v.data(), c.pszOut);
  }
}

// ---- framing -----------------------------------------------------------------------------

struct FrameCase {
  const char* pszName;
  std::string strBytes;
  uint32_t uStart;  // expected offsets once complete
  // Includes the blank line that closes the header, so the body begins at uStart + uHeadLen. The
  // plain message has 17 + 9 + 2 = 28 header bytes.
  uint32_t uHeadLen;
  uint32_t uBodyLen;
};

std::vector<FrameCase> FrameCases() {
  std::string strPlain = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
  std::string strBody = "RTSP/1.0 200 OK\r\nContent-Length: 10\r\nCSeq: 2\r\n\r\n0123456789";
  // Explicit lengths are needed because the frames contain zero bytes. The first has a 4-byte
  // header and 6 payload bytes with a CRLF pair twice, which must not pass for the end of a
  // message. The second is empty, and a stray CRLF follows. The message therefore starts at 10 + 4
  // + 2 = 16.
  std::string strFrames = std::string("$\x00\x00\x06\r\n\r\nab", 10) + std::string("$\x01\x00\x00", 4) + "\r\n";
  return {
      {"plain", strPlain, 0, static_cast<uint32_t>(strPlain.size()), 0},
      {"body", strBody, 0, static_cast<uint32_t>(strBody.size() - 10), 10},
      {"frames ahead, one holding a blank line", strFrames + strPlain, static_cast<uint32_t>(strFrames.size()),
       static_cast<uint32_t>(strPlain.size()), 0},
      {"lower-case length", "RTSP/1.0 200 OK\r\ncontent-length:3\r\n\r\nabc", 0, 37, 3},
      {"same length twice, blanks after it", "RTSP/1.0 200 OK\r\nContent-Length: 3 \r\nContent-Length: 3\r\n\r\nabc", 0,
       58, 3},
  };
}

// Fed in two pieces split at every offset, and byte by byte: incomplete until
// the last byte, then the same offsets.
TEST(RtspMessageFramerTest, CompletesOnlyWithTheLastByteWhereverTheBytesAreSplit) {
  for (const FrameCase& c : FrameCases()) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(c.strBytes.data());
    uint32_t uLen = static_cast<uint32_t>(c.strBytes.size());
    // Both ends are included: a split at 0 first feeds no bytes at all, and a split at uLen skips
    // the partial feed and hands over everything at once.
    for (uint32_t uSplit = 0; uSplit <= uLen; ++uSplit) {
      RtspMessageFramer framer(32768);
      if (uSplit < uLen) {
        ASSERT_EQ(framer.Feed(p, uSplit), RtspMessageFramer::kNeedMore) << c.pszName << " @" << uSplit;
      }
      // The second call passes the buffer from its start again, not the remainder after the split.
      ASSERT_EQ(framer.Feed(p, uLen), RtspMessageFramer::kComplete) << c.pszName << " @" << uSplit;
      EXPECT_EQ(framer.GetMessageStart(), c.uStart) << c.pszName;
      EXPECT_EQ(framer.GetHeaderLength(), c.uHeadLen) << c.pszName;
      EXPECT_EQ(framer.GetBodyLength(), c.uBodyLen) << c.pszName;
    }
    RtspMessageFramer framer(32768);
    // One framer sees each longer prefix in turn, so its remembered search position must not skip
    // a header end that arrives in pieces.
    for (uint32_t u = 1; u < uLen; ++u) ASSERT_EQ(framer.Feed(p, u), RtspMessageFramer::kNeedMore) << c.pszName << u;
    EXPECT_EQ(framer.Feed(p, uLen), RtspMessageFramer::kComplete) << c.pszName;
    EXPECT_EQ(framer.GetUnparsedOffset(), 0u) << "the search position returns to 0 once found";
  }
}

TEST(RtspMessageFramerTest, RefusesWhatCannotFit) {
  // Header and body must fit together: a 40-byte header with a length of 250 needs 290 bytes and
  // is refused. A frame counts its own 4-byte header too, so a payload of 256 needs 260.
  const uint32_t kCap = 256;
  const struct {
    const char* pszName;
    std::string strBytes;
    // kNeedMore means that more bytes, or room made by dropping frames, can still complete the
    // message. With a 20-byte frame in front of 236 other bytes the buffer is full, yet 20 bytes
    // can be freed. A header ended by bare line feeds also stays at kNeedMore, although
    // NextRtspLine accepts such line ends.
    RtspMessageFramer::Result eResult;
  } kCases[] = {
      {"huge length", "RTSP/1.0 200 OK\r\nContent-Length: 4294967296\r\n\r\n", RtspMessageFramer::kTooLong},
      {"length past the buffer", "RTSP/1.0 200 OK\r\nContent-Length: 250\r\n\r\n", RtspMessageFramer::kTooLong},
      {"frame longer than the buffer", std::string("$\x00\x01\x00", 4), RtspMessageFramer::kFrameTooLong},
      {"truncated frame", std::string("$\x00\x00\x10", 4) + "abc", RtspMessageFramer::kNeedMore},
      {"truncated frame header", "$\x01", RtspMessageFramer::kNeedMore},
      {"line feeds only", "RTSP/1.0 200 OK\nCSeq: 1\n\n", RtspMessageFramer::kNeedMore},
      {"full buffer without a header end", std::string(kCap, 'a'), RtspMessageFramer::kTooLong},
      // Dropping the frames in front makes room: not too long yet.
      {"full buffer of frames and a cut one", std::string("$\x00\x00\xfa", 4) + std::string(250, 'f') + "$\x00",
       RtspMessageFramer::kNeedMore},
      {"full buffer behind a frame", std::string("$\x00\x00\x10", 4) + std::string(16, 'f') + std::string(236, 'a'),
       RtspMessageFramer::kNeedMore},
      {"more than the buffer", std::string(kCap + 1, 'a'), RtspMessageFramer::kTooLong},
      // A length that is not a plain number, or two that differ, leave the body unknown.
      {"negative length", "RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", RtspMessageFramer::kMalformed},
      {"length with letters", "RTSP/1.0 200 OK\r\nContent-Length: 12abc\r\n\r\n", RtspMessageFramer::kMalformed},
      {"empty length", "RTSP/1.0 200 OK\r\nContent-Length:\r\n\r\n", RtspMessageFramer::kMalformed},
      {"two lengths", "RTSP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
       RtspMessageFramer::kMalformed},
  };
  for (const auto& c : kCases) {
    RtspMessageFramer framer(kCap);
    EXPECT_EQ(framer.Feed(reinterpret_cast<const uint8_t*>(c.strBytes.data()), static_cast<uint32_t>(c.strBytes.size())),
              c.eResult)
        << c.pszName;
  }
}

TEST(RtspMessageFramerTest, DroppedLeadBytesKeepTheState) {
  // The frame takes 4 + 2 = 6 bytes, and the text stops in the middle of a header line, so the
  // framer holds both a skipped part and an unfinished message.
  std::string strBytes = std::string("$\x00\x00\x02xy", 6) + "RTSP/1.0 200 OK\r\nCSeq:";
  RtspMessageFramer framer(32768);
  ASSERT_EQ(framer.Feed(reinterpret_cast<const uint8_t*>(strBytes.data()), static_cast<uint32_t>(strBytes.size())),
            RtspMessageFramer::kNeedMore);
  ASSERT_EQ(framer.GetMessageStart(), 6u);
  strBytes.erase(0, 6);  // the owner removes the skipped frame from its buffer
  // Must go with the erase above: the framer's offsets count from the start of the buffer, which
  // has just moved by 6 bytes. Without this call the next Feed would look in the wrong place.
  framer.DropSkipped();
  strBytes += " 1\r\n\r\n";
  ASSERT_EQ(framer.Feed(reinterpret_cast<const uint8_t*>(strBytes.data()), static_cast<uint32_t>(strBytes.size())),
            RtspMessageFramer::kComplete);
  EXPECT_EQ(framer.GetMessageStart(), 0u);
  // All that is left is the message, so its header spans the whole string.
  EXPECT_EQ(framer.GetHeaderLength(), strBytes.size());
}

// Mutated values of every header the parser reads, run under the
// sanitizers: nothing is read or written outside the value.
TEST(RtspResponseParserTest, MutatedValuesStayInsideTheirBuffers) {
  const std::vector<std::string> vSeeds = {
      "4711;timeout=30", "RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971;source=10.0.0.1",
      "RTP/AVP/TCP;unicast;interleaved=0-1", "url=rtsp://h/s/trackID=1;seq=100;rtptime=123456, url=x;seq=1",
      "npt=10.5-20", "clock=19961108T142300Z-19961108T143520Z", "RTSP/1.0 200 OK", "2.000000",
  };
  // Mostly the separators, digits and line ends that the parsers branch on, so that changes hit
  // their decisions more often than random bytes would.
  const char kAlphabet[] = ";,=- .0123456789\"\t\r:/aZ$";
  // A fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937 rng(1234);
  for (int i = 0; i < 20000; ++i) {
    std::string str = vSeeds[rng() % vSeeds.size()];
    // The count runs down to 0 inclusive, which gives one to six changes per value.
    for (int m = static_cast<int>(rng() % 6); m >= 0; --m) {
      // Deletions can empty the string, and a remainder by zero must be avoided; inserting at 0 is
      // still valid then.
      size_t uPos = str.empty() ? 0 : rng() % str.size();
      switch (rng() % 3) {
        // The size is reduced by one to leave out the alphabet's terminator, so no zero byte gets
        // into the value.
        case 0: str.insert(uPos, 1, kAlphabet[rng() % (sizeof(kAlphabet) - 1)]); break;
        case 1: if (!str.empty()) str.erase(uPos, 1 + rng() % 4); break;
        default: if (!str.empty()) str[uPos] = kAlphabet[rng() % (sizeof(kAlphabet) - 1)]; break;
      }
    }
    // Each parser gets an exactly sized heap copy, so that ASan sees any overrun.
    std::vector<char> vValue(str.begin(), str.end());
    vValue.push_back('\0');
    RtspSessionValue stSession;
    ParseRtspSession(vValue.data(), &stSession);
    // The transport parser may write to its buffer, so it gets its own copy and the calls after it
    // still see the value unchanged.
    std::vector<char> vTransport = vValue;
    RtspTransportValue stTransport;
    ParseRtspTransport(vTransport.data(), &stTransport);
    std::vector<char> vUrl(vValue.size());
    const char* pszPos = vValue.data();
    uint16_t uSeq = 0;
    uint32_t uTs = 0;
    // Limits the work per value should an entry be accepted without the position moving on.
    for (int n = 0; n < 64 && *pszPos; ++n) {
      bool bUrl = false;
      if (!ParseRtspRtpInfoEntry(&pszPos, vUrl.data(), &bUrl, &uSeq, &uTs)) break;
    }
    RtspRangeValue stRange;
    ParseRtspRange(vValue.data(), &stRange);
    uint32_t uCode = 0;
    ParseRtspStatusLine(vValue.data(), &uCode);
    float fScale = 0;
    ParseRtspScale(vValue.data(), &fScale);
    // A capacity of 64 is below the length of the longest seed, so the paths for a full buffer are
    // reached as well.
    RtspMessageFramer framer(64);
    // The length leaves out the terminator, because the framer works on counted bytes and not on a
    // C string.
    framer.Feed(reinterpret_cast<const uint8_t*>(vValue.data()), static_cast<uint32_t>(vValue.size() - 1));
  }
}

}  // namespace
