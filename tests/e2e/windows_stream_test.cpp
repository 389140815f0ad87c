// The Windows build's RTMP and ONVIF: vqcplay.exe under wine plays from and
// publishes to nginx's RTMP module, and plays through the ONVIF device
// fixture into GStreamer's RTSP server, all on loopback; the records it
// writes with --out are checked here.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/rtmp_e2e_support.h"
#include "e2e/rtsp_play_support.h"
#include "e2e/windows_host.h"
#include "vqc.h"

namespace {

using e2e::RunVqcplay;
using e2e::VqcplayRecord;
using e2e::VqcplayRun;
using std::chrono::milliseconds;
using std::chrono::seconds;

const int kWineTimeoutSec = 60;

class WindowsStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(e2e::WindowsBuildDir().empty()); }
  std::string OutFile() const { return m_dir.Path() + "/out.records"; }
  std::string Path(const std::string& strName) const { return m_dir.Path() + "/" + strName; }

  e2e::TempDir m_dir;
};

// One tag of an FLV file: type (8 audio, 9 video, 18 script), timestamp, body.
struct FlvTag {
  uint8_t uType;
  uint32_t uTimestamp;
  std::string strBody;
  bool operator==(const FlvTag& o) const {
    return uType == o.uType && uTimestamp == o.uTimestamp && strBody == o.strBody;
  }
};

// The audio and video tags of an FLV file, in order.
std::vector<FlvTag> MediaTags(const std::string& strFlv) {
  std::vector<FlvTag> v;
  if (strFlv.size() < 9 || strFlv.compare(0, 3, "FLV") != 0) return v;
  const auto Byte = [&](size_t uPos) { return static_cast<uint32_t>(static_cast<uint8_t>(strFlv[uPos])); };
  size_t uPos = (Byte(5) << 24 | Byte(6) << 16 | Byte(7) << 8 | Byte(8)) + 4;
  while (uPos + 11 <= strFlv.size()) {
    const uint32_t uSize = Byte(uPos + 1) << 16 | Byte(uPos + 2) << 8 | Byte(uPos + 3);
    if (strFlv.size() - uPos - 11 < uSize) break;
    FlvTag stTag = {static_cast<uint8_t>(Byte(uPos) & 0x1F),
                    Byte(uPos + 7) << 24 | Byte(uPos + 4) << 16 | Byte(uPos + 5) << 8 | Byte(uPos + 6),
                    strFlv.substr(uPos + 11, uSize)};
    if (stTag.uType == 8 || stTag.uType == 9) v.push_back(std::move(stTag));
    uPos += 11 + uSize + 4;
  }
  return v;
}

// An on-demand FLV file played from nginx: the messages that arrive are the
// file's audio and video tags, from the first, byte for byte and in order.
TEST_F(WindowsStreamTest, RtmpOnDemandPlayIsTheFilesTags) {
  rtmptest::NginxRtmp server({"--media"});
  ASSERT_EQ(server.Error(), "");
  const VqcplayRun stRun = RunVqcplay("--seconds 4 " + server.Url("vod/clip.flv"), OutFile(), kWineTimeoutSec);
  ASSERT_EQ(stRun.iStatus, 0) << stRun.strOutput;
  ASSERT_TRUE(stRun.bRecordsRead) << stRun.strOutput;
  int iStatus = -1;
  const std::string strDechunk = rtmptest::Dechunk(OutFile(), Path("played.flv"), &iStatus);
  ASSERT_EQ(iStatus, 0) << strDechunk << stRun.strOutput;
  const std::vector<FlvTag> vPlayed = MediaTags(rtmptest::ReadFile(Path("played.flv")));
  const std::vector<FlvTag> vFile = MediaTags(rtmptest::ReadFile(server.Media("clip.flv")));
  // 4 s of 25 pictures and about 43 AAC frames a second, the first burst at once.
  ASSERT_GE(vPlayed.size(), 200u) << strDechunk << stRun.strOutput;
  ASSERT_LE(vPlayed.size(), vFile.size());
  for (size_t i = 0; i < vPlayed.size(); ++i) {
    ASSERT_TRUE(vPlayed[i] == vFile[i]) << "tag " << i << " of " << vPlayed.size() << ": type " << +vPlayed[i].uType
                                        << " at " << vPlayed[i].uTimestamp << " ms, the file's type "
                                        << +vFile[i].uType << " at " << vFile[i].uTimestamp << " ms";
  }
}

