// RTSP in the Windows build, run under wine against servers on loopback:
// vqcplay.exe pulls GStreamer's RTSP server (tests/fixtures/rtsp_server.py)
// over interleaved TCP through a Digest mount and over UDP, and every packet
// it delivers is one the server sent, byte for byte and in order; it relays
// a pulled stream to ffmpeg, which records the same pictures; and
// tests/windows/wine_rtsp_host.exe closes a stream from inside its callbacks
// and plays 50 streams at once with no handle or thread left behind.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/rtsp_push_support.h"
#include "e2e/windows_host.h"

using namespace rtspe2e;

namespace {

const char kPassword[] = "wine-Secret";
const char kPlaySeconds[] = "3";
const int kRunLimitSec = 60;
const char kHost[] = "wine_rtsp_host.exe";
const int kManyStreams = 50;
// wine's Winsock gives a thread handles of its own (3 seen) at its first
// socket call and frees them when it ends: a thread of the library that
// stays may keep them.
const long kWinsockHandlesPerThread = 3;

using Bytes = std::string;

// The records of a vqcplay --out file (or of the server's sent log) of one data type.
std::vector<Bytes> Records(const std::string& strPath, uint32_t uDataType) {
  std::vector<e2e::VqcplayRecord> vAll;
  e2e::ReadVqcplayRecords(strPath, &vAll);  // a cut last record is left out
  std::vector<Bytes> vRecords;
  for (const e2e::VqcplayRecord& stRecord : vAll) {
    if (stRecord.uType == uDataType) vRecords.push_back(stRecord.strData);
  }
  return vRecords;
}

// The "key value" lines of a program's output.
std::map<std::string, std::string> KeyValues(const std::string& strOutput) {
  std::map<std::string, std::string> mapValues;
  std::istringstream in(strOutput);
  std::string strLine;
  while (std::getline(in, strLine)) {
    size_t uSpace = strLine.find(' ');
    if (uSpace == std::string::npos || strLine.find(' ', uSpace + 1) != std::string::npos) continue;
    mapValues[strLine.substr(0, uSpace)] = strLine.substr(uSpace + 1);
  }
  return mapValues;
}

// The packets of one data type vqcplay counted in its "total:" line.
long TotalPackets(const std::string& strOutput, uint32_t uDataType) {
  size_t uTotal = strOutput.rfind("\ntotal:");
  std::string strPart = " type " + std::to_string(uDataType) + ": ";
  size_t uAt = uTotal == std::string::npos ? std::string::npos : strOutput.find(strPart, uTotal);
  return uAt == std::string::npos ? -1 : atol(strOutput.c_str() + uAt + strPart.size());
}

class WindowsRtspTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pDir = new TempDir();
    std::string strDigest =
        std::string("/digest:auth=digest,user=user,password=") + kPassword + ",sent=" + SentLog("digest");
    s_pServer = new ServerProcess(Fixture("rtsp_server.py"),
                                  {"--max-seconds", "300", "--mount", "/live:sent=" + SentLog("live"), "--mount",
                                   strDigest, "--mount", "/shared:shared=1"});
  }
  static void TearDownTestSuite() {
    delete s_pServer;
    delete s_pDir;
    s_pServer = nullptr;
    s_pDir = nullptr;
  }
  void SetUp() override { ASSERT_NE(s_pServer->Port(), 0) << s_pServer->Error(); }

  // The file where the server writes the packets it sends on a mount.
  static std::string SentLog(const std::string& strMount) { return s_pDir->Path() + "/sent-" + strMount + ".bin"; }

  static ServerProcess* s_pServer;
  static TempDir* s_pDir;
};
ServerProcess* WindowsRtspTest::s_pServer = nullptr;
TempDir* WindowsRtspTest::s_pDir = nullptr;

struct PullCase {
  const char* pszName;
  const char* pszTransport;
  const char* pszMount;
  bool bDigest;
};

