// Against GStreamer's RTSP server (tests/fixtures/rtsp_server.py): a host that
// closes its stream from inside a callback while VQC_Open is still running
// hears nothing more once that VQC_Close has returned, over UDP and TCP; and
// a Digest mount opens with a password given percent-encoded in the URL.
#include "e2e/rtsp_play_support.h"

using namespace rtspe2e;

namespace {

// Holds ':', '@', '/' and '!', which a URL can carry only encoded.
const char kPassword[] = "p:w@d/!";
// The same password as kPassword, with %3A for ':', %40 for '@', %2F for '/' and %21 for '!'. The
// server is given the plain form and the URL this one, so the two must be changed together.
const char kEncodedPassword[] = "p%3Aw%40d%2F%21";
const auto kQuietTime = std::chrono::seconds(1);

// Closes the stream from inside the first callback that matches, and counts
// every callback that starts after that VQC_Close has returned.
class ClosingHost {
 public:
  // Each host closes at one of these two events; the other callback then serves only to count late
  // calls.
  enum Trigger { kAtConnectInfo, kAtFirstData };

  ClosingHost(const std::string& strUrl, Trigger eTrigger) : m_eTrigger(eTrigger) {
    m_iId = VQC_Create(strUrl.c_str(), VQC_PROTOCOL_RTSP);
    // Registered before Open, since the connection message can come while VQC_Open is still
    // running.
    if (m_iId >= 0) VQC_SetMsgCallBack(m_iId, &ClosingHost::OnMessage, this);
  }
  ~ClosingHost() {
    // Runs before the members go away, so the handle is destroyed while the object its callbacks
    // point to is still whole.
    if (m_iId >= 0) VQC_Destroy(m_iId);
  }
  int32_t Id() const { return m_iId; }
  int32_t Open() { return VQC_Open(m_iId, &ClosingHost::OnData, this); }
  bool Closed() const { return m_bClosed.load(); }
  int32_t CloseResult() const { return m_iCloseResult.load(); }
  int CallbacksAfterClose() const { return m_nAfterClose.load(); }

 private:
  // Both callbacks pass through here. A call that starts after the close is counted even if it
  // does not match the trigger.
  void Enter(bool bMatches) {
    if (m_bClosed.load()) {
      m_nAfterClose.fetch_add(1);
      return;
    }
    // The exchange lets one matching callback through to VQC_Close. Another that arrives while the
    // close is still running returns uncounted, because the promise of silence begins when
    // VQC_Close returns.
    if (!bMatches || m_bClosing.exchange(true)) return;
    // The result is stored before m_bClosed, so whoever sees Closed() as true reads the final
    // value.
    m_iCloseResult.store(VQC_Close(m_iId));
    m_bClosed.store(true);
  }
  static void OnData(int32_t, uint32_t, uint8_t*, uint32_t, void* pUser) {
    ClosingHost* pSelf = static_cast<ClosingHost*>(pUser);
    pSelf->Enter(pSelf->m_eTrigger == kAtFirstData);
  }
  static void OnMessage(int32_t, uint32_t uMsgType, void*, uint32_t, void* pUser) {
    ClosingHost* pSelf = static_cast<ClosingHost*>(pUser);
    pSelf->Enter(pSelf->m_eTrigger == kAtConnectInfo && uMsgType == VQC_MSG_CONN_INFO);
  }

  const Trigger m_eTrigger;
  int32_t m_iId = -1;
  std::atomic<bool> m_bClosing{false};
  std::atomic<bool> m_bClosed{false};
  std::atomic<int32_t> m_iCloseResult{-1};
  std::atomic<int> m_nAfterClose{0};
};

class RtspCloseInCallbackE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The mount is described in JSON. The password goes in unescaped, which works as long as it
    // has no quote or backslash.
    std::string strDigest = std::string("{\"path\": \"/digest\", \"auth\": \"digest\", \"user\": \"user\", \"password\": \"") +
                            kPassword + "\"}";
    s_pServer = new ServerProcess(Fixture("rtsp_server.py"),
                                  {"--max-seconds", "300", "--mount", "/live", "--mount", strDigest});
  }
  static void TearDownTestSuite() {
    delete s_pServer;
    s_pServer = nullptr;
  }
  // A server that did not start shows as port 0, and each test then fails with the server's own
  // error text.
  void SetUp() override { ASSERT_NE(s_pServer->Port(), 0) << s_pServer->Error(); }

  static ServerProcess* s_pServer;
};
ServerProcess* RtspCloseInCallbackE2eTest::s_pServer = nullptr;

TEST_F(RtspCloseInCallbackE2eTest, CloseFromACallbackDuringTheOpenCloses) {
  struct Case {
    const char* pszName;
    uint32_t uMode;
    ClosingHost::Trigger eTrigger;
  };
  const Case aCases[] = {
      {"udp, message 7", VQC_TRANSMIT_UDP, ClosingHost::kAtConnectInfo},
      {"udp, first data", VQC_TRANSMIT_UDP, ClosingHost::kAtFirstData},
      {"tcp, message 7", VQC_TRANSMIT_TCP, ClosingHost::kAtConnectInfo},
      {"tcp, first data", VQC_TRANSMIT_TCP, ClosingHost::kAtFirstData},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszName);
    ClosingHost host(s_pServer->Url("/live"), c.eTrigger);
    ASSERT_GE(host.Id(), 0);
    ASSERT_EQ(VQC_SetTransmitMode(host.Id(), c.uMode, 0), 0);
    // The result is not checked, as the stream is closed from within this very call.
    host.Open();
    // Asked right after VQC_Open returns and without waiting, so a callback that came only later
    // would fail the case.
    ASSERT_TRUE(host.Closed()) << "no callback came during the open";
    EXPECT_EQ(host.CloseResult(), 0);
    std::this_thread::sleep_for(kQuietTime);
    EXPECT_EQ(host.CallbacksAfterClose(), 0);
  }
}

TEST_F(RtspCloseInCallbackE2eTest, DigestPasswordGivenPercentEncodedInTheUrl) {
  for (uint32_t uMode : {VQC_TRANSMIT_TCP, VQC_TRANSMIT_UDP}) {
    SCOPED_TRACE(uMode);
    // The credentials stand before the host as "user:p%3Aw%40d%2F%21@"; a bare '@' or '/' would
    // end that part of the URL too early.
    RtspPlayer player(s_pServer->Url("/digest", std::string("user:") + kEncodedPassword + "@"));
    ASSERT_GE(player.Id(), 0);
    ASSERT_EQ(VQC_SetTransmitMode(player.Id(), uMode, 0), 0);
    ASSERT_EQ(player.Open(), 0);
    // Arriving packets show that the decoded password was accepted for the whole exchange, on both
    // transports.
    EXPECT_TRUE(player.WaitPackets(20, std::chrono::seconds(10)));
  }
}

}  // namespace
