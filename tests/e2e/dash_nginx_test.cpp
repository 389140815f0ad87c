// DASH playback through the C interface: manifests and segments written by
// ffmpeg's dash muxer (unmodified) and served by nginx on loopback.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/dash_e2e_support.h"
#include "vqc.h"

namespace {

using dashtest::Clock;
using dashtest::DashHost;
using dashtest::kInput;
using dashtest::MakeDash;
using dashtest::RequestedNumbers;

// A live ffmpeg (-re) running until the test ends.
class LiveFfmpeg {
 public:
  explicit LiveFfmpeg(const std::string& strArgs) {
    // The shell's exec replaces sh with ffmpeg, so m_pid is ffmpeg's own id. Without it the signal
    // in the destructor could end only the shell and leave ffmpeg publishing into the next case.
    std::string strCmd = std::string("exec ffmpeg -nostdin -hide_banner -loglevel error -y -re ") + kInput + " " + strArgs;
    m_pid = fork();
    if (m_pid == 0) {
      execl("/bin/sh", "sh", "-c", strCmd.c_str(), (char*)nullptr);
      _exit(127);
    }
  }
  ~LiveFfmpeg() {
    // A failed fork leaves -1 in m_pid, and kill(-1, ...) signals every process the user may
    // signal, so this check must come before the kill.
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }

