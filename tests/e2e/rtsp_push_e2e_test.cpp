// Pushing RTSP through the C interface: a relay pulls GStreamer's RTSP
// server (tests/fixtures/rtsp_server.py) and pushes every packet to a RECORD
// server (ffmpeg listening, or a GStreamer RECORD mount with Digest), over
// interleaved TCP and over UDP; the file the server wrote decodes to the same
// pictures as the pushed H.264.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "e2e/rtsp_push_support.h"
#include "vqc.h"

using namespace rtspe2e;

namespace {

const auto kPushTime = std::chrono::seconds(4);
// 25 pictures a second; the ones before the first key frame may differ.
const size_t kMinMatchedPictures = 60;

class RtspPushE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pSource = new ServerProcess(Fixture("rtsp_server.py"), {"--max-seconds", "300", "--mount", "/live"});
  }
  static void TearDownTestSuite() {
    delete s_pSource;
    s_pSource = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(s_pSource->Port(), 0) << s_pSource->Error();
    ASSERT_EQ(access("/usr/bin/ffmpeg", X_OK), 0) << "ffmpeg is missing: install ffmpeg";
    LogLines::Get().Clear();
  }

  static ServerProcess* s_pSource;
};

ServerProcess* RtspPushE2eTest::s_pSource = nullptr;

// The library's warnings and errors, for a failure's message.
std::string LevelLines(int iMinLevel) {
  std::string strText;
  for (const std::string& strLine : LogLines::Get().Lines()) {
    if (strLine.size() > 3 && strLine[1] - '0' >= iMinLevel && strLine.find("relm null") == std::string::npos && strText.size() < 800000) strText += strLine + "\n";
  }
  return strText;
}

// The pictures of the recorded file are those pushed, in order, from the
// first one both decode on.
void ExpectSamePictures(const std::string& strPushedH264, const std::string& strRecorded) {
  std::string strOutPushed, strOutRecorded;
  std::vector<std::string> vPushed = DecodedFrameHashes(strPushedH264, &strOutPushed);
  std::vector<std::string> vRecorded = DecodedFrameHashes(strRecorded, &strOutRecorded);
  ASSERT_GE(vPushed.size(), kMinMatchedPictures) << strOutPushed;
  auto itFirst = std::find_if(vRecorded.begin(), vRecorded.end(), [&](const std::string& s) {
    return std::find(vPushed.begin(), vPushed.end(), s) != vPushed.end();
  });
  ASSERT_NE(itFirst, vRecorded.end()) << "no recorded picture was pushed";
  size_t uRecorded = static_cast<size_t>(vRecorded.end() - itFirst);
  auto itPushed = std::find(vPushed.begin(), vPushed.end(), *itFirst);
  size_t uPushed = static_cast<size_t>(vPushed.end() - itPushed);
  EXPECT_EQ(uRecorded, uPushed) << "pictures recorded after the first match: " << uRecorded << ", pushed "
                                << uPushed;
  size_t uCompared = std::min(uRecorded, uPushed);
  EXPECT_GE(uCompared, kMinMatchedPictures);
  auto stMismatch = std::mismatch(itFirst, itFirst + static_cast<std::ptrdiff_t>(uCompared), itPushed);
  EXPECT_EQ(stMismatch.first - itFirst, static_cast<std::ptrdiff_t>(uCompared))
      << "recorded picture " << (stMismatch.first - vRecorded.begin()) << " differs from pushed picture "
      << (stMismatch.second - vPushed.begin());
}

struct RelayCase {
  const char* pszName;
  bool bGstreamer;  // GStreamer's RECORD mount with Digest, else ffmpeg
  uint32_t uMode;
};

class RtspPushRelayTest : public RtspPushE2eTest, public ::testing::WithParamInterface<RelayCase> {};

const char kRecordPassword[] = "push-Secret";

// The two ANNOUNCE requests of a Digest exchange carry the same body.
void ExpectSameAnnounceTwice() {
  std::vector<std::string> vLengths;
  for (const std::string& strLine : LogLines::Get().Lines()) {
    if (strLine.find("[ ANNOUNCE ") == std::string::npos) continue;
    size_t uAt = strLine.find("Content-Length: ");
    vLengths.push_back(uAt == std::string::npos ? "" : strLine.substr(uAt, strLine.find('\r', uAt) - uAt));
  }
  ASSERT_EQ(vLengths.size(), 2u) << "one ANNOUNCE refused with 401, one answered";
  EXPECT_FALSE(vLengths[0].empty());
  EXPECT_EQ(vLengths[0], vLengths[1]);
}

