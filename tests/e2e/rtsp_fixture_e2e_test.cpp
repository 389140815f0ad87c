// The RTSP client against our own fixture server (tests/fixtures/rtsp_fixture_server.py)
// for what GStreamer's server does not do: redirects, a 500 answer, a 401
// that keeps coming, a server ANNOUNCE, an RTCP BYE, a connection closed
// mid-stream and a refused GET_PARAMETER heartbeat.
#include "e2e/rtsp_play_support.h"
#include "foundation/log/ReportCodes.h"

using namespace rtspe2e;

namespace {

const char kPassword[] = "fixture-Secret";
const auto kWaitLimit = std::chrono::seconds(10);

std::vector<std::string> LogEntries(const std::string& strPath) {
  std::vector<std::string> vLines;
  std::istringstream in(ReadFile(strPath));
  for (std::string strLine; std::getline(in, strLine);) vLines.push_back(strLine);
  return vLines;
}

size_t CountEntries(const std::vector<std::string>& vLines, const std::string& strPart) {
  return static_cast<size_t>(std::count_if(vLines.begin(), vLines.end(), [&](const std::string& strLine) {
    return strLine.find(strPart) != std::string::npos;
  }));
}

class RtspFixtureE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pDir = new TempDir();
    s_pTarget = new ServerProcess(Fixture("rtsp_fixture_server.py"), {"--log", TargetLog()});
    s_pServer = new ServerProcess(Fixture("rtsp_fixture_server.py"),
                                  {"--log", ServerLog(), "--password", kPassword, "--redirect-target",
                                   s_pTarget->Url("/stream")});
  }
  static void TearDownTestSuite() {
    delete s_pServer;
    s_pServer = nullptr;
    delete s_pTarget;
    s_pTarget = nullptr;
    delete s_pDir;
    s_pDir = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(s_pTarget->Port(), 0) << s_pTarget->Error();
    ASSERT_NE(s_pServer->Port(), 0) << s_pServer->Error();
    LogLines::Get().Clear();
  }

  static std::string ServerLog() { return s_pDir->Path() + "/server.log"; }
  static std::string TargetLog() { return s_pDir->Path() + "/target.log"; }
  // The fixture's lines about requests to this path.
  static std::vector<std::string> Requests(const std::string& strLog, const std::string& strPath) {
    std::vector<std::string> vLines;
    for (const std::string& strLine : LogEntries(strLog)) {
      if (strLine.find(strPath) != std::string::npos) vLines.push_back(strLine);
    }
    return vLines;
  }

  static TempDir* s_pDir;
  static ServerProcess* s_pTarget;
  static ServerProcess* s_pServer;
};
TempDir* RtspFixtureE2eTest::s_pDir = nullptr;
ServerProcess* RtspFixtureE2eTest::s_pTarget = nullptr;
ServerProcess* RtspFixtureE2eTest::s_pServer = nullptr;

// The DESCRIBE goes to the new server on a new connection, without another
// OPTIONS, and the stream plays from there.
TEST_F(RtspFixtureE2eTest, OneRedirectIsFollowed) {
  RtspPlayer player(s_pServer->Url("/redirect-once"));
  ASSERT_EQ(player.Open(), 0);
  EXPECT_TRUE(player.WaitPackets(20, kWaitLimit));
  player.Destroy();
  std::vector<std::string> vTarget = Requests(TargetLog(), "/stream");
  ASSERT_GE(vTarget.size(), 3u);
  EXPECT_NE(vTarget[0].find("DESCRIBE"), std::string::npos) << vTarget[0];
  EXPECT_EQ(CountEntries(vTarget, "OPTIONS rtsp"), 0u);
  EXPECT_EQ(CountEntries(vTarget, "SETUP"), 1u);
  EXPECT_EQ(CountEntries(vTarget, "PLAY"), 1u);
}

TEST_F(RtspFixtureE2eTest, RedirectFailures) {
  struct Case {
    const char* pszPath;
    int32_t iResult;
    uint32_t uReport;  // 0: none expected
  };
  const Case aCases[] = {
      {"/redirect-twice", VQC_ERR_ALREADY, kReportRtspRedirectDescribe},
      {"/redirect-none", VQC_ERR_PROTOCOL, 0},
  };
  for (const Case& c : aCases) {
    RtspPlayer player(s_pServer->Url(c.pszPath));
    EXPECT_EQ(player.Open(), c.iResult) << c.pszPath;
    std::vector<std::pair<uint32_t, std::string>> vErrors = player.Errors();
    if (c.uReport) {
      ASSERT_EQ(vErrors.size(), 1u) << c.pszPath;
      EXPECT_EQ(vErrors[0].first, c.uReport) << c.pszPath;
    }
    EXPECT_EQ(player.PacketCount(), 0u);
  }
}

