#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtsp/RtspAnswer.h"

namespace {

RtspAnswer::Result ReadText(RtspAnswer* pAnswer, const std::string& strText) {
  return pAnswer->Read(strText.data(), static_cast<uint32_t>(strText.size()));
}

std::vector<RtspHeaderKind> KindsOf(const RtspAnswer& stAnswer) {
  std::vector<RtspHeaderKind> vKinds;
  for (const RtspAnswer::Line& stLine : stAnswer.GetLines()) vKinds.push_back(stLine.eKind);
  return vKinds;
}

TEST(RtspAnswerTest, LinesActedOnKeepTheirOrderAndParsedValues) {
  RtspAnswer stAnswer;
  ASSERT_EQ(ReadText(&stAnswer,
                     "RTSP/1.0 200 OK\r\nCSeq: 3\r\nPublic: OPTIONS, PLAY\r\nSession: ab12;timeout=30\r\n"
                     "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nRange: npt=1.5-10\r\nScale: 2\r\n"
                     "Content-Length: 0\r\nRTP-Info: url=rtsp://h/s/trackID=0;seq=7\r\n"
                     "WWW-Authenticate: Basic realm=\"r\"\r\nLocation: rtsp://other/s\r\n\r\nCSeq: 9\r\n"),
            RtspAnswer::kRead);
  EXPECT_EQ(stAnswer.GetStatusCode(), 200u);
  EXPECT_STREQ(stAnswer.GetFirstLine(), "RTSP/1.0 200 OK");
  ASSERT_EQ(KindsOf(stAnswer), (std::vector<RtspHeaderKind>{kRtspHeaderCSeq, kRtspHeaderSession,
                                                            kRtspHeaderTransport, kRtspHeaderRange, kRtspHeaderScale,
                                                            kRtspHeaderRtpInfo, kRtspHeaderWwwAuthenticate,
                                                            kRtspHeaderLocation}));
  const std::vector<RtspAnswer::Line>& vLines = stAnswer.GetLines();
  for (const RtspAnswer::Line& stLine : vLines) EXPECT_TRUE(stLine.bValid) << stLine.eKind;
  EXPECT_EQ(vLines[0].uCSeq, 3u);
  EXPECT_STREQ(vLines[1].stSession.szId, "ab12");
  EXPECT_TRUE(vLines[1].stSession.bHasTimeout);
  EXPECT_EQ(vLines[1].stSession.iTimeout, 30);
  EXPECT_EQ(vLines[2].stTransport.uRtpChannel, 2u);
  EXPECT_EQ(vLines[2].stTransport.uRtcpChannel, 3u);
  EXPECT_EQ(vLines[3].stRange.eForm, kRtspRangeNpt);
  EXPECT_DOUBLE_EQ(vLines[3].stRange.dStart, 1.5);
  EXPECT_DOUBLE_EQ(vLines[3].stRange.dEnd, 10.0);
  EXPECT_FLOAT_EQ(vLines[4].fScale, 2.0f);
  EXPECT_STREQ(vLines[5].pszValue, "url=rtsp://h/s/trackID=0;seq=7");
  EXPECT_STREQ(vLines[6].pszValue, "Basic realm=\"r\"");
  EXPECT_STREQ(vLines[7].pszValue, "rtsp://other/s");
}

TEST(RtspAnswerTest, ValuesThatDoNotParseAreMarked) {
  const std::string strLongId(kRtspMaxSessionIdLen + 1, 'a');
  const struct {
    std::string strLine;
    RtspHeaderKind eKind;
  } kCases[] = {
      {"CSeq: 0", kRtspHeaderCSeq},
      {"CSeq: seven", kRtspHeaderCSeq},
      {"CSeq: 4294967296", kRtspHeaderCSeq},
      {"Session: ;timeout=5", kRtspHeaderSession},
      {"Session: " + strLongId, kRtspHeaderSession},
      {"Transport: RTP/AVP/TCP;interleaved=300-301", kRtspHeaderTransport},
      {"Range: frames=1-2", kRtspHeaderRange},
      {"Scale: fast", kRtspHeaderScale},
  };
  for (const auto& c : kCases) {
    RtspAnswer stAnswer;
    ASSERT_EQ(ReadText(&stAnswer, "RTSP/1.0 200 OK\r\n" + c.strLine + "\r\n\r\n"), RtspAnswer::kRead) << c.strLine;
    ASSERT_EQ(stAnswer.GetLines().size(), 1u) << c.strLine;
    const RtspAnswer::Line& stLine = stAnswer.GetLines()[0];
    EXPECT_EQ(stLine.eKind, c.eKind) << c.strLine;
    EXPECT_FALSE(stLine.bValid) << c.strLine;
  }
  RtspAnswer stAnswer;
  ReadText(&stAnswer, "RTSP/1.0 200 OK\r\nSession: " + strLongId + "\r\n\r\n");
  EXPECT_EQ(stAnswer.GetLines()[0].eSession, kRtspSessionTooLong);
  ReadText(&stAnswer, "RTSP/1.0 200 OK\r\nTransport: RTP/AVP/TCP;interleaved=300-301\r\n\r\n");
  EXPECT_TRUE(stAnswer.GetLines()[0].stTransport.bBadChannel);
}

TEST(RtspAnswerTest, WhatIsNotAnAnswerAndWhereTheTextEnds) {
  RtspAnswer stAnswer;
  EXPECT_EQ(ReadText(&stAnswer, "ANNOUNCE rtsp://h/s RTSP/1.0\r\nCSeq: 1\r\n\r\n"), RtspAnswer::kServerAnnounce);
  EXPECT_TRUE(stAnswer.GetLines().empty());
  EXPECT_EQ(ReadText(&stAnswer, "HTTP/1.1 200 OK\r\nCSeq: 1\r\n\r\n"), RtspAnswer::kBadStatusLine);
  EXPECT_STREQ(stAnswer.GetFirstLine(), "HTTP/1.1 200 OK");
  EXPECT_TRUE(stAnswer.GetLines().empty());

  // The header ends at its length and at a zero byte, whichever comes first.
  const std::string strText = "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nLocation: rtsp://x/\r\n\r\n";
  ASSERT_EQ(stAnswer.Read(strText.data(), static_cast<uint32_t>(strText.find("Location"))), RtspAnswer::kRead);
  EXPECT_EQ(stAnswer.GetStatusCode(), 401u);
  EXPECT_EQ(KindsOf(stAnswer), (std::vector<RtspHeaderKind>{kRtspHeaderCSeq}));
  std::string strZero = strText;
  strZero[strZero.find("Location")] = '\0';
  ASSERT_EQ(ReadText(&stAnswer, strZero), RtspAnswer::kRead);
  EXPECT_EQ(KindsOf(stAnswer), (std::vector<RtspHeaderKind>{kRtspHeaderCSeq}));
}

}  // namespace
