// RTCP receiver reports against GStreamer's RTSP server
// (tests/fixtures/rtsp_server.py with --rtcp-log): netsim drops 5% of the RTP
// packets behind the payloaders, the fixture parses each report from its
// bytes and logs the server's own statistics of our source.
#include <stdlib.h>

#include "e2e/rtsp_play_support.h"

using namespace rtspe2e;

namespace {

const auto kPlayTime = std::chrono::seconds(10);
const int32_t kReportGapMs = 500;
const int64_t kVideoStream = 0;
const int64_t kAudioStream = 1;
// Loss counts for the fraction once 128 packets have followed it: the
// first reports carry none.
const size_t kWarmUpReports = 6;
// 0.1 s in 1/65536 s: the round trip on loopback stays far below it.
const int64_t kMaxRoundTrip = 6554;

// The value after "key": in a flat JSON line (a number, true/false, or a
// string without escapes), or an empty text.
std::string JsonValue(const std::string& strLine, const std::string& strKey) {
  std::string strNeedle = "\"" + strKey + "\": ";
  size_t uPos = strLine.find(strNeedle);
  if (uPos == std::string::npos) return "";
  uPos += strNeedle.size();
  if (strLine[uPos] == '"') return strLine.substr(uPos + 1, strLine.find('"', uPos + 1) - uPos - 1);
  if (strLine[uPos] == '[') return strLine.substr(uPos + 1, strLine.find(']', uPos) - uPos - 1);
  return strLine.substr(uPos, strLine.find_first_of(",}", uPos) - uPos);
}

int64_t JsonNumber(const std::string& strLine, const std::string& strKey) {
  std::string str = JsonValue(strLine, strKey);
  return str.empty() || str == "null" ? -1 : strtoll(str.c_str(), nullptr, 10);
}

std::vector<int64_t> JsonNumbers(const std::string& strLine, const std::string& strKey) {
  std::vector<int64_t> v;
  std::stringstream ss(JsonValue(strLine, strKey));
  for (std::string strItem; std::getline(ss, strItem, ',');) v.push_back(strtoll(strItem.c_str(), nullptr, 10));
  return v;
}

class RtspRtcpE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pDir = new TempDir();
    s_strLog = s_pDir->Path() + "/rtcp.jsonl";
    s_pServer = new ServerProcess(Fixture("rtsp_server.py"),
                                  {"--max-seconds", "300", "--rtcp-log", s_strLog, "--mount", "/lossy-udp:drop=0.05",
                                   "--mount", "/lossy-tcp:drop=0.05", "--mount", "/quiet:drop=0.05"});
  }
  static void TearDownTestSuite() {
    delete s_pServer;
    s_pServer = nullptr;
    delete s_pDir;
    s_pDir = nullptr;
  }
  void SetUp() override { ASSERT_NE(s_pServer->Port(), 0) << s_pServer->Error(); }

  // The log lines of one event, mount and stream.
  static std::vector<std::string> Lines(const std::string& strEvent, const std::string& strMount, int64_t llStream) {
    std::vector<std::string> v;
    std::stringstream ss(ReadFile(s_strLog));
    for (std::string strLine; std::getline(ss, strLine);) {
      if (JsonValue(strLine, "event") == strEvent && JsonValue(strLine, "mount") == strMount &&
          JsonNumber(strLine, "stream") == llStream) {
        v.push_back(strLine);
      }
    }
    return v;
  }

  // Plays the mount with receiver reports switched as given.
  static void Play(RtspPlayer* pPlayer, uint32_t uMode, uint8_t bSendRtcp) {
    ASSERT_GE(pPlayer->Id(), 0);
    ASSERT_EQ(VQC_SetTransmitMode(pPlayer->Id(), uMode, 0), 0);
    VQC_STREAM_INFO stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    stInfo.iProtocol = VQC_PROTOCOL_RTSP;
    stInfo.bSendRtcp = bSendRtcp;
    stInfo.RRGap = kReportGapMs;
    ASSERT_EQ(VQC_SetStreamInfo(pPlayer->Id(), &stInfo), 0);
    ASSERT_EQ(pPlayer->Open(), 0);
    std::this_thread::sleep_for(kPlayTime);
    // The server's statistics line follows each report after 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  static void CheckReports(RtspPlayer* pPlayer, const std::string& strMount) {
    std::vector<RtpSeen> vPackets = pPlayer->Packets();
    ASSERT_FALSE(vPackets.empty());
    uint32_t uVideoSsrc = 0;
    for (const RtpSeen& s : vPackets) {
      if (s.uDataType == VQC_DATA_VIDEO) uVideoSsrc = s.uSsrc;
    }
    std::vector<std::string> vReports = Lines("rtcp", strMount, kVideoStream);
    // One report per 500 ms of video, give or take the start.
    ASSERT_GE(vReports.size(), 10u);
    int64_t llOurSsrc = JsonNumber(vReports[0], "rr_ssrc");
    int64_t llFractionSum = 0;
    bool bLsrSeen = false;
    for (size_t i = 0; i < vReports.size(); ++i) {
      const std::string& strReport = vReports[i];
      SCOPED_TRACE(strReport);
      // Parsed from the bytes: RR with one block, then SDES with our CNAME.
      EXPECT_EQ("true", JsonValue(strReport, "valid"));
      EXPECT_EQ("201, 202", JsonValue(strReport, "types"));
      EXPECT_EQ(1, JsonNumber(strReport, "blocks"));
      EXPECT_EQ(llOurSsrc, JsonNumber(strReport, "rr_ssrc"));
      EXPECT_EQ(llOurSsrc, JsonNumber(strReport, "sdes_ssrc"));
      EXPECT_FALSE(JsonValue(strReport, "cname").empty());
      EXPECT_EQ(uVideoSsrc, JsonNumber(strReport, "block_ssrc"));
      // The highest sequence number is one the server sent, and recent.
      uint16_t uBehind =
          static_cast<uint16_t>(JsonNumber(strReport, "last_seq") - JsonNumber(strReport, "ext_highest"));
      EXPECT_LT(uBehind, 50u);
      // The LSR is one of the server's sender reports.
      int64_t llLsr = JsonNumber(strReport, "lsr");
      if (llLsr != 0) {
        bLsrSeen = true;
        std::vector<int64_t> vSent = JsonNumbers(strReport, "sr_lsr");
        EXPECT_NE(std::find(vSent.begin(), vSent.end(), llLsr), vSent.end());
      } else {
        EXPECT_EQ(0, JsonNumber(strReport, "dlsr"));
      }
      if (i >= kWarmUpReports) llFractionSum += JsonNumber(strReport, "fraction");
    }
    EXPECT_TRUE(bLsrSeen) << "no report answered a sender report";
    const std::string& strLast = vReports.back();
    int64_t llSent = JsonNumber(strLast, "sent");
    int64_t llDropped = JsonNumber(strLast, "dropped");
    int64_t llLost = JsonNumber(strLast, "lost");
    ASSERT_GT(llSent, 300);
    ASSERT_GT(llDropped, 5) << "netsim dropped too few to judge";
    // Packets dropped after the report's highest one are not known as lost yet.
    EXPECT_NEAR(static_cast<double>(llLost), static_cast<double>(llDropped), 3.0 + 0.1 * llDropped);
    double dDropRate = static_cast<double>(llDropped) / static_cast<double>(llSent);
    double dMeanFraction =
        static_cast<double>(llFractionSum) / 256.0 / static_cast<double>(vReports.size() - kWarmUpReports);
    EXPECT_NEAR(dMeanFraction, dDropRate, 0.03);

    // The server's view of our source matches the report it parsed.
    std::vector<std::string> vSources = Lines("source", strMount, kVideoStream);
    ASSERT_FALSE(vSources.empty());
    const std::string& strSource = vSources.back();
    SCOPED_TRACE(strSource);
    EXPECT_EQ(llOurSsrc, JsonNumber(strSource, "ssrc"));
    EXPECT_EQ("true", JsonValue(strSource, "have-rb"));
    EXPECT_EQ(JsonValue(vReports.back(), "cname"), JsonValue(strSource, "cname"));
    EXPECT_NEAR(static_cast<double>(JsonNumber(strSource, "rb-packetslost")), static_cast<double>(llDropped),
                3.0 + 0.1 * llDropped);
    bool bRoundTrip = false;
    for (const std::string& strLine : vSources) {
      if (JsonNumber(strLine, "rb-lsr") == 0) continue;
      bRoundTrip = true;
      // From our LSR and DLSR: only right when the delay was counted right.
      EXPECT_LT(JsonNumber(strLine, "rb-round-trip"), kMaxRoundTrip) << strLine;
    }
    EXPECT_TRUE(bRoundTrip);

    // The audio subsession reports as well, under its own SSRC.
    std::vector<std::string> vAudio = Lines("rtcp", strMount, kAudioStream);
    ASSERT_FALSE(vAudio.empty());
    EXPECT_EQ("true", JsonValue(vAudio.back(), "valid"));
    EXPECT_NE(llOurSsrc, JsonNumber(vAudio.back(), "rr_ssrc"));
  }

  static TempDir* s_pDir;
  static std::string s_strLog;
  static ServerProcess* s_pServer;
};

