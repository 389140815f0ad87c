// Heartbeats keep an RTSP session alive: GStreamer's server with a 10 s
// session time-out that it enforces (tests/fixtures/rtsp_expiring_server.py),
// two UDP players side by side for 30 s, one with heartbeats and one without.
// This test takes about 30 s.
#include "e2e/rtsp_play_support.h"

using namespace rtspe2e;

namespace {

const auto kPlayTime = std::chrono::seconds(30);
const auto kLastStretch = std::chrono::seconds(3);

size_t PacketsSince(RtspPlayer* pPlayer, std::chrono::steady_clock::time_point tSince) {
  std::vector<RtpSeen> vPackets = pPlayer->Packets();
  return static_cast<size_t>(
      std::count_if(vPackets.begin(), vPackets.end(), [&](const RtpSeen& s) { return s.tArrival >= tSince; }));
}

TEST(RtspHeartbeatE2eTest, HeartbeatsKeepAUdpSessionAliveBeyondItsTimeout) {
  ServerProcess server(Fixture("rtsp_expiring_server.py"),
                       {"--max-seconds", "120", "--session-timeout", "10", "--mount", "/live"});
  ASSERT_NE(server.Port(), 0) << server.Error();
  LogLines::Get().Clear();

  RtspPlayer withHeartbeat(server.Url("/live"));
  RtspPlayer withoutHeartbeat(server.Url("/live"));
  ASSERT_EQ(VQC_SetTransmitMode(withHeartbeat.Id(), VQC_TRANSMIT_UDP, 0), 0);
  ASSERT_EQ(VQC_SetTransmitMode(withoutHeartbeat.Id(), VQC_TRANSMIT_UDP, 0), 0);
  VQC_STREAM_INFO stInfo;
  memset(&stInfo, 0, sizeof(stInfo));
  stInfo.iProtocol = VQC_PROTOCOL_RTSP;
  stInfo.bNoHeartbeat = 1;
  ASSERT_EQ(VQC_SetStreamInfo(withoutHeartbeat.Id(), &stInfo), 0);

  auto tStart = std::chrono::steady_clock::now();
  ASSERT_EQ(withHeartbeat.Open(), 0);
  ASSERT_EQ(withoutHeartbeat.Open(), 0);
  std::this_thread::sleep_until(tStart + kPlayTime);

  EXPECT_FALSE(withHeartbeat.HasMessage(VQC_MSG_CLOSED));
  EXPECT_GT(PacketsSince(&withHeartbeat, tStart + kPlayTime - kLastStretch), 20u);
  // Period: the session time-out less 2 s, from the first one right after PLAY.
  std::string strHeartbeat = "HeartBeat GET_PARAMETER success,id[" + std::to_string(withHeartbeat.Id()) + "]";
  EXPECT_GE(LogLines::Get().Count(strHeartbeat), 4u);
  // The control: without heartbeats the server ends the session.
  EXPECT_TRUE(withoutHeartbeat.HasMessage(VQC_MSG_CLOSED));
  EXPECT_EQ(PacketsSince(&withoutHeartbeat, tStart + kPlayTime - kLastStretch), 0u);
  std::string strOther = "HeartBeat GET_PARAMETER success,id[" + std::to_string(withoutHeartbeat.Id()) + "]";
  EXPECT_EQ(LogLines::Get().Count(strOther), 0u);
}

}  // namespace
