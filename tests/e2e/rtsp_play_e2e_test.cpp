// Pulling RTSP streams from GStreamer's RTSP server (tests/fixtures/rtsp_server.py)
// through the C interface: over interleaved TCP and over UDP, with Digest and
// Basic credentials in the URL, and through tools/vqcplay into a decoder.
#include "e2e/rtsp_play_support.h"
#include "foundation/log/ReportCodes.h"

using namespace rtspe2e;

namespace {

// Goes both into the server's mounts and into the URLs, so the two sides agree.
const char kPassword[] = "e2e-Secret";
const char kWrongPassword[] = "not-the-Secret";
const uint8_t kVideoPayloadType = 96;
const uint8_t kAudioPayloadType = 0;
const auto kPlayTime = std::chrono::seconds(2);
const auto kWaitLimit = std::chrono::seconds(10);

// The server lives for the whole suite, while the log lines are cleared before each test; counts
// of log lines therefore speak of one test only. RtspAuthE2eTest derives from this class to reuse
// both.
class RtspPlayE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string strAuth = std::string(",user=user,password=") + kPassword;
    s_pServer = new ServerProcess(Fixture("rtsp_server.py"),
                                  {"--max-seconds", "300", "--mount", "/live", "--mount", "/digest:auth=digest" + strAuth,
                                   "--mount", "/basic:auth=basic" + strAuth});
  }
  static void TearDownTestSuite() {
    delete s_pServer;
    s_pServer = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(s_pServer->Port(), 0) << s_pServer->Error();
    // LogLines is shared by the process, so without this an exact count, such as the single
    // TEARDOWN, would include the lines of earlier tests.
    LogLines::Get().Clear();
  }

  // Plays the URL for a while and checks the order and continuity of what arrived.
  static void PlayAndCheck(RtspPlayer* pPlayer, uint32_t uMode) {
    // A failed ASSERT leaves this helper only; the calling test goes on with its own checks.
    ASSERT_GE(pPlayer->Id(), 0);
    ASSERT_EQ(VQC_SetTransmitMode(pPlayer->Id(), uMode, 0), 0);
    ASSERT_EQ(pPlayer->Open(), 0);
    std::vector<uint32_t> vTypes = pPlayer->Types();
    // Guards the two index reads below: vTypes was copied after Open returned, so it holds at
    // least the pieces counted here.
    ASSERT_GE(pPlayer->PiecesBeforeOpenReturned(), 2u);
    EXPECT_EQ(vTypes[0], static_cast<uint32_t>(VQC_DATA_MEDIA_HEADER));
    EXPECT_EQ(vTypes[1], static_cast<uint32_t>(VQC_DATA_SDP));
    std::this_thread::sleep_for(kPlayTime);
    EXPECT_EQ(pPlayer->Close(), 0);

    std::string strHeader = pPlayer->MediaHeader();
    ASSERT_EQ(strHeader.size(), 40u);
    EXPECT_EQ(strHeader.substr(0, 4), "XQTR");
    std::string strSdp = pPlayer->Sdp();
    EXPECT_NE(strSdp.find("m=video"), std::string::npos) << strSdp;
    EXPECT_NE(strSdp.find("m=audio"), std::string::npos) << strSdp;

    // Copied again, since the first copy was taken before the two seconds of play. From index 2 on
    // only media may follow, so a second header or SDP fails.
    vTypes = pPlayer->Types();
    for (size_t i = 2; i < vTypes.size(); ++i) {
      ASSERT_TRUE(vTypes[i] == VQC_DATA_VIDEO || vTypes[i] == VQC_DATA_AUDIO) << "piece " << i << " type " << vTypes[i];
    }
    std::vector<RtpSeen> vPackets = pPlayer->Packets();
    size_t uVideo = 0, uAudio = 0;
    for (const RtpSeen& s : vPackets) {
      if (s.uDataType == VQC_DATA_VIDEO) {
        EXPECT_EQ(s.uPayloadType, kVideoPayloadType);
        ++uVideo;
      } else {
        // The other branch can only be audio, because OnData records packets of these two types
        // alone.
        EXPECT_EQ(s.uPayloadType, kAudioPayloadType);
        ++uAudio;
      }
    }
    EXPECT_GT(uVideo, 50u);
    EXPECT_GT(uAudio, 5u);
    // Checked for each payload type, as video and audio number their packets separately. Over UDP
    // this also demands that no packet is lost or reordered on loopback.
    for (const auto& stGap : SequenceGaps(vPackets)) {
      EXPECT_EQ(stGap.second, 0) << "sequence gaps of payload type " << int(stGap.first);
    }
  }

  static void ExpectNoSecretLogged(RtspPlayer* pPlayer) {
    for (const std::string& strLine : LogLines::Get().Lines()) {
      ASSERT_EQ(strLine.find(kPassword), std::string::npos) << strLine;
      ASSERT_EQ(strLine.find(kWrongPassword), std::string::npos) << strLine;
      // In a Digest Authorization header this field carries the hash computed from the password,
      // so a log line with it would reveal more than the fact of an answer.
      ASSERT_EQ(strLine.find("response=\""), std::string::npos) << strLine;
    }
    for (const auto& stError : pPlayer->Errors()) {
      EXPECT_EQ(stError.second.find(kPassword), std::string::npos) << stError.second;
      EXPECT_EQ(stError.second.find(kWrongPassword), std::string::npos) << stError.second;
    }
  }

  static ServerProcess* s_pServer;
};
ServerProcess* RtspPlayE2eTest::s_pServer = nullptr;

