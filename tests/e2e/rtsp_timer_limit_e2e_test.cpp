// An RTSP open that finds the timer table full (the host's VQC_SetTimer
// timers share it with the streams' heartbeats) fails with a report naming
// the table, and leaves nothing behind: the server gets a TEARDOWN (over TCP
// too, where GStreamer's server would otherwise keep the session until it
// expires) and the UDP port pairs go back to the pool, so the next open gets
// the same ones.
#include <unistd.h>

#include "e2e/rtsp_play_support.h"
#include "foundation/log/ReportCodes.h"
#include "vqc.h"

using namespace rtspe2e;

namespace {

const uint32_t kTimerSlots = 600;
const char kTableFullText[] = "no heartbeat timer: timer table full, all 600 slots in use";
const auto kServerLogWait = std::chrono::seconds(10);

void NoOp(uint32_t, void*) {}

// Every slot of the timer table, taken by long-period host timers.
class FullTimerTable {
 public:
  FullTimerTable() {
    uint32_t uId = 0;
    while (m_vIds.size() <= kTimerSlots && VQC_SetTimer(&NoOp, nullptr, 3600000, &uId, 0) == 0) m_vIds.push_back(uId);
  }
  ~FullTimerTable() {
    for (uint32_t uId : m_vIds) VQC_KillTimer(uId);
  }
  size_t Count() const { return m_vIds.size(); }
  void FreeOne() {
    VQC_KillTimer(m_vIds.back());
    m_vIds.pop_back();
  }

 private:
  std::vector<uint32_t> m_vIds;
};

std::vector<std::string> FileLines(const std::string& strPath) {
  std::ifstream in(strPath);
  std::vector<std::string> vLines;
  for (std::string strLine; std::getline(in, strLine);) vLines.push_back(strLine);
  return vLines;
}

size_t CountLines(const std::string& strPath, const std::string& strPrefix) {
  std::vector<std::string> vLines = FileLines(strPath);
  return static_cast<size_t>(std::count_if(vLines.begin(), vLines.end(), [&](const std::string& s) {
    return s.compare(0, strPrefix.size(), strPrefix) == 0;
  }));
}

// The client_port values of the SETUP lines, in order.
std::vector<std::string> SetupClientPorts(const std::string& strPath) {
  std::vector<std::string> vPorts;
  for (const std::string& strLine : FileLines(strPath)) {
    size_t uAt = strLine.find("client_port=");
    if (strLine.compare(0, 13, "request SETUP") != 0 || uAt == std::string::npos) continue;
    vPorts.push_back(strLine.substr(uAt, strLine.find_first_of(";\r\n ", uAt) - uAt));
  }
  return vPorts;
}

// An even first port in the pool's range, apart from other test processes.
uint32_t FirstPortForThisProcess() { return 58000u + 2u * ((static_cast<uint32_t>(getpid()) * 4u) % 3700u); }

struct TimerLimitCase {
  const char* pszName;
  uint32_t uMode;
};

class RtspTimerLimitE2eTest : public ::testing::TestWithParam<TimerLimitCase> {};

TEST_P(RtspTimerLimitE2eTest, OpenWithoutATimerReportsItAndLeavesNothingBehind) {
  const TimerLimitCase& stCase = GetParam();
  TempDir dir;
  std::string strLog = dir.Path() + "/requests.log";
  ServerProcess server(Fixture("rtsp_server.py"), {"--max-seconds", "90", "--request-log", strLog, "--mount", "/live"});
  ASSERT_NE(server.Port(), 0) << server.Error();
  LogLines::Get().Clear();

  FullTimerTable table;
  ASSERT_EQ(table.Count(), kTimerSlots);
  VQC_TRANSMIT_INFO stTransmit;
  memset(&stTransmit, 0, sizeof(stTransmit));
  stTransmit.uMode = stCase.uMode;
  stTransmit.uPort = FirstPortForThisProcess();
  stTransmit.uPortCount = 4;  // the two pairs of the video and the audio section, no more
  {
    RtspPlayer refused(server.Url("/live"));
    ASSERT_EQ(VQC_SetTransmitMode_Ex(refused.Id(), &stTransmit), 0);
    EXPECT_EQ(refused.Open(), VQC_ERR_IO);
    std::vector<std::pair<uint32_t, std::string>> vErrors = refused.Errors();
    auto itReport = std::find_if(vErrors.begin(), vErrors.end(), [](const std::pair<uint32_t, std::string>& e) {
      return e.first == kReportRtspHeartBeatTimer;
    });
    ASSERT_NE(itReport, vErrors.end());
    EXPECT_NE(itReport->second.find(kTableFullText), std::string::npos) << itReport->second;
    EXPECT_EQ(LogLines::Get().Count(kTableFullText), 1u);
  }
  EXPECT_EQ(CountLines(strLog, "request TEARDOWN"), 1u);
  EXPECT_TRUE(WaitFor([&] { return CountLines(strLog, "session-removed") == 1; }, kServerLogWait))
      << "the server still holds the refused stream's session";

  // One slot free: the next open plays, on the same port pairs.
  table.FreeOne();
  RtspPlayer next(server.Url("/live"));
  ASSERT_EQ(VQC_SetTransmitMode_Ex(next.Id(), &stTransmit), 0);
  ASSERT_EQ(next.Open(), 0);
  EXPECT_TRUE(next.WaitPackets(10, std::chrono::seconds(10)));
  if (stCase.uMode == VQC_TRANSMIT_UDP) {
    std::vector<std::string> vPorts = SetupClientPorts(strLog);
    ASSERT_EQ(vPorts.size(), 4u);
    EXPECT_EQ(vPorts[0], vPorts[2]);
    EXPECT_EQ(vPorts[1], vPorts[3]);
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, RtspTimerLimitE2eTest,
                         ::testing::Values(TimerLimitCase{"Tcp", VQC_TRANSMIT_TCP}, TimerLimitCase{"Udp", VQC_TRANSMIT_UDP}),
                         [](const ::testing::TestParamInfo<TimerLimitCase>& info) { return info.param.pszName; });

}  // namespace
