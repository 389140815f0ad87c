// SDP texts from real servers read into the description record: the values
// the session, its subsessions and the media header take from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtsp/sdp/SdpDescription.h"
#include "unit/rtsp_sdp_fixtures.h"

namespace {

// Parses captured SDP texts with SdpDescription::Parse and compares the resulting record with one
// table row per text: session values first, then the media sections in the order of the text.
// Cases() supplies the rows, and each FixtureCase lists the Section values expected under it. The
// record holds what the text itself says, so an absent attribute is an empty string and no codec
// is filled in from a payload type. A second test uses a hand-written text to check what is kept
// when reading stops early.
struct Section {
  const char* pszMedium;
  uint16_t uPort;
  uint8_t uFormat;
  const char* pszEncoding;  // of the one rtpmap line; null: none
  // Not compared when pszEncoding is null, so such rows hold 0 here and in uChannels.
  uint32_t uClock;
  uint32_t uChannels;
  const char* pszControl;
  const char* pszCryptoKey;
};

struct FixtureCase {
  const char* pszFixture;
  const char* pszControl;
  const char* pszType;
  std::vector<Section> vSections;
};

const char* const kFfmpegKey = "zRqBfCm9W1lh0Y1YQc8Q9KBZ5HmHbJTlwQ2fI5rE";

std::vector<FixtureCase> Cases() {
  return {
      {"gst_h264_pcma.sdp", "*", "broadcast",
       {{"video", 0, 96, "H264", 90000, 1, "stream=0", ""}, {"audio", 0, 8, "PCMA", 8000, 1, "stream=1", ""}}},
      {"gst_h265_aac.sdp", "*", "broadcast",
       {{"video", 0, 96, "H265", 90000, 1, "stream=0", ""},
        {"audio", 0, 97, "MPEG4-GENERIC", 44100, 1, "stream=1", ""}}},
      {"gst_l16_stereo.sdp", "*", "broadcast", {{"audio", 0, 96, "L16", 44100, 2, "stream=0", ""}}},
      {"gst_mjpeg_pcmu.sdp", "*", "broadcast",
       {{"video", 0, 26, "JPEG", 90000, 1, "stream=0", ""}, {"audio", 0, 0, "PCMU", 8000, 1, "stream=1", ""}}},
      {"gst_vod_h264_aac.sdp", "*", "broadcast",
       {{"video", 0, 96, "H264", 90000, 1, "stream=0", ""},
        {"audio", 0, 97, "MPEG4-GENERIC", 44100, 1, "stream=1", ""}}},
      {"ffmpeg_h264_pcma.sdp", "", "",
       {{"video", 41000, 96, "H264", 90000, 1, "", ""}, {"audio", 41002, 8, nullptr, 0, 0, "", ""}}},
      {"ffmpeg_h265_aac.sdp", "", "",
       {{"video", 41010, 96, "H265", 90000, 1, "", ""}, {"audio", 41012, 97, "MPEG4-GENERIC", 44100, 1, "", ""}}},
      {"ffmpeg_pcmu.sdp", "", "", {{"audio", 41030, 0, nullptr, 0, 0, "", ""}}},
      // The key is kept whatever the protocol; only an SRTP subsession takes it.
      {"ffmpeg_h264_crypto.sdp", "", "", {{"video", 41020, 96, "H264", 90000, 1, "", kFfmpegKey}}},
  };
}

TEST(SdpDescriptionTest, RealDescriptionsSessionAndSections) {
  for (const FixtureCase& stCase : Cases()) {
    SCOPED_TRACE(stCase.pszFixture);
    std::string strText = sdptest::ReadFixture(stCase.pszFixture);
    SdpDescription stSdp;
    // An ASSERT leaves the whole test, not just this round of the loop, so the fixtures after a
    // failing one are not tried.
    ASSERT_EQ(SdpDescription::Parse(strText.c_str(), &stSdp), 0);
    EXPECT_FALSE(stSdp.bStoppedAtInvalidLine);
    EXPECT_EQ(stSdp.uLinesNotRead, 0u);
    EXPECT_EQ(stSdp.strControl, stCase.pszControl);
    EXPECT_EQ(stSdp.strType, stCase.pszType);
    // "npt=0-" and "npt=now-3" give no range.
    EXPECT_TRUE(stSdp.vRanges.empty());
    EXPECT_TRUE(stSdp.strMediaInfo.empty());
    // The loop below indexes both vectors with the same i, so their sizes must agree first.
    ASSERT_EQ(stSdp.vSections.size(), stCase.vSections.size());
    std::string strJoined;
    for (size_t i = 0; i < stCase.vSections.size(); ++i) {
      const Section& stWant = stCase.vSections[i];
      const SdpMediaSection& stGot = stSdp.vSections[i];
      SCOPED_TRACE(stWant.pszMedium);
      EXPECT_TRUE(stGot.bMediaLineRead);
      EXPECT_EQ(stGot.strMedium, stWant.pszMedium);
      EXPECT_EQ(stGot.uPort, stWant.uPort);
      EXPECT_EQ(stGot.eProtocol, SdpAttributeScan::kProtocolRtp);
      EXPECT_EQ(stGot.uPayloadFormat, stWant.uFormat);
      // The count must match before vRtpmaps[0] is read. ffmpeg's PCMA section has none: payload
      // type 8 alone is kept and no encoding is made up for it.
      ASSERT_EQ(stGot.vRtpmaps.size(), stWant.pszEncoding ? 1u : 0u);
      if (stWant.pszEncoding) {
        const SdpRtpmap& stRtpmap = stGot.vRtpmaps[0];
        EXPECT_EQ(stRtpmap.uPayloadType, stWant.uFormat);
        EXPECT_EQ(stRtpmap.strEncoding, stWant.pszEncoding);
        EXPECT_TRUE(stRtpmap.bHasClockRate);
        EXPECT_EQ(stRtpmap.uClockRate, stWant.uClock);
        EXPECT_EQ(stRtpmap.uChannels, stWant.uChannels);
      }
      EXPECT_EQ(stGot.strControl, stWant.pszControl);
      EXPECT_EQ(stGot.strCryptoKey, stWant.pszCryptoKey);
      // Joining the sections' texts shows that no byte is lost, repeated or moved between
      // neighbours. The comparison below takes the first "m=" anywhere in the text, so a fixture
      // must not have these two characters inside an earlier line.
      strJoined += stGot.strLines;
    }
    // The sections' texts are the text from the first media line on.
    EXPECT_EQ(strJoined, strText.substr(strText.find("m=")));
  }
}

// A broken line does not make Parse fail: it returns 0 and keeps what came before, and the flag
// and offset tell the caller where it stopped.
TEST(SdpDescriptionTest, ReadingStopsAtTheFirstInvalidLine) {
  const std::string strText =
      "v=0\r\na=control:*\r\nm=audio 0 RTP/AVP 0\r\na=control:a\r\nbad\r\na=control:b\r\nm=video 0 RTP/AVP 26\r\n";
  SdpDescription stSdp;
  ASSERT_EQ(SdpDescription::Parse(strText.c_str(), &stSdp), 0);
  EXPECT_TRUE(stSdp.bStoppedAtInvalidLine);
  // The offset counts bytes from the start of the text, line breaks included: 5 + 13 + 21 + 13 =
  // 52 here.
  EXPECT_EQ(stSdp.uInvalidLineOffset, strText.find("bad"));
  // The video section and "a=control:b" come after the broken line, so there is one section and
  // its control stays "a".
  ASSERT_EQ(stSdp.vSections.size(), 1u);
  EXPECT_EQ(stSdp.vSections[0].strControl, "a");
  EXPECT_EQ(stSdp.vSections[0].strLines, "m=audio 0 RTP/AVP 0\r\na=control:a\r\n");
}

}  // namespace
