// The interleaved-frame parser of the RTSP connection and the channel map
// that routes frames to subsessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rtsp/CMediaSubsession.h"
#include "rtsp/InterleavedChannelMap.h"
#include "rtsp/InterleavedFrameParser.h"
#include "rtsp/RtspMessageFramer.h"

namespace {

std::string Frame(uint8_t uChannel, const std::string& strPayload) {
  std::string str = "$";
  str += static_cast<char>(uChannel);
  str += static_cast<char>(strPayload.size() >> 8);
  str += static_cast<char>(strPayload.size() & 0xFF);
  return str + strPayload;
}

// What the parser handed out, in order: text runs as "T:<text>", frames as
// "F<channel>:<payload>". The text is framed into messages as the request
// engine frames it, so that the sink knows when a body is being read.
class RecordingSink : public InterleavedSink {
 public:
  bool OnRtspByte(uint8_t uByte) override {
    if (uByte == m_uStopByte) return false;
    if (m_vEvents.empty() || m_vEvents.back()[0] != 'T') m_vEvents.push_back("T:");
    m_vEvents.back() += static_cast<char>(uByte);
    m_strMessage += static_cast<char>(uByte);
    if (m_framer.Feed(reinterpret_cast<const uint8_t*>(m_strMessage.data()),
                      static_cast<uint32_t>(m_strMessage.size())) != RtspMessageFramer::kNeedMore) {
      m_framer.Reset();
      m_strMessage.clear();
    }
    return true;
  }
  bool InRtspBody() const override { return m_framer.IsReadingBody(); }
  void OnFrame(uint8_t uChannel, uint8_t* pPayload, uint32_t uLen) override {
    m_vEvents.push_back("F" + std::to_string(uChannel) + ":" + std::string(reinterpret_cast<char*>(pPayload), uLen));
  }

  uint8_t m_uStopByte = 0;
  std::vector<std::string> m_vEvents;

 private:
  RtspMessageFramer m_framer{32768};
  std::string m_strMessage;
};

// Feeds the pieces as receives would deliver them (never more than the room
// left), compacting in between as the receive loop does; returns the first
// Process result other than kUsedUp.
InterleavedFrameParser::Result Feed(InterleavedFrameParser* pParser, RecordingSink* pSink,
                                    const std::vector<std::string>& vPieces) {
  for (const std::string& strPiece : vPieces) {
    for (size_t uDone = 0; uDone < strPiece.size();) {
      size_t uLen = std::min<size_t>(strPiece.size() - uDone, pParser->FreeLength());
      if (uLen == 0) {
        ADD_FAILURE() << "no room left in the parser buffer";
        return InterleavedFrameParser::Result::kUsedUp;
      }
      memcpy(pParser->FreeSpace(), strPiece.data() + uDone, uLen);
      pParser->Commit(static_cast<uint32_t>(uLen));
      uDone += uLen;
      InterleavedFrameParser::Result eResult = pParser->Process(pSink);
      if (eResult != InterleavedFrameParser::Result::kUsedUp) return eResult;
      pParser->Compact();
    }
  }
  return InterleavedFrameParser::Result::kUsedUp;
}

struct FeedCase {
  const char* pszName;
  std::vector<std::string> vPieces;
  std::vector<std::string> vEvents;
};

class InterleavedFrameParserTest : public ::testing::TestWithParam<FeedCase> {};

TEST_P(InterleavedFrameParserTest, HandsOutTextAndFramesInArrivalOrder) {
  InterleavedFrameParser parser;
  ASSERT_TRUE(parser.Init());
  RecordingSink sink;
  ASSERT_EQ(Feed(&parser, &sink, GetParam().vPieces), InterleavedFrameParser::Result::kUsedUp);
  EXPECT_EQ(sink.m_vEvents, GetParam().vEvents);
}

const std::string kFrameA = Frame(0, "abcdef");
const std::string kFrameB = Frame(3, "XY");
// A body that holds what looks like the start of a frame on channel 1.
const std::string kDollarBody = "RTSP/1.0 200 OK\r\nCSeq: 4\r\nContent-Length: 8\r\n\r\nab$\x01\x01\x02" "cd";

INSTANTIATE_TEST_SUITE_P(
    Cases, InterleavedFrameParserTest,
    ::testing::Values(
        FeedCase{"EndsExactlyWithTheReceive", {kFrameA}, {"F0:abcdef"}},
        FeedCase{"HeaderThenPayload", {kFrameA.substr(0, 4), kFrameA.substr(4)}, {"F0:abcdef"}},
        FeedCase{"HeaderBytesSplit",
                 {kFrameA.substr(0, 1), kFrameA.substr(1, 1), kFrameA.substr(2, 1), kFrameA.substr(3, 3),
                  kFrameA.substr(6)},
                 {"F0:abcdef"}},
        FeedCase{"DollarInsideTextStartsAFrame", {"RTSP/1.0 2" + Frame(1, "Q") + "00 OK"}, {"T:RTSP/1.0 2", "F1:Q", "T:00 OK"}},
        FeedCase{"AnswerBetweenFrames",
                 {kFrameA + "RTSP/1.0 200 OK\r\n\r\n" + kFrameB.substr(0, 3), kFrameB.substr(3)},
                 {"F0:abcdef", "T:RTSP/1.0 200 OK\r\n\r\n", "F3:XY"}},
        FeedCase{"DollarInsideBodyIsBody", {kDollarBody + kFrameB}, {"T:" + kDollarBody, "F3:XY"}},
        FeedCase{"DollarInsideBodyInPieces",
                 {kDollarBody.substr(0, kDollarBody.size() - 7), kDollarBody.substr(kDollarBody.size() - 7, 3),
                  kDollarBody.substr(kDollarBody.size() - 4) + kFrameB},
                 {"T:" + kDollarBody, "F3:XY"}},
        FeedCase{"ManyFramesInOneReceive", {kFrameB + kFrameA + kFrameB}, {"F3:XY", "F0:abcdef", "F3:XY"}}),
    [](const ::testing::TestParamInfo<FeedCase>& info) { return std::string(info.param.pszName); });

TEST(InterleavedFrameParser, ZeroLengthFrameIsRefused) {
  InterleavedFrameParser parser;
  ASSERT_TRUE(parser.Init());
  RecordingSink sink;
  EXPECT_EQ(Feed(&parser, &sink, {std::string("$\x02\x00\x00", 4) + kFrameA}),
            InterleavedFrameParser::Result::kZeroLengthFrame);
  EXPECT_TRUE(sink.m_vEvents.empty());
}

TEST(InterleavedFrameParser, SinkStopEndsTheWalk) {
  InterleavedFrameParser parser;
  ASSERT_TRUE(parser.Init());
  RecordingSink sink;
  sink.m_uStopByte = '!';
  EXPECT_EQ(Feed(&parser, &sink, {"ab!" + kFrameA}), InterleavedFrameParser::Result::kStoppedBySink);
  EXPECT_EQ(sink.m_vEvents, std::vector<std::string>{"T:ab"});
}

// The largest frame, arriving in pieces behind other data, always finds room
// once the bytes before it have been compacted away.
TEST(InterleavedFrameParser, LargestFrameFitsBehindCompactedBytes) {
  InterleavedFrameParser parser;
  ASSERT_TRUE(parser.Init());
  RecordingSink sink;
  std::string strBig = Frame(2, std::string(65535, 'z'));
  std::string strStream = "RTSP/1.0 200 OK\r\n\r\n" + kFrameA + strBig + kFrameB;
  std::vector<std::string> vPieces;
  for (size_t uPos = 0; uPos < strStream.size(); uPos += 7001) vPieces.push_back(strStream.substr(uPos, 7001));
  ASSERT_EQ(Feed(&parser, &sink, vPieces), InterleavedFrameParser::Result::kUsedUp);
  ASSERT_EQ(sink.m_vEvents.size(), 4u);
  EXPECT_EQ(sink.m_vEvents[2], "F2:" + std::string(65535, 'z'));
  EXPECT_EQ(sink.m_vEvents[3], "F3:XY");
  EXPECT_EQ(parser.GetHeldLength(), 0u);
  EXPECT_EQ(parser.FreeLength(), InterleavedFrameParser::kBufferSize);
}

TEST(InterleavedFrameParser, AppendRefusesWhatDoesNotFit) {
  InterleavedFrameParser parser;
  ASSERT_TRUE(parser.Init());
  std::string strBytes(InterleavedFrameParser::kBufferSize, 'a');
  EXPECT_TRUE(parser.Append(reinterpret_cast<const uint8_t*>(strBytes.data()), 10));
  EXPECT_FALSE(parser.Append(reinterpret_cast<const uint8_t*>(strBytes.data()), InterleavedFrameParser::kBufferSize - 9));
  EXPECT_EQ(parser.GetHeldLength(), 10u);
}

// ---- channel map ---------------------------------------------------------------------------

class InterleavedChannelMapTest : public ::testing::Test {
 protected:
  CMediaSubsession* Find(int32_t iChannel) {
    CMediaSubsession* p = nullptr;
    return map.FindRtp(iChannel, &p) ? p : nullptr;
  }

