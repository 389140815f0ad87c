// The open sequence of the RTSP pull client against a scripted server on
// loopback: SETUP per media section with its interleaved channels, channels
// granted by the server, a challenged OPTIONS, refused or filtered SDP, a
// redirected OPTIONS, and what a close sends.
#include <gtest/gtest.h>

#include <chrono>

#include "foundation/log/ReportCodes.h"
#include "unit/rtsp_scripted_server.h"

using namespace rtspscript;

namespace {

const char kTwoMediaSdp[] =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n"
    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:track2\r\n";
const char kChallenge[] = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n0\"";

class RtspClientSequenceTest : public ::testing::Test {
 protected:
  int32_t Open(const std::string& strUrl, uint32_t uMode = VQC_TRANSMIT_TCP, uint32_t uTimeoutMs = 3000) {
    m_iId = VQC_Create(strUrl.c_str(), VQC_PROTOCOL_RTSP);
    if (m_iId < 0) return m_iId;
    VQC_SetErrorCodeCallBack(m_iId, 1, &Host::OnError, &m_host);
    VQC_SetTimeout(m_iId, uTimeoutMs);
    VQC_SetTransmitMode(m_iId, uMode, 0);
    if (m_fnBeforeOpen) m_fnBeforeOpen(m_iId);
    return VQC_Open(m_iId, &Host::OnData, &m_host);
  }
  void TearDown() override {
    if (m_iId >= 0) {
      VQC_Close(m_iId);
      VQC_Destroy(m_iId);
    }
  }

  int32_t m_iId = -1;
  Host m_host;
  std::function<void(int32_t)> m_fnBeforeOpen;
};

TEST_F(RtspClientSequenceTest, EachMediaSectionGetsItsSetupAndChannelPair) {
  ScriptedServer server(PlayScript(kTwoMediaSdp));
  ASSERT_EQ(Open(server.Url("/two")), 0);
  std::vector<Request> vRequests = server.Requests();
  ASSERT_EQ(vRequests.size(), 5u);
  EXPECT_EQ(vRequests[2].strMethod, "SETUP");
  EXPECT_TRUE(vRequests[2].Has("/two/track1 RTSP/1.0")) << vRequests[2].strText;
  EXPECT_TRUE(vRequests[2].Has("Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")) << vRequests[2].strText;
  EXPECT_TRUE(vRequests[3].Has("/two/track2 RTSP/1.0")) << vRequests[3].strText;
  EXPECT_TRUE(vRequests[3].Has("Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n")) << vRequests[3].strText;
  EXPECT_EQ(vRequests[4].strMethod, "PLAY");
  EXPECT_TRUE(vRequests[4].Has("Session: 77\r\n"));
  EXPECT_TRUE(vRequests[4].Has("Range: npt=0.000-\r\n"));
  server.Push(ScriptedServer::Frame(0, 1, 96) + ScriptedServer::Frame(2, 1, 0) + ScriptedServer::Frame(0, 2, 96));
  EXPECT_TRUE(WaitFor([&] { return m_host.Count(VQC_DATA_VIDEO) == 2 && m_host.Count(VQC_DATA_AUDIO) == 1; }, 3000));
}

// A server already streaming sends frames ahead of the PLAY answer, more than
// the answer buffer holds in one receive: the frames are skipped, the answer
// is read, and the frames behind it play.
TEST_F(RtspClientSequenceTest, FramesAheadOfThePlayAnswerBeyondTheBufferAreSkipped) {
  auto fnScript = PlayScript(kTwoMediaSdp);
  ScriptedServer server([fnScript](const Request& r, int iIndex) {
    if (r.strMethod != "PLAY") return fnScript(r, iIndex);
    std::string strBytes;
    for (uint16_t u = 0; strBytes.size() < 48 * 1024; ++u) strBytes += ScriptedServer::Frame(0, u, 96);
    strBytes += ScriptedServer::Answer(r, "200 OK", "Session: 77\r\n");
    for (uint16_t u = 5000; u < 5003; ++u) strBytes += ScriptedServer::Frame(0, u, 96);
    return strBytes;
  });
  ASSERT_EQ(Open(server.Url("/busy")), 0);
  ASSERT_TRUE(WaitFor([&] { return m_host.Count(VQC_DATA_VIDEO) >= 3; }, 3000));
  std::lock_guard<std::mutex> lock(m_host.mutex);
  ASSERT_EQ(m_host.vPackets.size(), 3u);
  for (uint16_t u = 0; u < 3; ++u) EXPECT_EQ(m_host.vPackets[u].second, 5000 + u);
}

// A server that grants the audio section channel 4 takes it from the video
// alias: frames on 4 are audio.
TEST_F(RtspClientSequenceTest, ChannelGrantedInTheAnswerOverridesTheVideoAlias) {
  ScriptedServer server(PlayScript(kTwoMediaSdp, [](int iSetup) { return iSetup == 1 ? "4-5" : ""; }));
  ASSERT_EQ(Open(server.Url("/grant")), 0);
  server.Push(ScriptedServer::Frame(4, 1, 0) + ScriptedServer::Frame(0, 1, 96) + ScriptedServer::Frame(4, 2, 0));
  EXPECT_TRUE(WaitFor([&] { return m_host.Count(VQC_DATA_AUDIO) == 2 && m_host.Count(VQC_DATA_VIDEO) == 1; }, 3000));
}

// A challenged OPTIONS goes out once more with credentials; a second
// refusal ends the open.
TEST_F(RtspClientSequenceTest, ChallengedOptionsIsAnsweredOnce) {
  struct Case {
    bool bAcceptCredentials;
    int32_t iResult;
    size_t uOptions;
  };
  for (const Case& c : {Case{true, 0, 2}, Case{false, VQC_ERR_AUTH, 2}}) {
    ScriptedServer::Script fnPlay = PlayScript(kVideoSdp);
    ScriptedServer server([&](const Request& r, int iIndex) -> std::string {
      if (r.strMethod == "OPTIONS" && (!c.bAcceptCredentials || !r.Has("Authorization: Digest"))) {
        return ScriptedServer::Answer(r, "401 Unauthorized", std::string(kChallenge) + "\r\n");
      }
      return fnPlay(r, iIndex);
    });
    Host host;
    int32_t iId = VQC_Create(server.Url("/auth").replace(7, 0, "u:p@").c_str(), VQC_PROTOCOL_RTSP);
    ASSERT_GE(iId, 0);
    VQC_SetErrorCodeCallBack(iId, 1, &Host::OnError, &host);
    EXPECT_EQ(VQC_Open(iId, &Host::OnData, &host), c.iResult);
    std::vector<Request> vOptions = server.Requests("OPTIONS");
    ASSERT_EQ(vOptions.size(), c.uOptions);
    EXPECT_FALSE(vOptions[0].Has("Authorization"));
    EXPECT_TRUE(vOptions[1].Has("Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n0\", uri=\"rtsp://127.0.0.1"))
        << vOptions[1].strText;
    if (c.iResult == VQC_ERR_AUTH) {
      EXPECT_EQ(host.Errors(), std::vector<uint32_t>{kReportRtspAuthOptions});
      EXPECT_TRUE(server.Requests("DESCRIBE").empty());
    } else {
      EXPECT_EQ(server.Requests("DESCRIBE").size(), 1u);
    }
    VQC_Close(iId);
    VQC_Destroy(iId);
  }
}

TEST_F(RtspClientSequenceTest, SdpThatIsRefusedEndsTheOpen) {
  ScriptedServer server(PlayScript("not an sdp\r\n"));
  EXPECT_EQ(Open(server.Url("/bad")), VQC_ERR_PROTOCOL);
  EXPECT_TRUE(server.Requests("SETUP").empty());
}

// Nothing to set up ends the open at once, before the time-out of 5 s.
TEST_F(RtspClientSequenceTest, SdpWithEverySectionFilteredEndsTheOpen) {
  ScriptedServer server(PlayScript(kVideoSdp));
  m_fnBeforeOpen = [](int32_t iId) { VQC_SetPullStreamType(iId, 2); };
  auto tStart = std::chrono::steady_clock::now();
  EXPECT_EQ(Open(server.Url("/audio-only"), VQC_TRANSMIT_TCP, 5000), VQC_ERR_PROTOCOL);
  EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(1));
  EXPECT_TRUE(server.Requests("SETUP").empty());
}

