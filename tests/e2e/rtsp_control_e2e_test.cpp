// Play control against a seekable file on GStreamer's RTSP server: pause,
// resume, seek, scale and the end of an on-demand presentation. The files are
// made with ffmpeg when the suite starts.
#include "e2e/rtsp_play_support.h"

using namespace rtspe2e;

namespace {

const auto kWaitLimit = std::chrono::seconds(10);
// Time for packets already on their way to arrive before counting begins.
const auto kSettle = std::chrono::milliseconds(500);

class RtspControlE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pDir = new TempDir();
    s_strError.clear();
    // At 25 frames a second the files hold 250 and 75 frames. A key frame at least every 25 frames
    // gives a seek a starting point within a second of the time asked for.
    for (const auto& stFile : {std::make_pair("long.mp4", 10), std::make_pair("short.mp4", 3)}) {
      std::string strOutput;
      std::string strCommand = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t " +
                               std::to_string(stFile.second) +
                               " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p " + s_pDir->Path() + "/" +
                               stFile.first;
      // On failure the server is never created. SetUp therefore checks s_strError first, before it
      // uses s_pServer, which is still null.
      if (RunCommand(strCommand, &strOutput) != 0) {
        s_strError = "ffmpeg could not make the test file (install ffmpeg): " + strOutput;
        return;
      }
    }
    s_pServer = new ServerProcess(Fixture("rtsp_server.py"),
                                  {"--max-seconds", "300", "--mount", "/long:kind=file,file=" + s_pDir->Path() + "/long.mp4",
                                   "--mount", "/short:kind=file,file=" + s_pDir->Path() + "/short.mp4"});
  }
  static void TearDownTestSuite() {
    // The server goes before the directory that holds the files it is serving.
    delete s_pServer;
    s_pServer = nullptr;
    delete s_pDir;
    s_pDir = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(s_strError, "");
    ASSERT_NE(s_pServer->Port(), 0) << s_pServer->Error();
    // The log lines are shared by the tests of the process; clearing them keeps an earlier test
    // from satisfying a count.
    LogLines::Get().Clear();
  }

  // Asks for a new play range in seconds. An end of -1 leaves it open, so 8.0 and -1.0 are sent as
  // "npt=8.000-". The structure is zeroed first so that the fields not used here hold no stray
  // values.
  static int32_t ChangeRange(RtspPlayer* pPlayer, double dStart, double dEnd) {
    VQC_CTRL_INFO stCtrl;
    memset(&stCtrl, 0, sizeof(stCtrl));
    stCtrl.iCrtlType = VQC_CTRL_RANGE;
    stCtrl.enRangeType = VQC_RANGE_NPT;
    stCtrl.dNptStart = dStart;
    stCtrl.dNptEnd = dEnd;
    return VQC_ChangeStatus(pPlayer->Id(), &stCtrl);
  }
  static int32_t Change(RtspPlayer* pPlayer, int32_t iType) {
    VQC_CTRL_INFO stCtrl;
    memset(&stCtrl, 0, sizeof(stCtrl));
    stCtrl.iCrtlType = iType;
    return VQC_ChangeStatus(pPlayer->Id(), &stCtrl);
  }
  // Blocks for the whole span and returns only what arrived within it.
  static size_t PacketsDuring(RtspPlayer* pPlayer, std::chrono::milliseconds tSpan) {
    size_t uBefore = pPlayer->PacketCount();
    std::this_thread::sleep_for(tSpan);
    return pPlayer->PacketCount() - uBefore;
  }

  static TempDir* s_pDir;
  static ServerProcess* s_pServer;
  static std::string s_strError;
};
TempDir* RtspControlE2eTest::s_pDir = nullptr;
ServerProcess* RtspControlE2eTest::s_pServer = nullptr;
std::string RtspControlE2eTest::s_strError;

TEST_F(RtspControlE2eTest, EndOfTheFileGivesMessage2) {
  RtspPlayer player(s_pServer->Url("/short"));
  ASSERT_EQ(player.Open(), 0);
  // The range in the SDP marks a presentation with a set start, unlike a live stream.
  EXPECT_NE(player.Sdp().find("a=range:npt=0"), std::string::npos) << player.Sdp();
  ASSERT_TRUE(player.WaitMessage(VQC_MSG_COMPLETE, std::chrono::seconds(15)));
  // The 3 s file has 75 frames, each needing at least one packet, so 40 leaves ample room.
  EXPECT_GT(player.PacketCount(VQC_DATA_VIDEO), 40u);
}