  CMediaSubsession video{nullptr, nullptr};
  CMediaSubsession audio{nullptr, nullptr};
  InterleavedChannelMap map;
};

TEST_F(InterleavedChannelMapTest, RtcpArrivesOnTheChannelAboveTheRtpChannel) {
  ASSERT_TRUE(map.MapGranted(0, &video));
  ASSERT_TRUE(map.MapGranted(2, &audio));
  EXPECT_EQ(Find(0), &video);
  EXPECT_EQ(Find(2), &audio);
  EXPECT_EQ(Find(1), nullptr);
  EXPECT_EQ(map.FindRtcp(1), &video);
  EXPECT_EQ(map.FindRtcp(3), &audio);
  EXPECT_EQ(map.FindRtcp(5), nullptr);
  EXPECT_EQ(map.FindRtcp(2), nullptr);
}

TEST_F(InterleavedChannelMapTest, FirstGrantOfAChannelStays) {
  ASSERT_TRUE(map.MapGranted(0, &video));
  ASSERT_TRUE(map.MapGranted(0, &audio));
  EXPECT_EQ(Find(0), &video);
}

// The video alias 4 yields to a SETUP answer that grants channel 4 to
// another subsession, but never replaces a grant.
TEST_F(InterleavedChannelMapTest, GrantedChannelOverridesTheVideoAlias) {
  ASSERT_TRUE(map.MapGranted(0, &video));
  ASSERT_TRUE(map.MapAlias(InterleavedChannelMap::kVideoAlias, &video));
  EXPECT_EQ(Find(4), &video);
  ASSERT_TRUE(map.MapGranted(4, &audio));
  EXPECT_EQ(Find(4), &audio);
  EXPECT_EQ(map.FindRtcp(5), &audio);
  EXPECT_EQ(Find(0), &video);
  ASSERT_TRUE(map.MapAlias(4, &video));
  EXPECT_EQ(Find(4), &audio);
}

TEST_F(InterleavedChannelMapTest, ClearForgetsEveryChannel) {
  ASSERT_TRUE(map.MapGranted(0, &video));
  map.Clear();
  EXPECT_EQ(Find(0), nullptr);
  EXPECT_EQ(map.FindRtcp(1), nullptr);
}

}  // namespace