TEST_F(RtspClientSequenceTest, RedirectedOptionsReconnectsOnce) {
  struct Case {
    bool bRedirectAgain;
    int32_t iResult;
  };
  for (const Case& c : {Case{false, 0}, Case{true, VQC_ERR_ALREADY}}) {
    ScriptedServer::Script fnPlay = PlayScript(kVideoSdp);
    std::string strTarget;
    ScriptedServer server([&](const Request& r, int iIndex) -> std::string {
      if (r.strMethod == "OPTIONS" && (r.iConnection == 1 || c.bRedirectAgain)) {
        return ScriptedServer::Answer(r, "302 Moved", "Location: " + strTarget + "\r\n");
      }
      return fnPlay(r, iIndex);
    });
    strTarget = server.Url("/moved");
    Host host;
    int32_t iId = VQC_Create(server.Url("/first").c_str(), VQC_PROTOCOL_RTSP);
    ASSERT_GE(iId, 0);
    VQC_SetErrorCodeCallBack(iId, 1, &Host::OnError, &host);
    EXPECT_EQ(VQC_Open(iId, &Host::OnData, &host), c.iResult);
    std::vector<Request> vOptions = server.Requests("OPTIONS");
    ASSERT_EQ(vOptions.size(), 2u);
    EXPECT_EQ(vOptions[1].iConnection, 2);
    EXPECT_TRUE(vOptions[1].Has("OPTIONS " + strTarget + " RTSP/1.0"));
    if (c.bRedirectAgain) {
      EXPECT_EQ(host.Errors(), std::vector<uint32_t>{kReportRtspRedirectOptions});
    }
    VQC_Close(iId);
    VQC_Destroy(iId);
  }
}

// Over UDP the close sends TEARDOWN before the connection closes; over TCP
// closing the connection ends the session.
TEST_F(RtspClientSequenceTest, CloseSendsTeardownOnlyOverUdp) {
  for (uint32_t uMode : {VQC_TRANSMIT_UDP, VQC_TRANSMIT_TCP}) {
    ScriptedServer server(PlayScript(kVideoSdp));
    int32_t iId = VQC_Create(server.Url("/close").c_str(), VQC_PROTOCOL_RTSP);
    ASSERT_GE(iId, 0);
    VQC_SetTransmitMode(iId, uMode, 0);
    Host host;
    ASSERT_EQ(VQC_Open(iId, &Host::OnData, &host), 0);
    std::vector<Request> vSetups = server.Requests("SETUP");
    ASSERT_EQ(vSetups.size(), 1u);
    EXPECT_EQ(vSetups[0].Has("client_port="), uMode == VQC_TRANSMIT_UDP);
    EXPECT_EQ(VQC_Close(iId), 0);
    VQC_Destroy(iId);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<Request> vTeardowns = server.Requests("TEARDOWN");
    ASSERT_EQ(vTeardowns.size(), uMode == VQC_TRANSMIT_UDP ? 1u : 0u);
    if (!vTeardowns.empty()) {
      EXPECT_TRUE(vTeardowns[0].Has("Session: 77\r\n"));
    }
  }
}

}  // namespace