// A live feed published by ffmpeg: its stream information block, and no
// picture or audio frame missing (the largest step between two).
TEST_F(WindowsStreamTest, RtmpLiveFeedArrivesWhole) {
  rtmptest::NginxRtmp server({"--feed", "cam1"});
  ASSERT_EQ(server.Error(), "");
  const VqcplayRun stRun = RunVqcplay("--seconds 7 " + server.Url("live/cam1"), OutFile(), kWineTimeoutSec);
  ASSERT_EQ(stRun.iStatus, 0) << stRun.strOutput;
  EXPECT_NE(stRun.strOutput.find("rtmp info: chunk size 4096 audio codec 0x2001 video codec 0x0100 640x360 25 fps"),
            std::string::npos)
      << stRun.strOutput;
  int iStatus = -1;
  const std::string strDechunk = rtmptest::Dechunk(OutFile(), Path("live.flv"), &iStatus);
  ASSERT_EQ(iStatus, 0) << strDechunk << stRun.strOutput;
  const std::string strCodecs = rtmptest::ProbeCodecs(Path("live.flv"));
  EXPECT_NE(strCodecs.find("h264"), std::string::npos) << strCodecs;
  EXPECT_NE(strCodecs.find("aac"), std::string::npos) << strCodecs;
  const auto vPackets = rtmptest::ProbePackets(Path("live.flv"));
  const size_t nVideo = rtmptest::PacketCount(vPackets, "video");
  // The pictures start at the first key frame after the join, up to 2 s in.
  EXPECT_GE(nVideo, 100u) << strDechunk;
  EXPECT_GE(vPackets.size() - nVideo, 220u) << strDechunk;
  // 25 pictures a second; AAC frames of 1024 samples at 44.1 kHz.
  EXPECT_LE(rtmptest::LargestGap(vPackets, "video"), 0.045) << strDechunk;
  EXPECT_LE(rtmptest::LargestGap(vPackets, "audio"), 0.030) << strDechunk;
}

// vqcplay --push publishes an FLV file to nginx; ffmpeg plays it back.
TEST_F(WindowsStreamTest, RtmpPushIsPlayedBack) {
  rtmptest::NginxRtmp server({"--media"});
  ASSERT_EQ(server.Error(), "");
  VqcplayRun stPush;
  std::thread push([&] {
    stPush = RunVqcplay("--seconds 10 --push '" + server.Media("clip.flv") + "' " + server.Url("live/pushed"), "",
                        kWineTimeoutSec);
  });
  std::this_thread::sleep_for(milliseconds(1500));
  // Up to the end of the publish; the pictures start at the first key frame after the join.
  const std::string strReadBack = Path("readback.flv");
  rtmptest::RunCapture("timeout 20 ffmpeg -nostdin -v error -y -t 8 -i " + server.Url("live/pushed") + " -c copy " +
                       strReadBack);
  push.join();
  const std::string& strPushOutput = stPush.strOutput;
  const auto vPackets = rtmptest::ProbePackets(strReadBack);
  const size_t nVideo = rtmptest::PacketCount(vPackets, "video");
  EXPECT_GE(nVideo, 125u) << strPushOutput;
  EXPECT_GE(vPackets.size() - nVideo, 250u) << strPushOutput;
  EXPECT_LE(rtmptest::LargestGap(vPackets, "video"), 0.045) << strPushOutput;
  EXPECT_LE(rtmptest::LargestGap(vPackets, "audio"), 0.030) << strPushOutput;
  EXPECT_EQ(stPush.iStatus, 0) << strPushOutput;
  EXPECT_NE(strPushOutput.find("refused: 0x00000000"), std::string::npos) << strPushOutput;
}

const char kUser[] = "viewer";
const char kPassword[] = "s3cret!";

// GStreamer's RTSP server (Digest, the ONVIF credentials) and the ONVIF device in front of it.
class OnvifDevice {
 public:
  OnvifDevice(const std::string& strLog, const std::string& strAnswer)
      : m_rtsp(rtspe2e::Fixture("rtsp_server.py"),
               {"--mount", std::string("/cam:auth=digest,user=") + kUser + ",password=" + kPassword}) {
    if (!m_rtsp.Error().empty()) return;
    m_pDevice.reset(new e2e::FixtureProcess(rtspe2e::Fixture("onvif_device.py"),
                                            {"--rtsp-port", std::to_string(m_rtsp.Port()), "--log", strLog, "--answer", strAnswer},
                                            "python3"));
  }
  std::string Error() const {
    if (!m_rtsp.Error().empty()) return m_rtsp.Error();
    return m_pDevice ? m_pDevice->Error() : "device not started";
  }
  std::string Url(const std::string& strUserInfo) const {
    return "http://" + strUserInfo + "127.0.0.1:" + std::to_string(m_pDevice->Port()) + "/onvif/device_service";
  }

 private:
  rtspe2e::ServerProcess m_rtsp;
  std::unique_ptr<e2e::FixtureProcess> m_pDevice;
};

// The text between strOpen and the next strClose after it, or "".
std::string Between(const std::string& strLine, const std::string& strOpen, const std::string& strClose) {
  size_t uBegin = strLine.find(strOpen);
  if (uBegin == std::string::npos) return "";
  uBegin += strOpen.size();
  const size_t uEnd = strLine.find(strClose, uBegin);
  return uEnd == std::string::npos ? "" : strLine.substr(uBegin, uEnd - uBegin);
}

uint16_t RtpSequence(const std::string& strPacket) {
  return static_cast<uint16_t>(static_cast<uint8_t>(strPacket[2]) << 8 | static_cast<uint8_t>(strPacket[3]));
}

