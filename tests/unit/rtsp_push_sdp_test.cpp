// The SDP a push stream announces for a media information header, byte for
// byte, read back by the pull side's parser; and the interleaved framing of
// pushed packets.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/log/Log.h"
#include "rtsp/AnnounceSdp.h"
#include "rtsp/CMediaSession.h"
#include "rtsp/CRTSPPushClient.h"
#include "rtsp/MediaHeader.h"
#include "rtsp/sdp/SdpDescription.h"
#include "vqc.h"

namespace {

// Drops the message without touching its arguments, so whatever the RTSP code logs through the
// callback stays out of the test output.
void QuietLog(int32_t, const char*, const char*, va_list, void*) {}

class QuietLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { SetLogCallback(&QuietLog, nullptr); }
};
// The registration runs during static initialization, before main starts the tests, so SetUp
// installs the callback ahead of the first test. GoogleTest takes ownership of the environment,
// which is why nothing here deletes it.
const ::testing::Environment* const g_pQuietLog = ::testing::AddGlobalTestEnvironment(new QuietLogEnvironment);

// Starts from a zeroed struct, so the bytes not set here have a known value and the whole header
// can be compared with memcmp after the round trip.
MEDIA_HEADER_T Header(uint16_t uVideo, uint16_t uAudio, uint8_t uChannels, uint32_t uRate) {
  MEDIA_HEADER_T st = {};
  memcpy(st.szMagic, "XQTR", 4);
  st.uVersion = kMediaHeaderVersion;
  st.uSystemFormat = kMediaHeaderSystemFormat;
  st.uVideoCodec = uVideo;
  st.uAudioCodec = uAudio;
  st.uAudioChannels = uChannels;
  st.uAudioSampleRate = uRate;
  st.aReserved[19] = 0xAB;  // every byte travels, not only the known fields
  return st;
}

std::string Announce(const MEDIA_HEADER_T& stHeader) {
  SdpDescription stSdp;
  DescribeMediaHeader(stHeader, &stSdp);
  return WriteAnnounceSdp(stSdp);
}

// The session-level lines do not depend on the codecs, so they stand here once and the table holds
// only what differs.
const char kHead[] = "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=Media Presentation\r\n";

struct GoldenCase {
  uint16_t uVideo;
  uint16_t uAudio;
  uint8_t uChannels;
  uint32_t uRate;
  const char* pszMedia;  // from the first media line up to the MEDIAINFO line
};

class AnnounceSdpGolden : public ::testing::TestWithParam<GoldenCase> {};

// Compares the complete text first, so a changed line order or line end fails at once. The parse
// that follows shows that the MEDIAINFO attribute alone is enough to restore the header.
TEST_P(AnnounceSdpGolden, TextAndMediaInfoReadBack) {
  const GoldenCase& c = GetParam();
  MEDIA_HEADER_T stHeader = Header(c.uVideo, c.uAudio, c.uChannels, c.uRate);
  std::string strText = Announce(stHeader);
  EXPECT_EQ(strText, std::string(kHead) + c.pszMedia + "a=Media_header:MEDIAINFO=" + MediaHeaderToHex(stHeader) +
                         "\r\n");
  // The pull side rebuilds the same 40 bytes from the attribute.
  SdpDescription stRead;
  // Fatal on failure, because the header rebuilt below would otherwise come from a description
  // that was not read.
  ASSERT_EQ(SdpDescription::Parse(strText.c_str(), &stRead), 0);
  MEDIA_HEADER_T stBack = {};
  BuildMediaHeader(stRead, &stBack);
  EXPECT_EQ(memcmp(&stBack, &stHeader, sizeof(stHeader)), 0) << strText;
}

