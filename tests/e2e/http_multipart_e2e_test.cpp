// Multipart bodies from real sources: ffmpeg's mpjpeg muxer serving its own
// HTTP answer (chunked), and the same kind of file of parts served by nginx
// as a plain and as a chunked body.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "http/HttpResponseReader.h"
#include "http_e2e_support.h"

namespace {

using httptest::Download;

const int kFrames = 20;

// Splits the delivered body pieces back into parts: the download keeps one
// piece per data callback, so each type-3 call is one part.
struct PartHost {
  std::mutex mutex;
  std::vector<std::string> vParts;
  bool bClosed = false;
  std::condition_variable cv;
  static void OnData(int32_t, uint32_t uType, uint8_t* pData, uint32_t uLen, void* pUser) {
    PartHost* p = static_cast<PartHost*>(pUser);
    if (uType != VQC_DATA_BODY) return;
    std::lock_guard<std::mutex> lock(p->mutex);
    p->vParts.emplace_back(reinterpret_cast<char*>(pData), uLen);
    p->cv.notify_all();
  }
  static void OnMsg(int32_t, uint32_t uType, void*, uint32_t, void* pUser) {
    PartHost* p = static_cast<PartHost*>(pUser);
    std::lock_guard<std::mutex> lock(p->mutex);
    // A chunked body has a known end (message 2); the others end with the connection.
    if (uType == VQC_MSG_CLOSED || uType == VQC_MSG_COMPLETE) p->bClosed = true;
    p->cv.notify_all();
  }
  bool WaitClosed() {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return bClosed; });
  }
};

bool IsWholeJpeg(const std::string& str) {
  return str.size() > 4 && str.compare(0, 2, "\xff\xd8") == 0 && str.compare(str.size() - 2, 2, "\xff\xd9") == 0;
}

// Runs a program with its output discarded; killed at the end.
class Program {
 public:
  explicit Program(std::vector<std::string> vArgs) {
    m_pid = fork();
    if (m_pid == 0) {
      int iNull = open("/dev/null", O_RDWR);
      for (int fd : {0, 1, 2}) dup2(iNull, fd);
      std::vector<char*> vPtrs;
      for (std::string& str : vArgs) vPtrs.push_back(&str[0]);
      vPtrs.push_back(nullptr);
      execv(vPtrs[0], vPtrs.data());
      _exit(127);
    }
  }
  ~Program() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  // Exit status once it ended by itself, or -1.
  int Wait(std::chrono::seconds tLimit) {
    auto tDeadline = std::chrono::steady_clock::now() + tLimit;
    int iStatus = 0;
    while (std::chrono::steady_clock::now() < tDeadline) {
      if (waitpid(m_pid, &iStatus, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t m_pid = -1;
};

uint16_t FreePort() {
  int iSock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in stAddr = {};
  stAddr.sin_family = AF_INET;
  stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t uLen = sizeof(stAddr);
  bind(iSock, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr));
  getsockname(iSock, reinterpret_cast<sockaddr*>(&stAddr), &uLen);
  close(iSock);
  return ntohs(stAddr.sin_port);
}

// True once something listens on the loopback port (read from /proc, so
// that the single client ffmpeg accepts is not used up).
bool WaitListening(uint16_t uPort) {
  char szPort[8];
  snprintf(szPort, sizeof(szPort), ":%04X", uPort);
  for (int i = 0; i < 200; ++i) {
    std::ifstream in("/proc/net/tcp");
    std::string strLine;
    while (std::getline(in, strLine)) {
      if (strLine.find(std::string("0100007F") + szPort + " 00000000:0000 0A") != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<std::string> Play(const std::string& strUrl) {
  httptest::SetUpLibrary();
  PartHost host;
  const int32_t iId = VQC_Create(strUrl.c_str(), VQC_PROTOCOL_HTTP);
  EXPECT_GE(iId, 0);
  VQC_SetMsgCallBack(iId, &PartHost::OnMsg, &host);
  EXPECT_EQ(VQC_Open(iId, &PartHost::OnData, &host), 0);
  EXPECT_TRUE(host.WaitClosed()) << "no end of the body";
  VQC_Close(iId);
  VQC_Destroy(iId);
  std::lock_guard<std::mutex> lock(host.mutex);
  return host.vParts;
}

void ExpectWholeJpegs(const std::vector<std::string>& vParts, size_t nFrames) {
  EXPECT_EQ(vParts.size(), nFrames);
  for (size_t i = 0; i < vParts.size(); ++i) EXPECT_TRUE(IsWholeJpeg(vParts[i])) << "part " << i;
}

// ffmpeg delimits the parts with "--ffmpeg" lines; announced as
// "boundary=--ffmpeg" they are what cameras send (the parameter itself).
TEST(MultipartE2e, FfmpegMpjpegServer) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) FAIL() << "the test needs the Debian package ffmpeg";
  for (const char* pszBoundary : {"ffmpeg", "--ffmpeg"}) {
    SCOPED_TRACE(pszBoundary);
    const uint16_t uPort = FreePort();
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(uPort) + "/cam.mjpg";
    Program ffmpeg({"/usr/bin/ffmpeg", "-nostdin", "-re", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=10",
                    "-frames:v", std::to_string(kFrames), "-f", "mpjpeg", "-content_type",
                    std::string("multipart/x-mixed-replace;boundary=") + pszBoundary, "-listen", "1", strUrl});
    ASSERT_TRUE(WaitListening(uPort)) << "ffmpeg did not listen";
    ExpectWholeJpegs(Play(strUrl), kFrames);
    EXPECT_EQ(ffmpeg.Wait(std::chrono::seconds(10)), 0);
  }
}

// Frames of 1280x720 are larger than the receive buffer: assembled.
TEST(MultipartE2e, NginxFileOfPartsPlainAndChunked) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) FAIL() << "the test needs the Debian package ffmpeg";
  httptest::TempDir dir;
  const std::string strRoot = dir.Path() + "/root";
  const std::string strPrefix = dir.Path() + "/prefix";
  mkdir(strRoot.c_str(), 0755);
  mkdir((strRoot + "/files").c_str(), 0755);
  mkdir(strPrefix.c_str(), 0755);
  for (const char* pszSize : {"640x360", "1280x720"}) {
    Program ffmpeg({"/usr/bin/ffmpeg", "-nostdin", "-f", "lavfi", "-i", std::string("testsrc2=size=") + pszSize +
                    ":rate=10", "-frames:v", std::to_string(kFrames), "-f", "mpjpeg",
                    strRoot + "/files/cam" + pszSize + ".mjpg"});
    ASSERT_EQ(ffmpeg.Wait(std::chrono::seconds(30)), 0);
  }
  e2e::FixtureProcess nginx(e2e::Fixture("nginx_server.py"), {"--prefix", strPrefix, "--root", strRoot}, "nginx");
  ASSERT_NE(nginx.Port(), 0) << nginx.Error();
  for (const char* pszPath : {"/mjpeg/cam640x360.mjpg", "/mjpeg/cam1280x720.mjpg", "/mjpeg-chunked/cam1280x720.mjpg"}) {
    SCOPED_TRACE(pszPath);
    std::vector<std::string> vParts = Play("http://127.0.0.1:" + std::to_string(nginx.Port()) + pszPath);
    ExpectWholeJpegs(vParts, kFrames);
    if (strstr(pszPath, "1280")) {
      ASSERT_FALSE(vParts.empty());
      EXPECT_GT(vParts[0].size(), HttpResponseReader::kBufferSize);
    }
  }
}

}  // namespace