TEST_F(RtspPlayE2eTest, InterleavedTcpDeliversHeaderSdpThenContinuousRtp) {
  RtspPlayer player(s_pServer->Url("/live"));
  PlayAndCheck(&player, VQC_TRANSMIT_TCP);
}

TEST_F(RtspPlayE2eTest, UdpDeliversHeaderSdpThenContinuousRtp) {
  RtspPlayer player(s_pServer->Url("/live"));
  PlayAndCheck(&player, VQC_TRANSMIT_UDP);
  // PlayAndCheck has already closed the session, so the answer to TEARDOWN is expected in the log
  // while the player still exists.
  EXPECT_EQ(LogLines::Get().Count("TEARDOWN cmd response code is 200"), 1u);
}

// Two pairs for two media: a second and a third open find them only when
// each close gave them back.
TEST_F(RtspPlayE2eTest, UdpCloseReturnsThePortsToThePool) {
  for (int iRound = 0; iRound < 3; ++iRound) {
    RtspPlayer player(s_pServer->Url("/live"));
    VQC_TRANSMIT_INFO stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    stInfo.uMode = VQC_TRANSMIT_UDP;
    stInfo.uPort = 61000;
    // Ports 61000 to 61003 make two pairs, just enough for one video and one audio stream.
    stInfo.uPortCount = 4;
    ASSERT_EQ(VQC_SetTransmitMode_Ex(player.Id(), &stInfo), 0);
    ASSERT_EQ(player.Open(), 0) << "round " << iRound;
    // Packets have to arrive on the chosen ports; a successful open alone would not show that.
    ASSERT_TRUE(player.WaitPackets(20, kWaitLimit)) << "round " << iRound;
    std::vector<MessageSeen> vMessages = player.Messages();
    EXPECT_EQ(std::count_if(vMessages.begin(), vMessages.end(),
                            [](const MessageSeen& m) {
                              // The prefix matches every port of the small pool, 61000 to 61003,
                              // whichever medium got which pair. One message for each medium makes
                              // two.
                              return m.uType == VQC_MSG_RTP_PORTS && (m.strText.find("RtpPort:6100") == 0);
                            }),
              2)
        << "round " << iRound;
    player.Destroy();
  }
}

// The parameter is the mount path, which also selects the authentication scheme.
class RtspAuthE2eTest : public RtspPlayE2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RtspAuthE2eTest, CredentialsInTheUrlAreAnswered) {
  RtspPlayer player(s_pServer->Url(GetParam(), std::string("user:") + kPassword + "@"));
  PlayAndCheck(&player, VQC_TRANSMIT_TCP);
  // GetParam() is a char pointer, so == would compare addresses instead of the text.
  bool bDigest = strcmp(GetParam(), "/digest") == 0;
  EXPECT_GE(LogLines::Get().Count(bDigest ? "Digest authorization built" : "Basic authorization built"), 1u);
  ExpectNoSecretLogged(&player);
}

