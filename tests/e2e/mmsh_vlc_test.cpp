// The MMSH module against VLC streaming a WMV2/WMA2 clip over MMSH on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "e2e/fixture_process.h"
#include "e2e/mmsh_e2e_support.h"
#include "vqc.h"

namespace {

using mmsh_e2e::MmshSession;
using namespace std::chrono;

// Size expected of each piece after the header; HeaderOnceThenPacketsThatDecode checks it piece by
// piece.
const size_t kAsfPacket = 4096;

// Binding with sin_port left at 0 lets the kernel pick a free port, which getsockname then reads
// back. The socket is closed before the return so that VLC can bind the port itself. The result is
// 0 if either call fails.
uint16_t FreeLoopbackPort() {
  int iSock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in stAddr = {};
  stAddr.sin_family = AF_INET;
  stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t uLen = sizeof(stAddr);
  uint16_t uPort = 0;
  if (bind(iSock, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) == 0 &&
      getsockname(iSock, reinterpret_cast<sockaddr*>(&stAddr), &uLen) == 0)
    uPort = ntohs(stAddr.sin_port);
  close(iSock);
  return uPort;
}

// Probes with a real TCP connection that is dropped without a request, so the server sees a
// short-lived client for each successful probe.
bool Accepts(uint16_t uPort) {
  int iSock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in stAddr = {};
  stAddr.sin_family = AF_INET;
  stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  stAddr.sin_port = htons(uPort);
  bool bOk = connect(iSock, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) == 0;
  close(iSock);
  return bOk;
}

// Standard error is merged into the output, so the text of a failing tool ends up in the test's
// message. If popen fails, *piStatus stays untouched, which is why callers start it at -1. The
// status is the raw value from pclose: 0 for a clean exit, 256 for exit code 1.
std::string RunCommand(const std::string& strCommand, int* piStatus) {
  std::string strOut;
  FILE* pPipe = popen((strCommand + " 2>&1").c_str(), "r");
  if (!pPipe) return strOut;
  char aBuf[4096];
  for (size_t n; (n = fread(aBuf, 1, sizeof(aBuf), pPipe)) > 0;) strOut.append(aBuf, n);
  int iStatus = pclose(pPipe);
  if (piStatus) *piStatus = iStatus;
  return strOut;
}

// VLC serving a looped clip over MMSH on a loopback port (as nobody when run as root).
class VlcServer {
 public:
  VlcServer() {
    if (access("/usr/bin/cvlc", X_OK) != 0 || access("/usr/bin/ffmpeg", X_OK) != 0) {
      m_strError = "cvlc or ffmpeg is missing: install vlc-bin vlc-plugin-base ffmpeg";
      return;
    }
    char szDir[] = "/tmp/vqc-mmsh-XXXXXX";
    if (!mkdtemp(szDir)) return;
    m_strDir = szDir;
    // mkdtemp creates the directory with mode 0700. When the test runs as root, VLC runs as user
    // 65534 and could not reach the clip without this and the 0644 below.
    chmod(szDir, 0755);
    int iStatus = -1;
    std::string strOut = RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                             "sine=frequency=440:sample_rate=44100 -t 20 -c:v wmv2 -b:v 500k -c:a wmav2 -b:a 64k " +
                                 m_strDir + "/clip.asf",
                             &iStatus);
    if (iStatus != 0) {
      m_strError = "ffmpeg could not make the clip: " + strOut;
      return;
    }
    chmod((m_strDir + "/clip.asf").c_str(), 0644);
    m_uPort = FreeLoopbackPort();
    const std::string strSout = "#std{access=mmsh,mux=asfh,dst=127.0.0.1:" + std::to_string(m_uPort) + "}";
    const std::string strHome = "HOME=" + m_strDir;
    const std::string strClip = m_strDir + "/clip.asf";
    m_pid = fork();
    if (m_pid == 0) {
      // The child leads a process group of its own, so the destructor's kill(-m_pid) reaches cvlc
      // together with the processes it starts, but not the test.
      setpgid(0, 0);
      int iNull = open("/dev/null", O_RDWR);
      dup2(iNull, 0);
      dup2(iNull, 1);
      dup2(iNull, 2);
      std::vector<const char*> vArgs;
      // VLC refuses to run as root, so setpriv first drops to 65534. setpriv and env replace
      // themselves with the next program, so m_pid stays valid for the server.
      if (geteuid() == 0) {
        for (const char* psz : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}) vArgs.push_back(psz);
      }
      for (const char* psz : {"env", strHome.c_str(), "cvlc", "-q", "--intf", "dummy", strClip.c_str(), "--sout",
                              strSout.c_str(), "--sout-keep", "--loop"})
        vArgs.push_back(psz);
      vArgs.push_back(nullptr);
      execvp(vArgs[0], const_cast<char* const*>(vArgs.data()));
      // Reached only when execvp failed. _exit skips the exit handlers and buffers copied from the
      // test process, which must run in the parent alone.
      _exit(127);
    }
    auto tEnd = steady_clock::now() + seconds(20);
    while (!Accepts(m_uPort) && steady_clock::now() < tEnd) std::this_thread::sleep_for(milliseconds(100));
    // The loop can end by success or after 20 s, so one more probe decides which it was.
    if (!Accepts(m_uPort)) m_strError = "cvlc did not listen (vlc-bin, vlc-plugin-base)";
  }
  ~VlcServer() {
    // m_pid is still -1 if the constructor returned early or fork failed. Without this test,
    // kill(-m_pid) would then signal process 1.
    if (m_pid > 0) {
      kill(-m_pid, SIGTERM);
      auto tEnd = steady_clock::now() + seconds(5);
      // waitpid with WNOHANG returns 0 while the child runs and its pid once it is reaped. After 5
      // s the group gets SIGKILL, and the blocking waitpid collects the child so that no zombie
      // stays.
      while (waitpid(m_pid, nullptr, WNOHANG) != m_pid) {
        if (steady_clock::now() > tEnd) {
          kill(-m_pid, SIGKILL);
          waitpid(m_pid, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(milliseconds(20));
      }
    }
    if (!m_strDir.empty()) RunCommand("rm -rf " + m_strDir, nullptr);
  }
  std::string Url() const { return "mmsh://127.0.0.1:" + std::to_string(m_uPort) + "/"; }
  const std::string& Error() const { return m_strError; }
  const std::string& Dir() const { return m_strDir; }

 private:
  std::string m_strDir;
  std::string m_strError;
  uint16_t m_uPort = 0;
  pid_t m_pid = -1;
};

class MmshVlc : public ::testing::Test {
 protected:
  // One VLC serves the whole suite, as encoding the clip and waiting for the port are slow; each
  // test opens its own session to it.
  static void SetUpTestSuite() { s_pServer = new VlcServer(); }
  static void TearDownTestSuite() {
    delete s_pServer;
    s_pServer = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(s_pServer->Error().empty()) << s_pServer->Error(); }
  static VlcServer* s_pServer;
};
VlcServer* MmshVlc::s_pServer = nullptr;

TEST_F(MmshVlc, HeaderOnceThenPacketsThatDecode) {
  MmshSession session(s_pServer->Url());
  ASSERT_NE(session.Module(), nullptr);
  ASSERT_EQ(session.Module()->Open(0), 0);
  ASSERT_TRUE(session.WaitPieces(40, seconds(10)));
  EXPECT_EQ(session.Module()->Close(), 0);
  // Copied after the close, so the checks and the file below work on one fixed list.
  const std::vector<std::string> vPieces = session.Pieces();
  EXPECT_EQ(session.TypeErrors(), 0);
  ASSERT_GE(vPieces.size(), 40u);
  EXPECT_EQ(vPieces[0].compare(0, 16, mmsh_e2e::AsfHeaderGuid()), 0);
  std::string strFile;
  for (size_t i = 0; i < vPieces.size(); ++i) {
    // Piece 0 is the header, whose size is free; from piece 1 on the size is fixed and the header
    // GUID must not come back.
    if (i > 0) {
      EXPECT_EQ(vPieces[i].size(), kAsfPacket) << i;
      EXPECT_NE(vPieces[i].compare(0, 16, mmsh_e2e::AsfHeaderGuid()), 0) << "a second header at " << i;
    }
    strFile += vPieces[i];
  }
  const std::string strPath = s_pServer->Dir() + "/received.asf";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before ffprobe reads it.
  std::ofstream(strPath, std::ios::binary) << strFile;
  int iStatus = -1;
  std::string strCodecs =
      RunCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + strPath, &iStatus);
  EXPECT_EQ(iStatus, 0) << strCodecs;
  EXPECT_NE(strCodecs.find("wmv2"), std::string::npos) << strCodecs;
  EXPECT_NE(strCodecs.find("wmav2"), std::string::npos) << strCodecs;
  std::string strDecode = RunCommand("ffmpeg -v error -i " + strPath + " -f null -", &iStatus);
  EXPECT_EQ(iStatus, 0) << strDecode;
  // ffmpeg can exit with 0 although it met damaged frames. At "-v error" a clean decode prints
  // nothing, so any output counts as a failure.
  EXPECT_EQ(strDecode, "") << strDecode;
}

