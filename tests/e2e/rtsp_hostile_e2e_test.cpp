// The RTSP open against servers that misbehave (tests/fixtures/rtsp_hostile_server.py):
// each ends the open with a code that names what happened, long before the
// stream's time-out, and reports it through the error callback.
#include "e2e/rtsp_hostile_rows.h"

using namespace rtspe2e;
using namespace rtsphostile;

namespace {

// One server process and one temporary directory serve all tests of the suite, so the request log
// gathers the requests of each of them and a reader has to pick out its own mount.
class RtspHostileE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pDir = new TempDir();
    // Log() reads s_pDir, so the directory has to exist before the server's arguments are built;
    // teardown deletes the two in reverse order.
    s_pServer = new ServerProcess(Fixture("rtsp_hostile_server.py"), {"--log", Log()});
  }
  static void TearDownTestSuite() {
    delete s_pServer;
    s_pServer = nullptr;
    delete s_pDir;
    s_pDir = nullptr;
  }
  static std::string Log() { return s_pDir->Path() + "/requests.log"; }
  // A fatal failure in SetUp keeps gtest from running the test body.
  void SetUp() override { ASSERT_NE(s_pServer->Port(), 0) << s_pServer->Error(); }

  static TempDir* s_pDir;
  static ServerProcess* s_pServer;
};
TempDir* RtspHostileE2eTest::s_pDir = nullptr;
ServerProcess* RtspHostileE2eTest::s_pServer = nullptr;

TEST_F(RtspHostileE2eTest, EachFaultEndsTheOpenAtOnceWithItsCode) {
  for (const HostileRow& c : HostileRows(*s_pServer)) {
    SCOPED_TRACE(c.strUrl);
    RtspPlayer player(c.strUrl);
    ASSERT_GE(player.Id(), 0);
    // The 5000 ms time-out lies well above the rows' 1000 ms bound, so an open that merely runs
    // into its time-out fails the time check below.
    ASSERT_EQ(VQC_SetTimeout(player.Id(), kOpenTimeoutMs), 0);
    auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(player.Open(), c.iResult);
    auto tTaken = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart);
    EXPECT_LT(tTaken.count(), c.tBound.count()) << "ms the open took";
    if (c.uReport != 0) {
      std::vector<std::pair<uint32_t, std::string>> vErrors = player.Errors();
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
  player.Destroy();
  size_t uSetups = 0;
  int iHighestChannel = -1;
  std::istringstream in(ReadFile(Log()));
  for (std::string strLine; std::getline(in, strLine);) {
    size_t uPos = strLine.find("interleaved=");
    bool bThisMount = strLine.find("/many-sections") != std::string::npos;
    if (strLine.rfind("SETUP ", 0) != 0 || !bThisMount || uPos == std::string::npos) continue;
    ++uSetups;
    // atoi stops at the first non-digit: "interleaved=126-127" yields 126, the lower channel of
    // the pair.
    iHighestChannel = std::max(iHighestChannel, atoi(strLine.c_str() + uPos + strlen("interleaved=")));
  }
  EXPECT_EQ(uSetups, 64u);
  // Two channels per section, counted from 0: the 64th section gets 2 * 63 = 126, and 127 with it.
  EXPECT_EQ(iHighestChannel, 126);
}

}  // namespace
