// The 40-byte media information header built from SDP texts, byte for byte.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/log/Log.h"
#include "rtsp/MediaHeader.h"
#include "rtsp/sdp/SdpDescription.h"
#include "unit/rtsp_sdp_fixtures.h"
#include "vqc.h"

namespace {

void QuietLog(int32_t, const char*, const char*, va_list, void*) {}

class QuietLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { SetLogCallback(&QuietLog, nullptr); }
};
const ::testing::Environment* const g_pQuietLog = ::testing::AddGlobalTestEnvironment(new QuietLogEnvironment);

const int32_t kRefused = VQC_ERR_STATE;

std::string Hex(const MEDIA_HEADER_T& stHeader) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&stHeader);
  std::string str;
  char szByte[3];
  for (size_t i = 0; i < sizeof(stHeader); ++i) {
    snprintf(szByte, sizeof(szByte), "%02x", p[i]);
    str += szByte;
  }
  return str;
}

// Magic "XQTR", version 0x101, system format 4, then the codec fields.
std::string Golden(const std::string& strCodecs, const std::string& strRate) {
  return "58515452" "01010000" "0400" + strCodecs + strRate + std::string(40, '0');
}

struct HeaderCase {
  const char* pszName;
  std::string strSdp;
  int32_t iResult;
  std::string strHex;
};

std::string Sdp(const std::vector<std::string>& vLines) {
  std::string str;
  for (const std::string& strLine : vLines) str += strLine + "\r\n";
  return str;
}

std::vector<HeaderCase> HeaderCases() {
  return {
      // Video 0x0100, audio 0x7111, one channel, 8000 Hz from the audio rtpmap.
      {"gst_h264_pcma", sdptest::ReadFixture("gst_h264_pcma.sdp"), 0, Golden("0001" "1171" "0100", "401f0000")},
      // Without an rtpmap line for the static audio type the rate stays 0.
      {"ffmpeg_h264_pcma", sdptest::ReadFixture("ffmpeg_h264_pcma.sdp"), 0,
       Golden("0001" "1171" "0100", "00000000")},
      // H.265 is 5, AAC 0x2001 at 44100 Hz.
      {"gst_h265_aac", sdptest::ReadFixture("gst_h265_aac.sdp"), 0, Golden("0500" "0120" "0100", "44ac0000")},
      {"ffmpeg_h265_aac", sdptest::ReadFixture("ffmpeg_h265_aac.sdp"), 0, Golden("0500" "0120" "0100", "44ac0000")},
      // JPEG (static 26) and mu-law (static 0).
      {"gst_mjpeg_pcmu", sdptest::ReadFixture("gst_mjpeg_pcmu.sdp"), 0, Golden("0400" "1071" "0100", "401f0000")},
      // Unknown codecs leave the codec fields 0; the rates are still read.
      {"unknown codecs",
       Sdp({"v=0", "m=video 0 RTP/AVP 96", "a=rtpmap:96 VP8/90000", "m=audio 0 RTP/AVP 101",
            "a=rtpmap:101 opus/48000/2"}),
       0, Golden("0000" "0000" "0100", "80bb0000")},
      // Encoding names are compared exactly: lower-case h264 is not known.
      {"lower-case h264", Sdp({"v=0", "m=video 0 RTP/AVP 96", "a=rtpmap:96 h264/90000"}), 0,
       Golden("0000" "0000" "0000", "00000000")},
      // An application section refuses its media line; an rtpmap line inside it
      // does not touch the video section that uses the same payload type.
      {"application section",
       Sdp({"v=0", "m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000", "m=application 0 RTP/AVP 96",
            "a=rtpmap:96 H265/90000", "m=audio 0 RTP/AVP 0"}),
       kRefused, Golden("0001" "1071" "0100", "00000000")},
      // A static audio type keeps its codec, and its rtpmap line gives the rate.
      {"static type with rtpmap", Sdp({"v=0", "m=audio 0 RTP/AVP 8", "a=rtpmap:8 PCMA/8000"}), 0,
       Golden("0000" "1171" "0100", "401f0000")},
      // A media line without a payload format is refused.
      {"media line without format", Sdp({"v=0", "m=video 0 RTP/AVP"}), kRefused,
       Golden("0000" "0000" "0000", "00000000")},
  };
}

TEST(MediaHeaderTest, BuiltFromSdpByteForByte) {
  for (const HeaderCase& stCase : HeaderCases()) {
    SCOPED_TRACE(stCase.pszName);
    SdpDescription stSdp;
    MEDIA_HEADER_T stHeader;
    memset(&stHeader, 0, sizeof(stHeader));
    ASSERT_EQ(SdpDescription::Parse(stCase.strSdp.c_str(), &stSdp), 0);
    EXPECT_EQ(BuildMediaHeader(stSdp, &stHeader), stCase.iResult);
    EXPECT_EQ(Hex(stHeader), stCase.strHex);
  }
}

TEST(MediaHeaderTest, MediaInfoAttributeReplacesTheHeaderWhenItHasEightyDigits) {
  std::string strDigits;
  for (int i = 0; i < 40; ++i) {
    char szPair[3];
    snprintf(szPair, sizeof(szPair), "%02X", 0xA0 + i);
    strDigits += szPair;
  }
  std::string strLower = strDigits;
  for (char& c : strLower) c = static_cast<char>(tolower(c));
  struct {
    const char* pszName;
    std::string strValue;
    bool bReplaces;
  } aCases[] = {
      {"80 digits", strDigits, true},
      {"79 digits", strDigits.substr(0, 79), false},
      {"82 digits are cut to 80", strDigits + "FF", true},
  };
  for (const auto& stCase : aCases) {
    SCOPED_TRACE(stCase.pszName);
    std::string strSdp = Sdp({"v=0", "a=Media_header:MEDIAINFO=" + stCase.strValue, "m=video 0 RTP/AVP 96",
                              "a=rtpmap:96 H264/90000"});
    SdpDescription stSdp;
    MEDIA_HEADER_T stHeader;
    memset(&stHeader, 0, sizeof(stHeader));
    ASSERT_EQ(SdpDescription::Parse(strSdp.c_str(), &stSdp), 0);
    EXPECT_EQ(BuildMediaHeader(stSdp, &stHeader), 0);
    EXPECT_EQ(Hex(stHeader), stCase.bReplaces ? strLower : Golden("0001" "0000" "0000", "00000000"));
  }
}

TEST(MediaHeaderTest, HexPairsTakeTheirLeadingDigits) {
  // "1g" is 1, "g1" and "-1" are 0.
  std::string strHex = "1g" "g1" "-1" "fF" + std::string(72, '0');
  MEDIA_HEADER_T stHeader;
  memset(&stHeader, 0x55, sizeof(stHeader));
  ASSERT_TRUE(ReplaceMediaHeaderFromHex(&stHeader, strHex.c_str(), strHex.size()));
  EXPECT_EQ(Hex(stHeader), "010000ff" + std::string(72, '0'));
  EXPECT_FALSE(ReplaceMediaHeaderFromHex(&stHeader, strHex.c_str(), 79));
}

TEST(MediaHeaderTest, NullArgumentsAreRefused) {
  SdpDescription stSdp;
  EXPECT_EQ(SdpDescription::Parse(nullptr, &stSdp), VQC_ERR_PARAM);
  EXPECT_EQ(SdpDescription::Parse("v=0\r\n", nullptr), VQC_ERR_PARAM);
  EXPECT_EQ(SdpDescription::Parse("", &stSdp), VQC_ERR_PARAM);
}

}  // namespace
