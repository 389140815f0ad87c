// The RTSP stream module as the host drives it: credentials in the URL, the
// settings of the open, pause and resume, seek and scale, against a scripted
// server on loopback.
#include <gtest/gtest.h>

#include "core/VQCObject.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "foundation/log/ReportCodes.h"
#include "unit/rtsp_scripted_server.h"

using namespace rtspscript;

namespace {

const char kServerClockRange[] = "Range: clock=20210304T050607Z-20210304T060607Z\r\n";

uint32_t StreamTimeout(int32_t iId) {
  VQCObject* pEntry = VelqonMgr::GetInstance()->GetObject(iId);
  return pEntry && pEntry->GetStream() ? pEntry->GetStream()->GetTimeout() : 0;
}

class RtspClientControlTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (m_iId >= 0) {
      VQC_Close(m_iId);
      VQC_Destroy(m_iId);
    }
  }
  int32_t Create(const std::string& strUrl) {
    m_iId = VQC_Create(strUrl.c_str(), VQC_PROTOCOL_RTSP);
    if (m_iId >= 0) VQC_SetErrorCodeCallBack(m_iId, 1, &Host::OnError, &m_host);
    return m_iId;
  }
  int32_t Control(int32_t iType, double dStart = 0.0, double dEnd = -1.0) {
    VQC_CTRL_INFO stCtrl;
    memset(&stCtrl, 0, sizeof(stCtrl));
    stCtrl.iCrtlType = iType;
    stCtrl.enRangeType = VQC_RANGE_NPT;
    stCtrl.dNptStart = dStart;
    stCtrl.dNptEnd = dEnd;
    return VQC_ChangeStatus(m_iId, &stCtrl);
  }
  // The last request of the method, once the server has it.
  static Request Last(ScriptedServer* pServer, const std::string& strMethod, size_t uCount) {
    WaitFor([&] { return pServer->Requests(strMethod).size() >= uCount; }, 3000);
    std::vector<Request> v = pServer->Requests(strMethod);
    return v.size() >= uCount ? v[uCount - 1] : Request();
  }

  int32_t m_iId = -1;
  Host m_host;
};

// The report names the URL with its credentials masked.
TEST_F(RtspClientControlTest, OverLongUserNameIsRefusedWithAMaskedReport) {
  ASSERT_GE(Create("rtsp://" + std::string(1025, 'u') + ":Secret-Word@127.0.0.1:9/x"), 0);
  EXPECT_EQ(VQC_Open(m_iId, &Host::OnData, &m_host), VQC_ERR_PARAM);
  std::vector<uint32_t> vErrors = m_host.Errors();
  ASSERT_EQ(vErrors, std::vector<uint32_t>{kReportRtspCredentialLength});
  std::lock_guard<std::mutex> lock(m_host.mutex);
  ASSERT_EQ(m_host.vErrorTexts.size(), 1u);
  EXPECT_EQ(m_host.vErrorTexts[0].find("Secret-Word"), std::string::npos) << m_host.vErrorTexts[0];
  EXPECT_NE(m_host.vErrorTexts[0].find("nUserLen:1025"), std::string::npos) << m_host.vErrorTexts[0];
}

TEST_F(RtspClientControlTest, UserNameWithoutPasswordIsRefused) {
  ASSERT_GE(Create("rtsp://admin@127.0.0.1:9/x"), 0);
  EXPECT_EQ(VQC_Open(m_iId, &Host::OnData, &m_host), VQC_ERR_PARAM);
  EXPECT_TRUE(m_host.Errors().empty());
}