// The RTP packets of one data type: each of version 2, the sequence numbers
// one after another (nothing lost or reordered over TCP). Their count.
size_t ExpectRtpInOrder(const std::vector<VqcplayRecord>& vRecords, uint32_t uType) {
  size_t n = 0;
  uint16_t uLast = 0;
  for (const VqcplayRecord& stRecord : vRecords) {
    if (stRecord.uType != uType) continue;
    EXPECT_GE(stRecord.strData.size(), 12u);
    if (stRecord.strData.size() < 12) continue;
    EXPECT_EQ(static_cast<uint8_t>(stRecord.strData[0]) >> 6, 2) << "packet " << n;
    const uint16_t uSequence = RtpSequence(stRecord.strData);
    if (n > 0) {
      EXPECT_EQ(uSequence, static_cast<uint16_t>(uLast + 1)) << "packet " << n << " of type " << uType;
    }
    uLast = uSequence;
    ++n;
  }
  return n;
}

// The three SOAP requests, each with a digest the device checks and a new
// nonce, then RTSP play of what GetStreamUri named: the RTP packets whole and
// in order; a wrong password ends the open at the first request. The
// device frames its answers by length, chunked, or by closing the connection.
TEST_F(WindowsStreamTest, OnvifPlaysThroughTheDeviceIntoRtsp) {
  const std::string strCredentials = std::string(kUser) + ":" + kPassword + "@";
  const struct {
    const char* pszName;
    const char* pszAnswer;
    std::string strUserInfo;
    uint32_t uOpenResult;
    size_t nRequests;  // that the device logged
  } kCases[] = {
      {"answers by length", "length", strCredentials, 0, 3},
      {"chunked answers", "chunked", strCredentials, 0, 3},
      {"answers ended by a close", "close", strCredentials, 0, 3},
      {"wrong password", "length", std::string(kUser) + ":wrong@", static_cast<uint32_t>(VQC_ERR_PROTOCOL), 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    const std::string strLog = Path(std::string("device-") + c.pszAnswer + "-" + std::to_string(c.nRequests) + ".log");
    OnvifDevice device(strLog, c.pszAnswer);
    ASSERT_EQ(device.Error(), "");
    const VqcplayRun stRun =
        RunVqcplay("--seconds 3 --timeout 3000 '" + device.Url(c.strUserInfo) + "'", OutFile(), kWineTimeoutSec);
    char szOpen[32];
    snprintf(szOpen, sizeof(szOpen), "open: 0x%08x", c.uOpenResult);
    EXPECT_NE(stRun.strOutput.find(szOpen), std::string::npos) << stRun.strOutput;
    EXPECT_EQ(stRun.iStatus, c.uOpenResult == 0 ? 0 : 1) << stRun.strOutput;
    ASSERT_TRUE(stRun.bRecordsRead) << stRun.strOutput;

    std::vector<std::string> vLog;
    std::istringstream in(rtmptest::ReadFile(strLog));
    for (std::string s; std::getline(in, s);) vLog.push_back(s);
    ASSERT_EQ(vLog.size(), c.nRequests) << stRun.strOutput;
    const char* kOperations[] = {"GetCapabilities", "GetProfiles", "GetStreamUri"};
    std::set<std::string> setNonces;
    for (size_t i = 0; i < vLog.size(); ++i) {
      EXPECT_EQ(Between(vLog[i], "\"operation\": \"", "\""), kOperations[i]);
      EXPECT_EQ(Between(vLog[i], "\"verdict\": \"", "\""), c.uOpenResult == 0 ? "ok" : "wrong digest") << vLog[i];
      const std::string strNonce = Between(vLog[i], "<wsse:Nonce", "</wsse:Nonce>");
      setNonces.insert(strNonce.substr(strNonce.find('>') + 1));
    }
    EXPECT_EQ(setNonces.size(), vLog.size()) << "a new nonce for each request";
    if (c.uOpenResult != 0) {
      EXPECT_TRUE(stRun.vRecords.empty()) << stRun.strOutput;
      continue;
    }
    ASSERT_GE(stRun.vRecords.size(), 2u) << stRun.strOutput;
    EXPECT_EQ(stRun.vRecords[0].uType, static_cast<uint32_t>(VQC_DATA_MEDIA_HEADER));
    EXPECT_EQ(stRun.vRecords[1].uType, static_cast<uint32_t>(VQC_DATA_SDP));
    EXPECT_NE(stRun.vRecords[1].strData.find("m=video"), std::string::npos) << stRun.vRecords[1].strData;
    // 3 s of 25 pictures a second and PCMU in 8 packets a second, in RTP packets.
    EXPECT_GE(ExpectRtpInOrder(stRun.vRecords, VQC_DATA_VIDEO), 150u) << stRun.strOutput;
    EXPECT_GE(ExpectRtpInOrder(stRun.vRecords, VQC_DATA_AUDIO), 15u) << stRun.strOutput;
  }
}

}  // namespace