TEST_P(RtspPushRelayTest, ServerRecordsThePushedPictures) {
  const RelayCase& c = GetParam();
  TempDir dir;
  std::string strRecorded = dir.Path() + (c.bGstreamer ? "/recorded.ts" : "/recorded.mkv");
  std::unique_ptr<FfmpegRecordServer> pFfmpeg;
  std::unique_ptr<ServerProcess> pGst;
  std::string strUrl;
  if (c.bGstreamer) {
    pGst.reset(new ServerProcess(Fixture("rtsp_server.py"),
                                 {"--max-seconds", "120", "--mount",
                                  "/record:kind=record,auth=digest,user=user,password=" + std::string(kRecordPassword) +
                                      ",file=" + strRecorded}));
    ASSERT_NE(pGst->Port(), 0) << pGst->Error();
    strUrl = pGst->Url("/record", std::string("user:") + kRecordPassword + "@");
  } else {
    pFfmpeg.reset(new FfmpegRecordServer(strRecorded, dir.Path() + "/ffmpeg.log",
                                         c.uMode == VQC_TRANSMIT_TCP ? "tcp" : "udp"));
    ASSERT_TRUE(pFfmpeg->Ready()) << pFfmpeg->Process().Log();
    strUrl = pFfmpeg->Url();
  }

  RtspRelay relay(s_pSource->Url("/live"));
  ASSERT_EQ(relay.OpenSource(), 0);
  std::string strSdp = relay.Sdp();
  ASSERT_NE(strSdp.find("m=video"), std::string::npos) << strSdp;
  RtspPusher pusher(strUrl, 0, strSdp, c.uMode);
  ASSERT_EQ(pusher.SetInfoResult(), 0);
  ASSERT_EQ(pusher.Open(), 0) << LevelLines(4) << (pFfmpeg ? pFfmpeg->Process().Log() : "");
  relay.StartPushing(&pusher);
  std::this_thread::sleep_for(kPushTime);
  relay.Stop();
  EXPECT_EQ(relay.Refused(), 0u) << std::hex << relay.LastRefusal() << "\n" << LevelLines(4);
  EXPECT_GT(relay.Pushed(), 100u);
  pusher.Destroy();
  if (pFfmpeg) {
    ASSERT_TRUE(pFfmpeg->Process().WaitExit(std::chrono::seconds(20))) << pFfmpeg->Process().Log();
  } else {
    pGst->Stop();
    ExpectSameAnnounceTwice();
  }
  for (const std::string& strLine : LogLines::Get().Lines()) {
    ASSERT_EQ(strLine.find(kRecordPassword), std::string::npos) << strLine;
  }

  std::string strPackets = dir.Path() + "/pushed.bin";
  std::string strPushedH264 = dir.Path() + "/pushed.h264";
  ASSERT_TRUE(relay.WriteVideo(strPackets));
  std::string strDepacketise;
  ASSERT_EQ(RunCommand("/usr/bin/python3 " + Fixture("rtp_depacketize.py") + " " + strPackets + " " + strPushedH264,
                       &strDepacketise),
            0)
      << strDepacketise;
  ExpectSamePictures(strPushedH264, strRecorded);
}

// ffmpeg as a UDP RECORD server takes any request during the session (our
// 2-second heartbeat) for the end of the stream, so it serves over TCP only.
INSTANTIATE_TEST_SUITE_P(Servers, RtspPushRelayTest,
                         ::testing::Values(RelayCase{"FfmpegTcp", false, VQC_TRANSMIT_TCP},
                                           RelayCase{"GstreamerDigestTcp", true, VQC_TRANSMIT_TCP},
                                           RelayCase{"GstreamerDigestUdp", true, VQC_TRANSMIT_UDP}),
                         [](const ::testing::TestParamInfo<RelayCase>& info) { return std::string(info.param.pszName); });