TEST_P(RtspAuthE2eTest, WrongPasswordIsRefusedWithOneReport) {
  RtspPlayer player(s_pServer->Url(GetParam(), std::string("user:") + kWrongPassword + "@"));
  ASSERT_GE(player.Id(), 0);
  EXPECT_EQ(player.Open(), VQC_ERR_AUTH);
  std::vector<std::pair<uint32_t, std::string>> vErrors = player.Errors();
  // Exactly one report: a second try that reported again would fail here. The check also guards
  // the access to element 0.
  ASSERT_EQ(vErrors.size(), 1u);
  // The refusal may come at OPTIONS or at DESCRIBE, depending on where the server asks for
  // credentials, so both codes pass.
  EXPECT_TRUE(vErrors[0].first == kReportRtspAuthOptions || vErrors[0].first == kReportRtspAuthDescribe)
      << std::hex << vErrors[0].first;
  EXPECT_EQ(player.PacketCount(), 0u);
  ExpectNoSecretLogged(&player);
}

INSTANTIATE_TEST_SUITE_P(Schemes, RtspAuthE2eTest, ::testing::Values("/digest", "/basic"));

// The sample host: what it prints, and its --out file decoded by ffmpeg.
TEST_F(RtspPlayE2eTest, VqcplayOutputDepacketisesIntoDecodableH264) {
  TempDir dir;
  std::string strOut = dir.Path() + "/pieces.bin";
  std::string strH264 = dir.Path() + "/video.h264";
  std::string strOutput;
  // The exit status and the printed text are both checked; RunCommand merges standard error into
  // strOutput, so a failure shows its cause.
  int iStatus = RunCommand(BinaryDir() + "/vqcplay --tcp --seconds 3 --out " + strOut + " " + s_pServer->Url("/live"),
                           &strOutput);
  ASSERT_EQ(iStatus, 0) << strOutput;
  for (const char* pszExpected : {"open: 0x00000000", "media header: magic XQTR", "sdp: ", "m=video", "[  1s] type",
                                  "total: type 0: 1 packets", "type 11: 1 packets 40 bytes"}) {
    EXPECT_NE(strOutput.find(pszExpected), std::string::npos) << pszExpected;
  }
  std::string strDepacketise;
  // The script turns the pieces written by --out into a plain H.264 file that the ffmpeg tools can
  // read.
  ASSERT_EQ(RunCommand("/usr/bin/python3 " + Fixture("rtp_depacketize.py") + " " + strOut + " " + strH264,
                       &strDepacketise),
            0)
      << strDepacketise;
  ASSERT_EQ(access("/usr/bin/ffprobe", X_OK), 0) << "ffprobe is missing: install ffmpeg";
  std::string strFrames;
  // With -count_frames ffprobe decodes the stream and counts the frames it really got. The csv=p=0
  // format prints the bare number, which atoi can read.
  ASSERT_EQ(RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                       "-of csv=p=0 " + strH264,
                       &strFrames),
            0)
      << strFrames;
  // 25 pictures a second; the first ones before a key frame are not kept.
  EXPECT_GE(atoi(strFrames.c_str()), 40) << strFrames << " " << strDepacketise;
  std::string strErrors;
  // Decodes the whole file and discards the pictures. At -v error ffmpeg prints nothing but
  // errors, so even with exit status 0 any output means damaged video.
  EXPECT_EQ(RunCommand("ffmpeg -v error -i " + strH264 + " -f null -", &strErrors), 0);
  EXPECT_EQ(strErrors, "");
}

TEST_F(RtspPlayE2eTest, VqcplayShowsNoPasswordWhenRefused) {
  std::string strOutput;
  int iStatus = RunCommand(BinaryDir() + "/vqcplay --seconds 1 " +
                               s_pServer->Url("/digest", std::string("user:") + kWrongPassword + "@"),
                           &strOutput);
  EXPECT_EQ(iStatus, 1) << strOutput;
  EXPECT_NE(strOutput.find("open: 0x80000006"), std::string::npos) << strOutput;
  // The code is cut off before its last digit, so several neighbouring report codes match.
  EXPECT_NE(strOutput.find("error 0x8101000"), std::string::npos) << strOutput;
  // The password is part of the URL on the command line, so a host that echoed its URL unmasked
  // would fail here.
  EXPECT_EQ(strOutput.find(kWrongPassword), std::string::npos) << strOutput;
}

}  // namespace