TempDir* RtspRtcpE2eTest::s_pDir = nullptr;
std::string RtspRtcpE2eTest::s_strLog;
ServerProcess* RtspRtcpE2eTest::s_pServer = nullptr;

TEST_F(RtspRtcpE2eTest, UdpReportsMatchTheServersLoss) {
  RtspPlayer player(s_pServer->Url("/lossy-udp"));
  Play(&player, VQC_TRANSMIT_UDP, 1);
  CheckReports(&player, "/lossy-udp");
}

TEST_F(RtspRtcpE2eTest, InterleavedReportsMatchTheServersLoss) {
  RtspPlayer player(s_pServer->Url("/lossy-tcp"));
  Play(&player, VQC_TRANSMIT_TCP, 1);
  CheckReports(&player, "/lossy-tcp");
}

TEST_F(RtspRtcpE2eTest, NoReportsWithTheSwitchOff) {
  for (uint32_t uMode : {VQC_TRANSMIT_UDP, VQC_TRANSMIT_TCP}) {
    SCOPED_TRACE(uMode);
    RtspPlayer player(s_pServer->Url("/quiet"));
    Play(&player, uMode, 0);
    EXPECT_GT(player.PacketCount(), 200u);
  }
  EXPECT_TRUE(Lines("rtcp", "/quiet", kVideoStream).empty());
  EXPECT_TRUE(Lines("rtcp", "/quiet", kAudioStream).empty());
}

}  // namespace