// The sample host's relay mode: pull the source, push to ffmpeg.
TEST_F(RtspPushE2eTest, VqcplayRelaysToFfmpeg) {
  TempDir dir;
  std::string strRecorded = dir.Path() + "/recorded.mkv";
  FfmpegRecordServer server(strRecorded, dir.Path() + "/ffmpeg.log", "tcp");
  ASSERT_TRUE(server.Ready()) << server.Process().Log();
  std::string strOutput;
  int iStatus = RunCommand(BinaryDir() + "/vqcplay --tcp --seconds 3 --relay " + server.Url() + " " +
                               s_pSource->Url("/live") + " 2>/dev/null",
                           &strOutput);
  ASSERT_EQ(iStatus, 0) << strOutput;
  for (const char* pszExpected : {"relay open: 0x00000000", "relay close: 0x00000000", "refused: 0 "}) {
    EXPECT_NE(strOutput.find(pszExpected), std::string::npos) << pszExpected << "\n" << strOutput;
  }
  ASSERT_TRUE(server.Process().WaitExit(std::chrono::seconds(20))) << server.Process().Log();
  std::string strHashes;
  EXPECT_GE(DecodedFrameHashes(strRecorded, &strHashes).size(), 40u) << strHashes;
}

// The RTP sequence numbers of one data type's packets in a vqcplay --out file, in order.
std::vector<uint16_t> PulledSequences(const std::string& strPath, uint32_t uDataType) {
  std::ifstream in(strPath, std::ios::binary);
  std::string strData((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint16_t> vSequences;
  for (size_t uPos = 0; uPos + 8 <= strData.size();) {
    uint32_t aHead[2];
    memcpy(aHead, strData.data() + uPos, sizeof(aHead));
    uPos += 8;
    if (aHead[0] == uDataType && aHead[1] >= 4 && uPos + aHead[1] <= strData.size()) {
      vSequences.push_back(static_cast<uint16_t>(static_cast<uint8_t>(strData[uPos + 2]) << 8 |
                                                 static_cast<uint8_t>(strData[uPos + 3])));
    }
    uPos += aHead[1];
  }
  return vSequences;
}

// The sequence numbers a RECORD sink's --sequences file lists for one channel, in order.
std::vector<uint16_t> RecordedSequences(const std::string& strPath, uint32_t uChannel) {
  std::ifstream in(strPath);
  std::vector<uint16_t> vSequences;
  uint32_t uLineChannel = 0, uSequence = 0;
  while (in >> uLineChannel >> uSequence) {
    if (uLineChannel == uChannel) vSequences.push_back(static_cast<uint16_t>(uSequence));
  }
  return vSequences;
}

// The packets vqcplay pulls while its relay's push side opens (a server that
// answers RECORD a second late) are held and pushed first: the server gets
// every packet pulled, from the first one on, in order.
TEST_F(RtspPushE2eTest, VqcplayRelayPushesThePacketsPulledBeforeRecord) {
  TempDir dir;
  std::string strReport = dir.Path() + "/report.txt";
  std::string strSequences = dir.Path() + "/sequences.txt";
  std::string strPulled = dir.Path() + "/pulled.bin";
  ServerProcess sink(Fixture("rtsp_record_sink.py"),
                     {"--record-delay", "1", "--report", strReport, "--sequences", strSequences});
  ASSERT_NE(sink.Port(), 0) << sink.Error();
  std::string strOutput;
  int iStatus = RunCommand(BinaryDir() + "/vqcplay --tcp --seconds 2 --out " + strPulled + " --relay " +
                               sink.Url("/live") + " " + s_pSource->Url("/live") + " 2>/dev/null",
                           &strOutput);
  ASSERT_EQ(iStatus, 0) << strOutput;
  for (const char* pszExpected : {"relay open: 0x00000000", "refused: 0 ", "dropped: 0\n"}) {
    EXPECT_NE(strOutput.find(pszExpected), std::string::npos) << pszExpected << "\n" << strOutput;
  }
  ASSERT_TRUE(WaitFor([&] { return access(strReport.c_str(), R_OK) == 0; }, std::chrono::seconds(10)));
  const struct {
    const char* pszName;
    uint32_t uDataType;
    uint32_t uChannel;
  } kSections[] = {{"video", VQC_DATA_VIDEO, 0}, {"audio", VQC_DATA_AUDIO, 2}};
  for (const auto& c : kSections) {
    std::vector<uint16_t> vPulled = PulledSequences(strPulled, c.uDataType);
    std::vector<uint16_t> vRecorded = RecordedSequences(strSequences, c.uChannel);
    ASSERT_FALSE(vPulled.empty()) << c.pszName << "\n" << strOutput;
    ASSERT_FALSE(vRecorded.empty()) << c.pszName << "\n" << strOutput;
    EXPECT_EQ(vRecorded.front(), vPulled.front()) << c.pszName << ": the first pulled packet did not arrive";
    EXPECT_EQ(vRecorded, vPulled) << c.pszName << ": " << vRecorded.size() << " packets recorded of "
                                  << vPulled.size() << " pulled";
  }
}

}  // namespace