// Paused for longer than its time-out, the stream is not closed as silent;
// after the resume the packets flow again.
TEST_F(RtspControlE2eTest, PauseStopsTheFlowAndResumeRestartsIt) {
  RtspPlayer player(s_pServer->Url("/long"));
  // The pause below lasts at least 500 + 2500 ms, which is longer than these 2000 ms.
  ASSERT_EQ(VQC_SetTimeout(player.Id(), 2000), 0);
  ASSERT_EQ(player.Open(), 0);
  ASSERT_TRUE(player.WaitPackets(25, kWaitLimit));
  ASSERT_EQ(Change(&player, VQC_CTRL_PAUSE), 0);
  std::this_thread::sleep_for(kSettle);
  // A few stragglers are allowed; a stream still running at 25 frames a second would bring more
  // than 60.
  EXPECT_LT(PacketsDuring(&player, std::chrono::milliseconds(2500)), 5u);
  EXPECT_FALSE(player.HasMessage(VQC_MSG_CLOSED));
  ASSERT_EQ(Change(&player, VQC_CTRL_RESUME), 0);
  // Counting starts anew here, so the 25 packets waited for must have come after the resume.
  size_t uAtResume = player.PacketCount();
  EXPECT_TRUE(player.WaitPackets(uAtResume + 25, kWaitLimit));
  EXPECT_FALSE(player.HasMessage(VQC_MSG_CLOSED));
  EXPECT_GE(LogLines::Get().Count("PAUSE cmd response code is 200"), 1u);
}

// Near the start of a 10 s file, a seek to 8 s brings the end of the
// presentation within a few seconds instead of about nine.
TEST_F(RtspControlE2eTest, SeekMovesThePlayPosition) {
  RtspPlayer player(s_pServer->Url("/long"));
  ASSERT_EQ(player.Open(), 0);
  ASSERT_TRUE(player.WaitPackets(10, kWaitLimit));
  // A range that ends before it starts is refused as a bad parameter, and the stream stays usable
  // for the real seek that follows.
  EXPECT_EQ(ChangeRange(&player, 5.0, 4.0), VQC_ERR_PARAM);
  auto tSeek = std::chrono::steady_clock::now();
  ASSERT_EQ(ChangeRange(&player, 8.0, -1.0), 0);
  ASSERT_TRUE(player.WaitMessage(VQC_MSG_COMPLETE, std::chrono::seconds(15)));
  // From 8 s only 2 s of the file remain. The limit of 6 s allows for delays and still lies well
  // below the nine or so that playing on without a seek would take.
  EXPECT_LT(std::chrono::steady_clock::now() - tSeek, std::chrono::seconds(6));
  EXPECT_GE(LogLines::Get().Count("Range: npt=8.000-"), 1u);
}

TEST_F(RtspControlE2eTest, ScaleIsAskedForOnlyWithASupportedValue) {
  RtspPlayer player(s_pServer->Url("/long"));
  ASSERT_EQ(player.Open(), 0);
  ASSERT_TRUE(player.WaitPackets(10, kWaitLimit));
  EXPECT_EQ(VQC_ChangeScale(player.Id(), 3.0f), VQC_ERR_PARAM);
  // The refused value must not have reached the server: no request with it was logged.
  EXPECT_EQ(LogLines::Get().Count("Scale: 3."), 0u);
  ASSERT_EQ(VQC_ChangeScale(player.Id(), 2.0f), 0);
  // Waits for the log line, as the request may be written only after the call has returned.
  EXPECT_TRUE(WaitFor([] { return LogLines::Get().Count("Scale: 2.000000") >= 1; }, kWaitLimit));
  // Ten more packets from this point show that the stream survives the change of scale.
  size_t uAtScale = player.PacketCount();
  EXPECT_TRUE(player.WaitPackets(uAtScale + 10, kWaitLimit));
  EXPECT_FALSE(player.HasMessage(VQC_MSG_CLOSED));
}

}  // namespace
