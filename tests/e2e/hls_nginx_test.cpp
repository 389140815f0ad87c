// HLS on-demand play from nginx on loopback, with playlists that ffmpeg
// writes at test time: transport-stream and fMP4 segments, a two-variant
// master, a chunked playlist, and the playlist forms refused or accepted by
// version; and the on-demand playlist over HTTPS. Every byte delivered must be
// the segments' bytes, in order.
#include <gtest/gtest.h>

#include <dirent.h>

#include <memory>
#include <string>
#include <thread>

#include "core/VQCObject.h"
#include "core/VelqonMgr.h"
#include "hls_e2e_support.h"
#include "vqc.h"

namespace {

using hlstest::Player;

const auto kLimit = std::chrono::seconds(20);

// One tree of files, one nginx and one access log serve all tests of a suite. A test that counts
// requests therefore needs paths that no other test of its suite fetches: the segments under
// /files/master are requested by a single test for this reason.
class HlsNginxTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { SetUpTree(false); }
  static void TearDownTestSuite() {
    // HlsHttpsTest inherits this teardown. gtest ends one suite before it sets up the next, so
    // both can use the same static pointer, one after the other.
    delete s_pTree;
    s_pTree = nullptr;
  }

 protected:
  // Writes the playlists and starts nginx over them, with its TLS servers when bTls.
  static void SetUpTree(bool bTls) {
    // The tree comes first because its Files() directory is where ffmpeg writes; nginx starts only
    // once every command has succeeded.
    s_pTree = new hlstest::NginxTree();
    const std::string strFiles = s_pTree->Files();
    const std::string strIn = std::string("ffmpeg -nostdin -y -loglevel error ") + hlstest::kFfmpegInput;
    const std::string strVod = " -f hls -hls_time 1 -hls_playlist_type vod";
    // The mkdir must run first. It leaves out master/v0 and master/v1, since ffmpeg's HLS muxer
    // creates the directories that %v expands to. Variant 1 is the second entry of the stream map,
    // the one with 300k video at 160x90.
    const std::string aCommands[] = {
        "mkdir -p " + strFiles + "/vod " + strFiles + "/fmp4 " + strFiles + "/v6 " + strFiles + "/single",
        strIn + " -t 4" + strVod + " -hls_segment_filename " + strFiles + "/vod/seg%03d.ts " + strFiles +
            "/vod/index.m3u8",
        strIn + " -t 3 -map 0:v -map 1:a -map 0:v -map 1:a -b:v:0 800k -b:v:1 300k -s:v:1 160x90" + strVod +
            " -var_stream_map 'v:0,a:0 v:1,a:1' -master_pl_name master.m3u8 -hls_segment_filename " + strFiles +
            "/master/v%v/seg%03d.ts " + strFiles + "/master/v%v/index.m3u8",
        strIn + " -t 3" + strVod + " -hls_segment_type fmp4 -hls_segment_filename " + strFiles + "/fmp4/seg%03d.m4s " +
            strFiles + "/fmp4/index.m3u8",
        strIn + " -t 2" + strVod + " -hls_flags independent_segments -hls_segment_filename " + strFiles +
            "/v6/seg%03d.ts " + strFiles + "/v6/index.m3u8",
        strIn + " -t 2" + strVod + " -hls_flags single_file " + strFiles + "/single/index.m3u8",
    };
    for (const std::string& strCommand : aCommands) {
      if (!hlstest::Run(strCommand, &s_strError)) {
        s_strError += " (the tests need the Debian package ffmpeg)";
        return;
      }
    }
    if (!s_pTree->Start(false, bTls)) {
      s_strError = "nginx could not be started (" + s_pTree->Error() + "): install nginx" + (bTls ? " openssl" : "");
    }
  }
  // A fatal failure in SetUp keeps the test body from running, so no test asks for a URL of a
  // server that did not start, and each one shows the reason.
  void SetUp() override { ASSERT_TRUE(s_strError.empty()) << s_strError; }
  static std::string Url(const std::string& strPath) { return s_pTree->Url(strPath); }
  static std::string Dir(const std::string& strName) { return s_pTree->Files() + "/" + strName; }