void PrintTo(const PullCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class WindowsRtspPullTest : public WindowsRtspTest, public ::testing::WithParamInterface<PullCase> {};

// What vqcplay.exe delivered of each stream is a run of what the server
// sent there, byte for byte, with none left out; its counts agree.
TEST_P(WindowsRtspPullTest, DeliversTheServersPacketsByteForByte) {
  const PullCase& c = GetParam();
  TempDir dir;
  std::string strOut = dir.Path() + "/pieces.bin";
  std::string strUrl =
      s_pServer->Url(std::string("/") + c.pszMount, c.bDigest ? std::string("user:") + kPassword + "@" : "");
  e2e::VqcplayRun stRun =
      e2e::RunVqcplay(std::string("--") + c.pszTransport + " --seconds " + kPlaySeconds + " " + strUrl, strOut,
                      kRunLimitSec);
  const int iStatus = stRun.iStatus;
  const std::string& strOutput = stRun.strOutput;
  ASSERT_EQ(iStatus, 0) << strOutput;
  EXPECT_NE(strOutput.find("open: 0x00000000"), std::string::npos) << strOutput;
  EXPECT_EQ(strOutput.find(kPassword), std::string::npos) << strOutput;
  EXPECT_EQ(Records(strOut, VQC_DATA_MEDIA_HEADER).size(), 1u);
  ASSERT_EQ(Records(strOut, VQC_DATA_SDP).size(), 1u);

  // 25 pictures a second, each one packet or more; 8000 samples a second of
  // PCMU in 1024-sample packets. The first second may go to the start.
  const struct {
    const char* pszName;
    uint32_t uDataType;
    size_t uMinPackets;
  } kStreams[] = {{"video", VQC_DATA_VIDEO, 50}, {"audio", VQC_DATA_AUDIO, 12}};
  for (const auto& s : kStreams) {
    SCOPED_TRACE(s.pszName);
    std::vector<Bytes> vGot = Records(strOut, s.uDataType);
    std::vector<Bytes> vSent = Records(SentLog(c.pszMount), s.uDataType);
    ASSERT_GE(vGot.size(), s.uMinPackets) << strOutput;
    EXPECT_EQ(TotalPackets(strOutput, s.uDataType), static_cast<long>(vGot.size())) << strOutput;
    auto itFirst = std::find(vSent.begin(), vSent.end(), vGot.front());
    ASSERT_NE(itFirst, vSent.end()) << "the first packet delivered is none the server sent";
    size_t uFirst = static_cast<size_t>(itFirst - vSent.begin());
    ASSERT_LE(uFirst + vGot.size(), vSent.size()) << "more delivered than sent from there on";
    for (size_t i = 0; i < vGot.size(); ++i) {
      ASSERT_EQ(vGot[i], vSent[uFirst + i])
          << "packet " << i << " of " << vGot.size() << " differs from sent packet " << uFirst + i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, WindowsRtspPullTest,
                         ::testing::Values(PullCase{"TcpDigest", "tcp", "digest", true},
                                           PullCase{"Udp", "udp", "live", false}),
                         [](const ::testing::TestParamInfo<PullCase>& info) {
                           return std::string(info.param.pszName);
                         });

// vqcplay.exe --relay pushes what it pulls to ffmpeg listening for RECORD:
// ffmpeg's file decodes to the pictures of the pulled H.264.
TEST_F(WindowsRtspTest, RelayToFfmpegRecordsThePulledPictures) {
  ASSERT_EQ(access("/usr/bin/ffmpeg", X_OK), 0) << "ffmpeg is missing: install ffmpeg";
  TempDir dir;
  std::string strRecorded = dir.Path() + "/recorded.mkv";
  std::string strPulled = dir.Path() + "/pulled.bin";
  std::string strPulledH264 = dir.Path() + "/pulled.h264";
  FfmpegRecordServer server(strRecorded, dir.Path() + "/ffmpeg.log", "tcp");
  ASSERT_TRUE(server.Ready()) << server.Process().Log();
  e2e::VqcplayRun stRun = e2e::RunVqcplay(
      std::string("--tcp --seconds ") + kPlaySeconds + " --relay " + server.Url() + " " + s_pServer->Url("/shared"),
      strPulled, kRunLimitSec);
  const int iStatus = stRun.iStatus;
  const std::string& strOutput = stRun.strOutput;
  ASSERT_EQ(iStatus, 0) << strOutput;
  for (const char* pszExpected : {"relay open: 0x00000000", "relay close: 0x00000000", "refused: 0 ", "dropped: 0\n"}) {
    EXPECT_NE(strOutput.find(pszExpected), std::string::npos) << pszExpected << "\n" << strOutput;
  }
  ASSERT_TRUE(server.Process().WaitExit(std::chrono::seconds(20))) << server.Process().Log();

  std::string strDepacketise;
  ASSERT_EQ(RunCommand("/usr/bin/python3 " + Fixture("rtp_depacketize.py") + " " + strPulled + " " + strPulledH264,
                       &strDepacketise),
            0)
      << strDepacketise;
  std::string strPulledLog, strRecordedLog;
  std::vector<std::string> vPulled = DecodedFrameHashes(strPulledH264, &strPulledLog);
  std::vector<std::string> vRecorded = DecodedFrameHashes(strRecorded, &strRecordedLog);
  // 25 pictures a second; those before the first key frame do not decode.
  ASSERT_GE(vRecorded.size(), 40u) << strRecordedLog << server.Process().Log();
  auto itFirst = std::find(vPulled.begin(), vPulled.end(), vRecorded.front());
  ASSERT_NE(itFirst, vPulled.end()) << "the first recorded picture was not pulled";
  std::vector<std::string> vPulledFromThere(itFirst, vPulled.end());
  EXPECT_EQ(vRecorded, vPulledFromThere) << vRecorded.size() << " pictures recorded, " << vPulledFromThere.size()
                                         << " pulled from the first recorded one on";
}

// A close from inside a callback while VQC_Open runs: nothing comes after
// that VQC_Close returned.
TEST_F(WindowsRtspTest, CloseFromInsideACallbackDuringTheOpen) {
  const struct {
    const char* pszTransport;
    const char* pszTrigger;
  } kCases[] = {{"udp", "conninfo"}, {"udp", "data"}, {"tcp", "conninfo"}, {"tcp", "data"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pszTransport) + ", " + c.pszTrigger);
    std::string strOutput;
    int iStatus = e2e::RunUnderWine(
        kHost,
        std::string("close-in-callback ") + c.pszTransport + " " + c.pszTrigger + " " + s_pServer->Url("/shared"),
        kRunLimitSec, &strOutput);
    ASSERT_EQ(iStatus, 0) << strOutput;
    std::map<std::string, std::string> mapValues = KeyValues(strOutput);
    EXPECT_EQ(mapValues["closed"], "1") << strOutput;
    EXPECT_EQ(mapValues["close_result"], "0") << strOutput;
    EXPECT_EQ(mapValues["callbacks_after_close"], "0") << strOutput;
    EXPECT_EQ(mapValues["destroy"], "0") << strOutput;
  }
}

// 50 streams in one process, half over TCP and half over UDP, after a first
// round of 50 that brings up what the library shares: each opens and
// receives, and once all are closed the process has the threads it had
// before them, and their handles (but for what wine's Winsock keeps for the
// library's own threads).
TEST_F(WindowsRtspTest, FiftyStreamsOpenReceiveAndLeaveNothingBehind) {
  std::string strOutput;
  int iStatus = e2e::RunUnderWine(kHost, "many " + std::to_string(kManyStreams) + " " + s_pServer->Url("/shared"),
                                  kRunLimitSec, &strOutput);
  ASSERT_EQ(iStatus, 0) << strOutput;
  std::map<std::string, std::string> mapValues = KeyValues(strOutput);
  EXPECT_EQ(mapValues["opened"], std::to_string(kManyStreams)) << strOutput;
  EXPECT_EQ(mapValues["receiving"], std::to_string(kManyStreams)) << strOutput;
  long lHandlesBefore = atol(mapValues["handles_before"].c_str());
  long lThreadsBefore = atol(mapValues["threads_before"].c_str());
  // The count sees the streams: each holds a socket or more.
  EXPECT_GE(atol(mapValues["handles_open"].c_str()), lHandlesBefore + kManyStreams) << strOutput;
  EXPECT_GT(lHandlesBefore, 0) << strOutput;
  long lHandlesAfter = atol(mapValues["handles_after"].c_str());
  EXPECT_GE(lHandlesAfter, lHandlesBefore) << strOutput;
  EXPECT_LE(lHandlesAfter, lHandlesBefore + kWinsockHandlesPerThread * lThreadsBefore) << strOutput;
  EXPECT_GT(lThreadsBefore, 0) << strOutput;
  EXPECT_EQ(atol(mapValues["threads_after"].c_str()), lThreadsBefore) << strOutput;
}

}  // namespace