TEST_F(RtspClientControlTest, OpenSettingsGoIntoThePlay) {
  ScriptedServer server(PlayScript(kVideoSdp));
  ASSERT_GE(Create(server.Url("/settings")), 0);
  VQC_INFO_V1 stInfo;
  memset(&stInfo, 0, sizeof(stInfo));
  stInfo.iProtocol = VQC_PROTOCOL_RTSP;
  stInfo.iVersion = 1;
  stInfo.u.stRtsp.fScale = 2.0f;
  stInfo.u.stRtsp.uRangeType = VQC_RANGE_NPT;
  stInfo.u.stRtsp.dStart = 5.0;
  stInfo.u.stRtsp.dEnd = -1.0;
  ASSERT_EQ(VQC_SetInfoV1(m_iId, &stInfo), 0);
  ASSERT_EQ(VQC_Open(m_iId, &Host::OnData, &m_host), 0);
  EXPECT_TRUE(Last(&server, "PLAY", 1).Has("Scale: 2.000000\r\nRange: npt=5.000-\r\n\r\n"))
      << Last(&server, "PLAY", 1).strText;
}

// Paused twice, the stream keeps the time-out of before the first pause and
// gets it back with the resume.
TEST_F(RtspClientControlTest, SecondPauseKeepsTheSavedTimeout) {
  ScriptedServer server(PlayScript(kVideoSdp));
  ASSERT_GE(Create(server.Url("/pause")), 0);
  ASSERT_EQ(VQC_SetTimeout(m_iId, 3000), 0);
  ASSERT_EQ(VQC_Open(m_iId, &Host::OnData, &m_host), 0);
  ASSERT_EQ(Control(VQC_CTRL_PAUSE), 0);
  EXPECT_EQ(StreamTimeout(m_iId), 0x7fffffffu);
  ASSERT_EQ(Control(VQC_CTRL_PAUSE), 0);
  ASSERT_EQ(Control(VQC_CTRL_RESUME), 0);
  EXPECT_EQ(StreamTimeout(m_iId), 3000u);
  EXPECT_TRUE(WaitFor([&] { return server.Requests("PAUSE").size() == 2; }, 3000));
  Request stResume = Last(&server, "PLAY", 2);
  EXPECT_TRUE(stResume.Has("Session: 77\r\n"));
  EXPECT_FALSE(stResume.Has("Range:")) << stResume.strText;
}

// A server that answered the PLAY with an absolute clock range gets a seek
// in normal play time as a clock range from its own start.
TEST_F(RtspClientControlTest, SeekOnAClockRangeCountsFromTheServerStart) {
  ScriptedServer::Script fnPlay = PlayScript(kVideoSdp);
  ScriptedServer server([&](const Request& r, int iIndex) -> std::string {
    if (r.strMethod == "PLAY") return ScriptedServer::Answer(r, "200 OK", std::string("Session: 77\r\n") + kServerClockRange);
    return fnPlay(r, iIndex);
  });
  ASSERT_GE(Create(server.Url("/clock")), 0);
  ASSERT_EQ(VQC_Open(m_iId, &Host::OnData, &m_host), 0);
  ASSERT_EQ(Control(VQC_CTRL_RANGE, 30.0, -1.0), 0);
  Request stSeek = Last(&server, "PLAY", 2);
  EXPECT_TRUE(stSeek.Has("Range: clock=20210304T050637Z-20210304T060607Z\r\n")) << stSeek.strText;
  EXPECT_EQ(Control(VQC_CTRL_RANGE, -1.0, -1.0), VQC_ERR_PARAM);
}

TEST_F(RtspClientControlTest, ScaleChangeSendsAPlayWithTheScaleOnly) {
  ScriptedServer server(PlayScript(kVideoSdp));
  ASSERT_GE(Create(server.Url("/scale")), 0);
  ASSERT_EQ(VQC_Open(m_iId, &Host::OnData, &m_host), 0);
  EXPECT_EQ(VQC_ChangeScale(m_iId, 3.0f), VQC_ERR_PARAM);
  ASSERT_EQ(VQC_ChangeScale(m_iId, 16.0f), 0);
  Request stScale = Last(&server, "PLAY", 2);
  EXPECT_TRUE(stScale.Has("Scale: 16.000000\r\n\r\n")) << stScale.strText;
  EXPECT_FALSE(stScale.Has("Range:")) << stScale.strText;
  EXPECT_EQ(server.Requests("PLAY").size(), 2u);
}

}  // namespace