 private:
  pid_t m_pid = -1;
};

// Gives a publisher about 20 s (200 polls, 100 ms apart) to list its first timeline entry, so that
// the player is not opened on a manifest without segments.
bool WaitForTimeline(const std::string& strManifest) {
  for (int i = 0; i < 200; ++i) {
    if (httptest::ReadFile(strManifest).find("<S ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Binding to port 0 makes the kernel pick a port, which getsockname reads back. The socket is
// closed before the return so that nginx can bind the same number.
uint16_t FreePort() {
  int iSock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in stAddr = {};
  stAddr.sin_family = AF_INET;
  stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t uLen = sizeof(stAddr);
  bind(iSock, (sockaddr*)&stAddr, sizeof(stAddr));
  getsockname(iSock, (sockaddr*)&stAddr, &uLen);
  close(iSock);
  return ntohs(stAddr.sin_port);
}

// The count includes ".", ".." and the descriptor opendir itself holds. These are the same on each
// call, so compare two results and don't read one as an absolute number.
int OpenDescriptors() {
  int n = 0;
  DIR* pDir = opendir("/proc/self/fd");
  while (pDir && readdir(pDir)) ++n;
  if (pDir) closedir(pDir);
  return n;
}

class DashNginxTest : public ::testing::Test {
 public:
  // s_pDir comes first because Files() builds on it, and the RTMP port must be chosen before nginx
  // is started with it. Failures are only stored here; SetUp reports them.
  static void SetUpTestSuite() {
    s_pDir = new e2e::TempDir();
    const std::string strRoot = s_pDir->Path() + "/root";
    mkdir(strRoot.c_str(), 0755);
    mkdir((strRoot + "/files").c_str(), 0755);
    mkdir((s_pDir->Path() + "/prefix").c_str(), 0755);
    // The key frame interval matches the segment length: 250 frames in 10 s is 25 a second, so -g
    // 50 allows a cut every 2 s and -g 25 every 1 s. Both sets therefore hold five video chunks.
    s_bMade = MakeDash(Files("vod"), "-t 10 -g 50 -seg_duration 2") &&
              MakeDash(Files("short"), "-t 5 -g 25 -seg_duration 1 -use_timeline 0");
    s_uRtmpPort = FreePort();
    s_pServer = new e2e::FixtureProcess(e2e::Fixture("nginx_server.py"),
                                        {"--prefix", s_pDir->Path() + "/prefix", "--root", strRoot, "--rtmp-port",
                                         std::to_string(s_uRtmpPort)},
                                        "nginx libnginx-mod-rtmp");
    s_uPort = s_pServer->Port();
  }
  static void TearDownTestSuite() {
    // The server goes first: its root and prefix lie inside the directory that the second delete
    // removes.
    delete s_pServer;
    delete s_pDir;
  }

 protected:
  void SetUp() override {
    ASSERT_TRUE(s_bMade) << "ffmpeg could not write the DASH files; the tests need the Debian package ffmpeg";
    ASSERT_NE(s_uPort, 0) << "nginx could not be started: " << s_pServer->Error();
  }
  static std::string Files(const std::string& strName) { return s_pDir->Path() + "/root/files/" + strName; }
  static std::string Url(const std::string& strPath) {
    return "http://127.0.0.1:" + std::to_string(s_uPort) + strPath;
  }
  // init-stream0, init-stream1, then the video chunks, as files.
  static std::string Expected(const std::string& strName, int iChunks, int iMissing = 0) {
    std::string s = httptest::ReadFile(Files(strName) + "/init-stream0.m4s") +
                    httptest::ReadFile(Files(strName) + "/init-stream1.m4s");
    for (int i = 1; i <= iChunks; ++i) {
      char szName[64];
      snprintf(szName, sizeof(szName), "/chunk-stream0-%05d.m4s", i);
      // Chunks count from 1, so the default iMissing of 0 leaves none out. With iChunks 5 and
      // iMissing 2 the result holds chunks 1, 3, 4 and 5.
      if (i != iMissing) s += httptest::ReadFile(Files(strName) + szName);
    }
    return s;
  }

  // Static because gtest builds a new fixture object for each test, while the tree and the server
  // last for the whole suite.
  static e2e::TempDir* s_pDir;
  static e2e::FixtureProcess* s_pServer;
  static uint16_t s_uPort;
  static uint16_t s_uRtmpPort;
  static bool s_bMade;
};

e2e::TempDir* DashNginxTest::s_pDir = nullptr;
e2e::FixtureProcess* DashNginxTest::s_pServer = nullptr;
uint16_t DashNginxTest::s_uPort = 0;
uint16_t DashNginxTest::s_uRtmpPort = 0;
bool DashNginxTest::s_bMade = false;

TEST_F(DashNginxTest, StaticManifestDeliversInitsThenChunksPaced) {
  const std::string strExpected = Expected("vod", 5);
  DashHost host;
  ASSERT_EQ(0, host.Open(Url("/files/vod/manifest.mpd")));
  ASSERT_TRUE(host.WaitBytes(strExpected.size(), std::chrono::seconds(30)));
  // WaitBytes returns once enough bytes are there; this pause lets surplus ones arrive, so that a
  // chunk delivered twice fails the comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string strBytes = host.Bytes();
  EXPECT_EQ(httptest::Sha256Hex(strExpected), httptest::Sha256Hex(strBytes));
  EXPECT_EQ(strExpected.size(), strBytes.size());
  EXPECT_EQ(":3", host.Types());  // type 10 once, first
  const uint8_t kFormat[] = {0x12, 0, 0x00, 0x01, 0x01, 0x20};
  // The length is passed explicitly because the array contains zero bytes, at which a plain C
  // string would end.
  EXPECT_EQ(std::string((const char*)kFormat, 6), host.Format());
  // Segments are due at 0, 2, 4, 6 and 8 s, so the last piece should come at about 8000 ms; 200 ms
  // of slack makes the bound 7800.
  EXPECT_GE(host.LastPieceMs(), 4 * 2000 - 200);  // five 2-s segments, the first at once

  // The video init and chunks decode.
  const size_t uInit0 = httptest::ReadFile(Files("vod") + "/init-stream0.m4s").size();
  const size_t uInit1 = httptest::ReadFile(Files("vod") + "/init-stream1.m4s").size();
  const std::string strVideo = s_pDir->Path() + "/video.mp4";
  // Cuts the audio init out of the delivered bytes. It sits between the video init and the first
  // chunk, from uInit0 to uInit0 + uInit1, and what remains is a plain video file.
  httptest::WriteFile(strVideo, strBytes.substr(0, uInit0) + strBytes.substr(uInit0 + uInit1));
  std::string strCmd = "ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames "
                       "-of csv=p=0 " + strVideo;
  FILE* pPipe = popen(strCmd.c_str(), "r");
  ASSERT_NE(nullptr, pPipe);
  char szOut[64] = {0};
  fgets(szOut, sizeof(szOut), pPipe);
  pclose(pPipe);
  // 5 chunks of 50 frames. If ffprobe prints nothing, the zeroed buffer reads as 0 and the check
  // fails.
  EXPECT_EQ(250, atoi(szOut));
}

TEST_F(DashNginxTest, KeptAliveConnectionsAreRemadeAndA404IsPassedOver) {
  const struct {
    const char* name;
    const char* path;
    int missing;
  } kCases[] = {
      {"nginx ends each connection after 3 requests", "/ka3/short/manifest.mpd", 0},
      {"a 404 with a body, then the next chunk", "/files/short404/manifest.mpd", 2},
  };
  // Only the chunk is removed and the copied manifest stays as it was, so the player still asks
  // for chunk 2 and nginx answers 404.
  std::string strCmd = "cp -r " + Files("short") + " " + Files("short404") + " && rm " + Files("short404") +
                       "/chunk-stream0-00002.m4s";
  ASSERT_EQ(0, system(strCmd.c_str()));
  for (const auto& c : kCases) {
    const std::string strExpected = Expected("short", 5, c.missing);
    DashHost host;
    ASSERT_EQ(0, host.Open(Url(c.path))) << c.name;
    EXPECT_TRUE(host.WaitBytes(strExpected.size(), std::chrono::seconds(20))) << c.name;
    // Longer than one 1-s segment, so a late extra chunk or the 404's body would still show in the
    // hash.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(httptest::Sha256Hex(strExpected), httptest::Sha256Hex(host.Bytes())) << c.name;
  }
}

TEST_F(DashNginxTest, DynamicManifestsAreRefreshedAndEachSegmentRequestedOnce) {
  mkdir(Files("live").c_str(), 0755);
  const struct {
    const char* name;
    // The command goes through sh -c, so the $...$ name templates need their single quotes;
    // otherwise the shell would expand them as variables.
    std::string publish;
    std::string manifest;  // under /files
    std::string prefix;    // of the video segments
    long step;             // between segment numbers
  } kCases[] = {
      {"ffmpeg window",
       "-t 60 -g 50 -seg_duration 2 -window_size 5 -extra_window_size 2 -init_seg_name 'init-$RepresentationID$.m4s' "
       "-media_seg_name 'chunk-$RepresentationID$-$Number$.m4s' -f dash " + Files("live") + "/manifest.mpd",
       "/live/manifest.mpd", "/files/live/chunk-0-", 1},
      {"nginx-rtmp", "-t 60 -g 50 -f flv rtmp://127.0.0.1:" + std::to_string(s_uRtmpPort) + "/live/cam",
       "/rtmp/cam.mpd", "/files/rtmp/cam-", 2000},
  };
  for (const auto& c : kCases) {
    // Declared inside the loop, so each publisher is killed and reaped before the next case starts
    // its own.
    LiveFfmpeg live(c.publish);
    ASSERT_TRUE(WaitForTimeline(s_pDir->Path() + "/root/files" + c.manifest)) << c.name;
    DashHost host;
    ASSERT_EQ(0, host.Open(Url("/files" + c.manifest))) << c.name;
    std::this_thread::sleep_for(std::chrono::seconds(12));
    // Closing before the log is read stops the player from adding requests while they are being
    // counted.
    host.Close();
    EXPECT_EQ(":3", host.Types()) << c.name;

    int iManifests = 0;
    std::vector<long> v = RequestedNumbers(httptest::ReadFile(s_pDir->Path() + "/prefix/access.log"), c.prefix,
                                           "/files" + c.manifest, &iManifests);
    ASSERT_GE(v.size(), 5u) << c.name;
    for (size_t i = 1; i < v.size(); ++i) {
      EXPECT_GT(v[i], v[i - 1]) << c.name << " request " << i;                  // in order, once
      // The quarter step is integer division: for step 1 the limit stays 1, while for 2000 it is
      // 2500, which absorbs timing jitter but not a skipped segment, a jump of about 4000.
      EXPECT_LE(v[i] - v[i - 1], c.step + c.step / 4) << c.name << " request " << i;  // no hole
    }
    // 12 s at one refresh every 2 s makes 6, plus the first request 7; the two bounds accept 5 to
    // 9.
    EXPECT_GE(iManifests, 1 + 12 / 2 - 2) << c.name;  // the open's, then one every ~2 s
    EXPECT_LE(iManifests, 1 + 12 / 2 + 2) << c.name;
  }
}

TEST_F(DashNginxTest, CloseReturnsPromptlyAndLeavesNoDescriptor) {
  int iBefore = -1;  // counted after the first run, which starts the library's own queue and threads
  // The waits put the close right after the open, within the first 2-s segment, and after the
  // second one is due.
  for (int iWaitMs : {0, 0, 700, 2500}) {
    DashHost host;
    ASSERT_EQ(0, host.Open(Url("/files/vod/manifest.mpd")));
    std::this_thread::sleep_for(std::chrono::milliseconds(iWaitMs));
    Clock::time_point t0 = Clock::now();
    host.Close();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 500) << iWaitMs;
    if (iBefore < 0) iBefore = OpenDescriptors();
  }
  EXPECT_EQ(iBefore, OpenDescriptors());
}

TEST_F(DashNginxTest, OpenFailures) {
  const struct {
    const char* url;
    int32_t code;
  } kCases[] = {
      {"https://127.0.0.1:1/x/manifest.mpd", VQC_ERR_NOT_SUPPORTED},
      {"http://127.0.0.1:99999/x/manifest.mpd", VQC_ERR_STATE},  // a URL the URL record refuses
      {"/files/vod/none.mpd", VQC_ERR_PARAM},  // 404: no manifest text
      {"/files/vod/init-stream0.m4s", VQC_ERR_STATE},  // not a manifest
  };
  for (const auto& c : kCases) {
    // Paths starting with a slash go to the suite's nginx; complete URLs are passed unchanged,
    // since their scheme or port is what the case tests.
    std::string strUrl = c.url[0] == '/' ? Url(c.url) : c.url;
    DashHost host;
    EXPECT_EQ(c.code, host.Open(strUrl)) << c.url;
    EXPECT_EQ("", host.Types()) << c.url;
  }
}

}  // namespace