TEST_F(RtspFixtureE2eTest, Answer500FailsTheOpenAndReachesTheHostAsMessage3) {
  RtspPlayer player(s_pServer->Url("/error500"));
  EXPECT_EQ(player.Open(), VQC_ERR_PROTOCOL);
  ASSERT_TRUE(player.WaitMessage(VQC_MSG_ANNOUNCE, std::chrono::seconds(3)));
  for (const MessageSeen& m : player.Messages()) {
    if (m.uType != VQC_MSG_ANNOUNCE) continue;
    EXPECT_NE(m.strText.find("500 Internal Server Error"), std::string::npos) << m.strText;
  }
}

// The credentials go out once the server asks for them, correctly digested;
// a 401 that comes again ends the open with one report, and the password
// appears nowhere in the logs.
TEST_F(RtspFixtureE2eTest, SecondUnauthorizedIsFinal) {
  RtspPlayer player(s_pServer->Url("/auth-twice", std::string("user:") + kPassword + "@"));
  EXPECT_EQ(player.Open(), VQC_ERR_AUTH);
  std::vector<std::pair<uint32_t, std::string>> vErrors = player.Errors();
  ASSERT_EQ(vErrors.size(), 1u);
  EXPECT_TRUE(vErrors[0].first == kReportRtspAuthOptions || vErrors[0].first == kReportRtspAuthDescribe)
      << std::hex << vErrors[0].first;
  std::vector<std::string> vRequests = Requests(ServerLog(), "/auth-twice");
  EXPECT_GE(CountEntries(vRequests, "digest-ok"), 1u);
  EXPECT_EQ(CountEntries(vRequests, "auth-bad"), 0u);
  EXPECT_NE(vRequests.at(1).find("DESCRIBE"), std::string::npos);
  EXPECT_EQ(vRequests.at(1).find("digest-ok"), std::string::npos) << "no credentials before the challenge";
  for (const std::string& strLine : LogLines::Get().Lines()) ASSERT_EQ(strLine.find(kPassword), std::string::npos);
}

TEST_F(RtspFixtureE2eTest, ServerAnnounceReachesTheHostAndPlayGoesOn) {
  RtspPlayer player(s_pServer->Url("/announce"));
  ASSERT_EQ(player.Open(), 0);
  ASSERT_TRUE(player.WaitMessage(VQC_MSG_ANNOUNCE, kWaitLimit));
  size_t uAtAnnounce = player.PacketCount();
  EXPECT_TRUE(player.WaitPackets(uAtAnnounce + 20, kWaitLimit));
  EXPECT_FALSE(player.HasMessage(VQC_MSG_CLOSED));
  for (const MessageSeen& m : player.Messages()) {
    if (m.uType != VQC_MSG_ANNOUNCE) continue;
    EXPECT_EQ(m.strText.find("ANNOUNCE rtsp://"), 0u) << m.strText;
    EXPECT_NE(m.strText.find("m=video"), std::string::npos) << "the body comes with the header";
  }
  EXPECT_EQ(SequenceGaps(player.Packets())[96], 0);
}

// An RTCP BYE on the RTCP channel and a connection that the server closes
// both end the stream with message 1.
TEST_F(RtspFixtureE2eTest, ByeOrClosedConnectionEndsTheStream) {
  for (const char* pszPath : {"/bye", "/close-mid-stream"}) {
    RtspPlayer player(s_pServer->Url(pszPath));
    ASSERT_EQ(player.Open(), 0) << pszPath;
    EXPECT_TRUE(player.WaitMessage(VQC_MSG_CLOSED, kWaitLimit)) << pszPath;
    EXPECT_GE(player.PacketCount(), 20u) << pszPath;
  }
  EXPECT_GE(LogLines::Get().Count("HandleAfterRTCPBYE"), 1u);
}

// The first heartbeat is a GET_PARAMETER (the server offers it); once it is
// refused the next one is an OPTIONS, and play goes on.
TEST_F(RtspFixtureE2eTest, RefusedGetParameterHeartbeatFallsBackToOptions) {
  RtspPlayer player(s_pServer->Url("/getparam-refused"));
  ASSERT_EQ(player.Open(), 0);
  auto fnSequence = [] {
    std::vector<std::string> vRequests = Requests(ServerLog(), "/getparam-refused");
    auto itGet = std::find_if(vRequests.begin(), vRequests.end(),
                              [](const std::string& s) { return s.find("GET_PARAMETER") != std::string::npos; });
    return itGet != vRequests.end() && std::any_of(itGet, vRequests.end(), [](const std::string& s) {
             return s.find("OPTIONS") != std::string::npos;
           });
  };
  EXPECT_TRUE(WaitFor(fnSequence, kWaitLimit));
  EXPECT_TRUE(player.WaitMessage(VQC_MSG_STATUS, kWaitLimit));
  EXPECT_FALSE(player.HasMessage(VQC_MSG_CLOSED));
  EXPECT_GE(LogLines::Get().Count("HeartBeat GET_PARAMETER failed"), 1u);
  EXPECT_TRUE(WaitFor([] { return LogLines::Get().Count("HeartBeat OPTIONS success") >= 1; }, kWaitLimit));
}

}  // namespace
