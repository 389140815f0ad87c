// The RTSP open against servers that misbehave (tests/fixtures/rtsp_hostile_server.py):
// each ends the open with a code that names what happened, long before the
// stream's time-out, and reports it through the error callback.
#include <netinet/in.h>
#include <sys/socket.h>

#include "e2e/rtsp_play_support.h"
#include "foundation/log/ReportCodes.h"

using namespace rtspe2e;

namespace {

// Five times the 1000 ms each case allows, so an open that only ends by running into this time-out
// fails the bound check.
const uint32_t kOpenTimeoutMs = 5000;

// A loopback port that nothing listens on: bound once, then released.
uint16_t UnusedPort() {
  int iFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in stAddr = {};
  stAddr.sin_family = AF_INET;
  stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t uLen = sizeof(stAddr);
  uint16_t uPort = 0;
  // The port in stAddr is 0, which lets the kernel pick a free one; getsockname then overwrites
  // stAddr with the chosen number. When a step fails, uPort stays 0.
  if (iFd >= 0 && bind(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) == 0 &&
      getsockname(iFd, reinterpret_cast<sockaddr*>(&stAddr), &uLen) == 0) {
    uPort = ntohs(stAddr.sin_port);
  }
  if (iFd >= 0) close(iFd);
  return uPort;
}

// One server and one request log serve the whole suite, so the log gathers the requests of several
// tests and a reader has to filter it by mount.
class RtspHostileE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory comes first because Log() builds the server's argument from it.
    s_pDir = new TempDir();
    s_pServer = new ServerProcess(Fixture("rtsp_hostile_server.py"), {"--log", Log()});
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the server's log lies in the directory, so the server goes before
    // it.
    delete s_pServer;
    s_pServer = nullptr;
    delete s_pDir;
    s_pDir = nullptr;
  }
  static std::string Log() { return s_pDir->Path() + "/requests.log"; }
  void SetUp() override { ASSERT_NE(s_pServer->Port(), 0) << s_pServer->Error(); }

  static TempDir* s_pDir;
  static ServerProcess* s_pServer;
};
TempDir* RtspHostileE2eTest::s_pDir = nullptr;
ServerProcess* RtspHostileE2eTest::s_pServer = nullptr;

TEST_F(RtspHostileE2eTest, EachFaultEndsTheOpenAtOnceWithItsCode) {
  struct Case {
    std::string strUrl;
    int32_t iResult;
    uint32_t uReport;  // a report expected among those of the open; 0: none looked for
    std::chrono::milliseconds tBound;
  };
  const std::chrono::milliseconds kFast(1000);
  // A connection that ends before a full answer gives NO_ANSWER, a reset gives IO, and content
  // that cannot be accepted gives PROTOCOL. The refused case does not touch the fixture server.
  const Case aCases[] = {
      {s_pServer->Url("/close-at-options"), VQC_ERR_NO_ANSWER, kReportRtspConnectionEnded, kFast},
      {s_pServer->Url("/reset-at-describe"), VQC_ERR_IO, kReportRtspConnectionEnded, kFast},
      {s_pServer->Url("/short-body"), VQC_ERR_NO_ANSWER, kReportRtspConnectionEnded, kFast},
      {s_pServer->Url("/close-at-setup"), VQC_ERR_NO_ANSWER, kReportRtspConnectionEnded, kFast},
      {s_pServer->Url("/bad-sdp"), VQC_ERR_PROTOCOL, kReportRtspSdpInvalidLine, kFast},
      {s_pServer->Url("/negative-length"), VQC_ERR_PROTOCOL, 0, kFast},
      {s_pServer->Url("/long-control"), VQC_ERR_PROTOCOL, kReportRtspSdpInvalidLine, kFast},
      {"rtsp://127.0.0.1:" + std::to_string(UnusedPort()) + "/refused", VQC_ERR_NO_ANSWER, kReportNetConnect, kFast},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.strUrl);
    // A new player for each case, so Errors() holds the reports of this open alone.
    RtspPlayer player(c.strUrl);
    ASSERT_GE(player.Id(), 0);
    ASSERT_EQ(VQC_SetTimeout(player.Id(), kOpenTimeoutMs), 0);
    auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(player.Open(), c.iResult);
    auto tTaken = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart);
    EXPECT_LT(tTaken.count(), c.tBound.count()) << "ms the open took";
    if (c.uReport != 0) {
      std::vector<std::pair<uint32_t, std::string>> vErrors = player.Errors();
      // Other reports may stand beside the expected one; only its presence is required.
      EXPECT_TRUE(std::any_of(vErrors.begin(), vErrors.end(), [&](const auto& e) { return e.first == c.uReport; }))
          << "no report 0x" << std::hex << c.uReport;
    }
  }
}

// 300 media sections: the first 64 are set up, on interleaved channels that fit one byte.
TEST_F(RtspHostileE2eTest, ManySectionsAreCappedWithChannelsInOneByte) {
  RtspPlayer player(s_pServer->Url("/many-sections"));
  ASSERT_GE(player.Id(), 0);
  ASSERT_EQ(VQC_SetTransmitMode(player.Id(), VQC_TRANSMIT_TCP, 0), 0);
  EXPECT_EQ(player.Open(), 0);
  // The session is closed before the log is read.
  player.Destroy();
  size_t uSetups = 0;
  int iHighestChannel = -1;
  std::istringstream in(ReadFile(Log()));
  for (std::string strLine; std::getline(in, strLine);) {
    size_t uPos = strLine.find("interleaved=");
    bool bThisMount = strLine.find("/many-sections") != std::string::npos;
    if (strLine.rfind("SETUP ", 0) != 0 || !bThisMount || uPos == std::string::npos) continue;
    ++uSetups;
    // atoi stops at the first character that is no digit, so "interleaved=126-127" yields 126, the
    // lower channel of the pair.
    iHighestChannel = std::max(iHighestChannel, atoi(strLine.c_str() + uPos + strlen("interleaved=")));
  }
  EXPECT_EQ(uSetups, 64u);
  // Each section takes two channels: the first gets 0-1, and the 64th gets 126-127, as 63 * 2 =
  // 126.
  EXPECT_EQ(iHighestChannel, 126);
}

}  // namespace