  // Plays strUrl until the bytes of the media playlist strDir/strName arrived.
  static void PlayWhole(Player* pPlayer, const std::string& strUrl, const std::string& strDir,
                        const std::string& strName, std::string* pExpected) {
    *pExpected = hlstest::ExpectedBytes(strDir, strName);
    // With nothing expected, the byte wait and the comparisons below would prove nothing. A failed
    // ASSERT returns from this helper only, which must be void for that; hence the expected bytes
    // go back through pExpected.
    ASSERT_GT(pExpected->size(), 0u);
    ASSERT_EQ(pPlayer->Open(strUrl), 0);
    ASSERT_TRUE(pPlayer->WaitBytes(pExpected->size(), kLimit)) << pPlayer->Bytes() << " of " << pExpected->size();
    // Leaves time for surplus bytes to arrive. Compared at once, the count would still match if a
    // segment were about to be delivered a second time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(pPlayer->Bytes(), pExpected->size());
    // The count alone would accept two segments in the wrong order; the hash does not.
    EXPECT_EQ(pPlayer->Sha(), hlstest::Sha256Hex(*pExpected));
  }
  // The streams ffprobe finds in the bytes.
  static std::string Probe(const std::string& strBody, const char* pszName) {
    const std::string strPath = s_pTree->Files() + "/" + pszName;
    hlstest::WriteFile(strPath, strBody);
    FILE* pPipe = popen(("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + strPath).c_str(), "r");
    // This text contains no codec name, so the caller's search fails and prints it as the cause.
    if (!pPipe) return "ffprobe did not start";
    std::string strOut;
    char szBuf[256];
    while (fgets(szBuf, sizeof(szBuf), pPipe)) strOut += szBuf;
    pclose(pPipe);
    return strOut;
  }

  static hlstest::NginxTree* s_pTree;
  static std::string s_strError;
};

hlstest::NginxTree* HlsNginxTest::s_pTree = nullptr;
std::string HlsNginxTest::s_strError;

TEST_F(HlsNginxTest, OnDemandTsDeliversEverySegmentInOrder) {
  Player player;
  std::string strExpected;
  PlayWhole(&player, Url("/files/vod/index.m3u8"), Dir("vod"), "index.m3u8", &strExpected);
  EXPECT_EQ(player.Events(), "FB");
  ASSERT_EQ(player.Formats().size(), 1u);
  EXPECT_EQ(player.Formats()[0].uSystemFormat, 3);
  EXPECT_EQ(player.Formats()[0].uVideoCodec, 0x0100);
  EXPECT_EQ(player.Formats()[0].uAudioCodec, 0x2001);
  // Four 1-s segments, paced: the last one starts about 3 s after the first.
  EXPECT_GE(player.LastPieceMs(), 2500);
  const std::string strStreams = Probe(player.Body(), "vod.ts");
  EXPECT_NE(strStreams.find("h264"), std::string::npos) << strStreams;
  EXPECT_NE(strStreams.find("aac"), std::string::npos) << strStreams;
  // Nothing more arrives; the watchdog closes the silent stream.
  EXPECT_TRUE(player.WaitMessage(VQC_MSG_CLOSED, std::chrono::seconds(8)));
  // Counted again after the close, so bytes that came later than the pause in PlayWhole are
  // noticed too.
  EXPECT_EQ(player.Bytes(), strExpected.size());
}

TEST_F(HlsNginxTest, MasterPlaysTheLastVariantOnly) {
  Player player;
  std::string strExpected;
  PlayWhole(&player, Url("/files/master/master.m3u8"), Dir("master/v1"), "index.m3u8", &strExpected);
  // The player ends before the log is read, so its requests do not change the counts.
  player.Finish();
  int nV0Segments = 0, nV1Segments = 0, nV0Playlists = 0;
  for (const std::string& strPath : hlstest::AccessedPaths(s_pTree->AccessLog())) {
    if (strPath.find("/files/master/v0/seg") == 0) ++nV0Segments;
    if (strPath.find("/files/master/v1/seg") == 0) ++nV1Segments;
    if (strPath == "/files/master/v0/index.m3u8") ++nV0Playlists;
  }
  EXPECT_EQ(nV0Segments, 0);
  EXPECT_EQ(nV0Playlists, 1) << "every variant playlist is read at open";
  // Equal counts mean that no segment request was repeated or left out.
  EXPECT_EQ(static_cast<size_t>(nV1Segments),
            hlstest::SegmentUris(hlstest::ReadFile(Dir("master/v1") + "/index.m3u8")).size());
}

TEST_F(HlsNginxTest, Fmp4DeliversTheInitSectionFirst) {
  Player player;
  std::string strExpected;
  PlayWhole(&player, Url("/files/fmp4/index.m3u8"), Dir("fmp4"), "index.m3u8", &strExpected);
  // The command sets no name for the init section, so ffmpeg uses its default, init.mp4.
  const std::string strInit = hlstest::ReadFile(Dir("fmp4") + "/init.mp4");
  // An empty init section would match the start of any body.
  ASSERT_GT(strInit.size(), 0u);
  EXPECT_EQ(player.Body().compare(0, strInit.size(), strInit), 0);
  ASSERT_EQ(player.Formats().size(), 1u);
  EXPECT_EQ(player.Formats()[0].uSystemFormat, 12);
  EXPECT_EQ(player.Formats()[0].uVideoCodec, 5);
  const std::string strStreams = Probe(player.Body(), "fmp4.mp4");
  EXPECT_NE(strStreams.find("h264"), std::string::npos) << strStreams;
}

TEST_F(HlsNginxTest, ChunkedPlaylistIsParsedWhole) {
  Player player;
  std::string strExpected;
  // Only the URL differs from the plain on-demand test; the expected bytes come from the same
  // files. A playlist cut off at a chunk border would lack segments, and the play would fall short
  // of the expected size.
  PlayWhole(&player, Url("/chunked/vod/index.m3u8"), Dir("vod"), "index.m3u8", &strExpected);
}

// The same tree, with nginx's TLS servers too.
class HlsHttpsTest : public HlsNginxTest {
 public:
  // Hides the base version: gtest calls the one found in the fixture class, so this suite gets its
  // own tree and log.
  static void SetUpTestSuite() { SetUpTree(true); }
};

// The playlist and its segments come over HTTPS, the server's certificate
// checked against the test CA that the HLS stream names in its TLS settings.
TEST_F(HlsHttpsTest, OnDemandTsOverHttpsWithTheNamedCa) {
  const std::string strUrl = s_pTree->HttpsUrl("/files/vod/index.m3u8");
  {
    Player player;
    // The refused open must come from the missing CA alone, so the URL is the same as in the play
    // below. It also must not fetch a segment, or the count at the end would be too high.
    EXPECT_NE(player.Open(strUrl), 0) << "without the test CA the certificate is refused";
    EXPECT_EQ(player.Bytes(), 0u);
  }
  Player player;
  player.SetCaFile(s_pTree->TlsFile("ca.pem"));
  std::string strExpected;
  PlayWhole(&player, strUrl, Dir("vod"), "index.m3u8", &strExpected);
  EXPECT_EQ(player.Events(), "FB");
  player.Finish();
  const std::vector<std::string> vSegments = hlstest::SegmentUris(hlstest::ReadFile(Dir("vod") + "/index.m3u8"));
  size_t nSegmentGets = 0;
  for (const hlstest::Access& stAccess : hlstest::Accesses(s_pTree->AccessLog())) {
    if (stAccess.strPath.rfind("/files/vod/seg", 0) != 0) continue;
    ++nSegmentGets;
    EXPECT_EQ(stAccess.iStatus, 200) << stAccess.strPath;
  }
  EXPECT_EQ(nSegmentGets, vSegments.size()) << "each segment is fetched once";
}

TEST_F(HlsNginxTest, PlaylistVersionsAndByteRanges) {
  {
    Player player;
    EXPECT_EQ(player.Open(Url("/files/v6/index.m3u8")), 0) << "version 6 is accepted";
    EXPECT_TRUE(player.WaitBytes(1, kLimit));
  }
  Player player;
  // With single_file, ffmpeg writes one media file and describes each segment by an
  // EXT-X-BYTERANGE line.
  EXPECT_EQ(player.Open(Url("/files/single/index.m3u8")), VQC_ERR_STATE) << "byte-range segments are refused";
  EXPECT_EQ(player.Bytes(), 0u);
}

TEST_F(HlsNginxTest, CloseReturnsPromptlyWhilePacing) {
  Player player;
  ASSERT_EQ(player.Open(Url("/files/vod/index.m3u8")), 0);
  ASSERT_TRUE(player.WaitBytes(1, kLimit));
  // Puts the close inside the wait between two 1-s segments. The next one is due roughly 700 ms
  // later, so a close that sat out the wait would exceed the 500 ms limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(player.Finish().count(), 500);
}

// The count includes "." and ".." and the descriptor that opendir itself holds. These are the same
// in each reading, so two results can be compared, but one is not an exact number of open files.
size_t OpenDescriptors() {
  size_t n = 0;
  DIR* pDir = opendir("/proc/self/fd");
  while (pDir && readdir(pDir)) ++n;
  if (pDir) closedir(pDir);
  return n;
}

size_t HandlesInUse() {
  size_t n = 0;
  for (int32_t i = 0; i < 4096; ++i) {
    VQCObject* pEntry = VelqonMgr::GetInstance()->GetObject(i);
    // An entry without a stream is not counted as in use.
    if (pEntry && pEntry->GetStream()) ++n;
  }
  return n;
}

TEST_F(HlsNginxTest, TwentyStreamsAtOnceLeaveNothingBehind) {
  {
    Player warmUp;  // starts the library, its threads and descriptors
    ASSERT_EQ(warmUp.Open(Url("/files/vod/index.m3u8")), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The baseline is taken after the warm-up has been closed; descriptors that the library keeps
  // from its first use would otherwise look like leaks.
  const size_t nDescriptors = OpenDescriptors();
  ASSERT_EQ(HandlesInUse(), 0u);
  {
    std::vector<std::unique_ptr<Player>> vPlayers;
    for (int i = 0; i < 20; ++i) {
      vPlayers.emplace_back(new Player());
      // Odd numbers play transport stream and even ones fMP4, ten of each.
      ASSERT_EQ(vPlayers.back()->Open(Url(i % 2 ? "/files/vod/index.m3u8" : "/files/fmp4/index.m3u8")), 0);
    }
    // Every stream must have delivered data before the block ends and destroys the players, so all
    // twenty are open together.
    for (auto& pPlayer : vPlayers) EXPECT_TRUE(pPlayer->WaitBytes(1, kLimit));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(HandlesInUse(), 0u);
  EXPECT_EQ(OpenDescriptors(), nDescriptors);
}

}  // namespace