TEST_F(MmshVlc, CloseFromTheDataCallback) {
  ASSERT_EQ(VelqonMgr::Init_Inter(), 0);  // its queue and threads stay
  const size_t nFds = mmsh_e2e::OpenDescriptors();
  const size_t nThreads = mmsh_e2e::Threads();
  std::atomic<int32_t> iCloseResult{1};
  std::atomic<int64_t> llCloseUs{-1};
  {
    MmshSession session(s_pServer->Url());
    session.onPiece = [&](MmshSession* pSession, size_t nPieces) {
      if (nPieces != 5) return;
      auto t0 = steady_clock::now();
      iCloseResult = pSession->Module()->Close();
      llCloseUs = duration_cast<microseconds>(steady_clock::now() - t0).count();
    };
    ASSERT_EQ(session.Module()->Open(0), 0);
    ASSERT_TRUE(session.WaitPieces(5, seconds(10)));
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(session.PieceCount(), 5u) << "pieces after the close";
    EXPECT_EQ(iCloseResult.load(), 0);
    EXPECT_LT(llCloseUs.load(), 200000);
    EXPECT_EQ(session.Module()->Close(), VQC_ERR_STATE);
  }
  EXPECT_EQ(mmsh_e2e::OpenDescriptors(), nFds);
  EXPECT_EQ(mmsh_e2e::Threads(), nThreads);
}

TEST_F(MmshVlc, CloseWhileStreaming) {
  ASSERT_EQ(VelqonMgr::Init_Inter(), 0);  // its queue and threads stay
  const size_t nFds = mmsh_e2e::OpenDescriptors();
  const size_t nThreads = mmsh_e2e::Threads();
  {
    MmshSession session(s_pServer->Url());
    ASSERT_EQ(session.Module()->Open(0), 0);
    ASSERT_TRUE(session.WaitPieces(3, seconds(10)));
    auto t0 = steady_clock::now();
    EXPECT_EQ(session.Module()->Close(), 0);
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 200);
    // More than the three awaited pieces may have come by now, so the count is taken after the
    // close and must merely stay the same for 300 ms.
    const size_t nAfter = session.PieceCount();
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(session.PieceCount(), nAfter) << "pieces after the close";
  }
  // Compared after the block, once the session's destructor has given its module back.
  EXPECT_EQ(mmsh_e2e::OpenDescriptors(), nFds);
  EXPECT_EQ(mmsh_e2e::Threads(), nThreads);
}

}  // namespace