// A codec changes its payload number and rtpmap together: audio 0x7111 at 8000 Hz with one channel
// gives payload 8 and "PCMA/8000/1". Video 5 gives H265 without a clock rate. Codec 0 still gets
// its media section and trackID, but with an empty payload list and an empty rtpmap.
INSTANTIATE_TEST_SUITE_P(
    PushCodecTable, AnnounceSdpGolden,
    ::testing::Values(
        GoldenCase{0x100, 0x7111, 1, 8000,
                   "m=video 0 RTP/AVP 96\r\na=control:trackID=1\r\na=rtpmap:96 H264/90000\r\n"
                   "m=audio 0 RTP/AVP 8\r\na=control:trackID=2\r\na=rtpmap:8 PCMA/8000/1\r\n"},
        GoldenCase{5, 0, 0, 0,
                   "m=video 0 RTP/AVP 96\r\na=control:trackID=1\r\na=rtpmap:96 H265\r\n"
                   "m=audio 0 RTP/AVP \r\na=control:trackID=2\r\na=rtpmap:\r\n"},
        GoldenCase{0x100, 0x7110, 1, 8000,
                   "m=video 0 RTP/AVP 96\r\na=control:trackID=1\r\na=rtpmap:96 H264/90000\r\n"
                   "m=audio 0 RTP/AVP 0\r\na=control:trackID=2\r\na=rtpmap:0 PCMU/8000/1\r\n"},
        GoldenCase{0x100, 0x2001, 2, 48000,
                   "m=video 0 RTP/AVP 96\r\na=control:trackID=1\r\na=rtpmap:96 H264/90000\r\n"
                   "m=audio 0 RTP/AVP 104\r\na=control:trackID=2\r\na=rtpmap:104 mpeg4-generic/48000/2\r\n"},
        GoldenCase{0, 0x7001, 1, 16000,
                   "m=video 0 RTP/AVP \r\na=control:trackID=1\r\na=rtpmap:\r\n"
                   "m=audio 0 RTP/AVP 11\r\na=control:trackID=2\r\na=rtpmap:11 PCM/16000/1\r\n"},
        GoldenCase{0x100, 0x7221, 1, 16000,
                   "m=video 0 RTP/AVP 96\r\na=control:trackID=1\r\na=rtpmap:96 H264/90000\r\n"
                   "m=audio 0 RTP/AVP 98\r\na=control:trackID=2\r\na=rtpmap:98 G7221/16000/1\r\n"},
        GoldenCase{0x100, 0x7262, 1, 8000,
                   "m=video 0 RTP/AVP 96\r\na=control:trackID=1\r\na=rtpmap:96 H264/90000\r\n"
                   "m=audio 0 RTP/AVP 102\r\na=control:trackID=2\r\na=rtpmap:102 G726-16/8000/1\r\n"}));

TEST(AnnounceSdp, MediaInfoIsLowerCaseHexHighNibbleFirst) {
  // Multi-byte fields appear in little-endian order: video 0x100 reads "0001", audio 0x7111 reads
  // "1171" and the rate 8000, which is 0x1F40, reads "401f0000". The 38 zeros are 19 empty
  // reserved bytes, and "ab" is the last one, set by Header.
  EXPECT_EQ(MediaHeaderToHex(Header(0x100, 0x7111, 1, 8000)),
            "58515452" "01010000" "0400" "0001" "1171" "01" "00" "401f0000" + std::string(38, '0') + "ab");
}

// A section without a codec is no subsession: only the video SETUP follows.
TEST(AnnounceSdp, SectionWithoutCodecMakesNoSubsession) {
  std::string strText = Announce(Header(0x100, 0, 0, 0));
  CMediaSession* pSession = CMediaSession::CreateNew(strText.c_str(), nullptr, nullptr);
  // A null session ends the test here, before it is dereferenced below. A session that was created
  // has to go back through Destroy.
  ASSERT_NE(pSession, nullptr);
  EXPECT_EQ(pSession->GetSubsessionCount(), 1u);
  CMediaSession::Destroy(pSession);
}

TEST(PushInterleavedFrame, HeaderAndLengthLimits) {
  const struct {
    uint32_t uLen;
    uint8_t uChannel;
    int32_t iResult;
    uint8_t aHeader[4];
  } kCases[] = {
      {1400, 0, 0, {0x24, 0x00, 0x05, 0x78}},
      {65535, 2, 0, {0x24, 0x02, 0xFF, 0xFF}},
      {12, 7, 0, {0x24, 0x07, 0x00, 0x0C}},
      {11, 0, VQC_ERR_PARAM, {}},
      {65536, 0, VQC_ERR_PARAM, {}},
  };
  for (const auto& c : kCases) {
    std::vector<uint8_t> vPacket(c.uLen);
    for (size_t i = 0; i < vPacket.size(); ++i) vPacket[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> vFrame(c.uLen + 4, 0xEE);
    uint32_t uFrameLen = 0;
    EXPECT_EQ(CRTSPPushClient::PackInterleavedHeader(vPacket.data(), c.uLen, c.uChannel, vFrame.data(), &uFrameLen),
              c.iResult)
        << c.uLen;
    if (c.iResult != 0) continue;
    EXPECT_EQ(uFrameLen, c.uLen + 4);
    EXPECT_EQ(memcmp(vFrame.data(), c.aHeader, 4), 0) << c.uLen;
    EXPECT_EQ(memcmp(vFrame.data() + 4, vPacket.data(), c.uLen), 0) << c.uLen;
  }
}

}  // namespace
