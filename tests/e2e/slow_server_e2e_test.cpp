// Opens against a server that answers one byte a second
// (tests/fixtures/slow_server.py): whatever trickles, the header or the body,
// every module's open ends by its time-out with its code, also when the
// answers before it took most of that time-out, and a close asked for from
// another thread ends a trickling HTTP or HTTPS open at once.
#include <gtest/gtest.h>
#include <stdarg.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fixture_process.h"
#include "e2e/tls_e2e_support.h"
#include "vqc.h"

namespace {

using Clock = std::chrono::steady_clock;

const uint32_t kTimeoutMs = 2000;
const int64_t kSlackMs = 1000;

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void OnData(int32_t, uint32_t, uint8_t*, uint32_t, void*) {}
void OnLog(int32_t, const char*, const char*, va_list, void*) {}

// One fixture per kind of trickle, started once for the suite.
class SlowServerTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    VQC_SetLogCallBack(&OnLog, nullptr);
    s_pDir = new e2e::TempDir();
    s_pServers = new std::vector<Server>();
    for (const char* pszScheme : {"http", "https", "rtsp"}) {
      for (const char* pszPhase : {"header", "body"}) {
        std::vector<std::string> vArgs = {"--phase", pszPhase};
        if (std::string(pszScheme) == "rtsp") vArgs.insert(vArgs.end(), {"--protocol", "rtsp"});
        if (std::string(pszScheme) == "https") vArgs.insert(vArgs.end(), {"--tls", TlsDir()});
        Start(pszScheme, pszPhase, vArgs);
      }
    }
    // The answers before the slow one come whole, after 1.5 s in all.
    Start("onvif-2", "header", {"--protocol", "onvif", "--slow-step", "2", "--pause", "1.5", "--phase", "header"});
    Start("onvif-3", "body", {"--protocol", "onvif", "--slow-step", "3", "--pause", "0.75", "--phase", "body"});
    // The manifest after about 1.5 s; the init segment's connect then hangs.
    Start("dash", "connect", {"--protocol", "dash", "--pause", "1.2", "--phase", "connect"});
  }
  static void TearDownTestSuite() {
    // The last started first: each fixture holds the pipes of those before it.
    while (!s_pServers->empty()) s_pServers->pop_back();
    delete s_pServers;
    s_pServers = nullptr;
    delete s_pDir;
    s_pDir = nullptr;
  }

 protected:
  struct Server {
    std::string strName;  // the URL scheme, or onvif-N and dash over http
    std::string strPhase;
    std::unique_ptr<e2e::FixtureProcess> pProcess;
  };

  static void Start(const char* pszName, const char* pszPhase, const std::vector<std::string>& vArgs) {
    s_pServers->push_back({pszName, pszPhase, std::unique_ptr<e2e::FixtureProcess>(new e2e::FixtureProcess(
                                                  e2e::Fixture("slow_server.py"), vArgs, "python3 openssl"))});
  }
  static std::string TlsDir() { return s_pDir->Path() + "/tls"; }
  // The URL of the fixture of that name and phase.
  static std::string Url(const std::string& strName, const std::string& strPhase, const std::string& strPath) {
    for (const Server& server : *s_pServers) {
      if (server.strName != strName || server.strPhase != strPhase) continue;
      EXPECT_NE(server.pProcess->Port(), 0) << server.pProcess->Error();
      const std::string strScheme = strName == "https" || strName == "rtsp" ? strName : "http";
      return strScheme + "://127.0.0.1:" + std::to_string(server.pProcess->Port()) + strPath;
    }
    return "";
  }

  static e2e::TempDir* s_pDir;
  static std::vector<Server>* s_pServers;
};

e2e::TempDir* SlowServerTest::s_pDir = nullptr;
std::vector<SlowServerTest::Server>* SlowServerTest::s_pServers = nullptr;

TEST_F(SlowServerTest, EveryOpenEndsByItsTimeout) {
  struct Row {
    const char* pszServer;  // the fixture's name
    int32_t iProtocol;
    const char* pszPath;
    const char* pszPhase;
    int32_t iCode;
  };
  const Row kRows[] = {
      {"http", VQC_PROTOCOL_HTTP, "/file.bin", "header", VQC_ERR_TIMEOUT},
      {"http", VQC_PROTOCOL_HTTP, "/file.bin", "body", 0},  // the open ends with the header
      {"https", VQC_PROTOCOL_HTTP, "/file.bin", "header", VQC_ERR_IO},
      {"https", VQC_PROTOCOL_HTTP, "/file.bin", "body", 0},
      {"http", VQC_PROTOCOL_HLS, "/index.m3u8", "header", VQC_ERR_STATE},
      {"http", VQC_PROTOCOL_HLS, "/index.m3u8", "body", VQC_ERR_STATE},
      {"http", VQC_PROTOCOL_DASH, "/live.mpd", "header", VQC_ERR_IO},
      {"http", VQC_PROTOCOL_DASH, "/live.mpd", "body", VQC_ERR_IO},
      {"http", VQC_PROTOCOL_ONVIF, "/onvif/device_service", "header", VQC_ERR_TIMEOUT},
      {"http", VQC_PROTOCOL_ONVIF, "/onvif/device_service", "body", VQC_ERR_TIMEOUT},
      // GetCapabilities answered, GetProfiles' header trickles.
      {"onvif-2", VQC_PROTOCOL_ONVIF, "/onvif/device_service", "header", VQC_ERR_TIMEOUT},
      // GetCapabilities and GetProfiles answered, GetStreamUri's body trickles.
      {"onvif-3", VQC_PROTOCOL_ONVIF, "/onvif/device_service", "body", VQC_ERR_TIMEOUT},
      {"dash", VQC_PROTOCOL_DASH, "/live.mpd", "connect", VQC_ERR_TIMEOUT},
      {"rtsp", VQC_PROTOCOL_RTSP, "/live", "header", VQC_ERR_TIMEOUT},
      {"rtsp", VQC_PROTOCOL_RTSP, "/live", "body", VQC_ERR_TIMEOUT},
  };
  for (const Row& row : kRows) {
    const std::string strUrl = Url(row.pszServer, row.pszPhase, row.pszPath);
    SCOPED_TRACE(strUrl + " protocol " + std::to_string(row.iProtocol) + ", slow " + row.pszPhase);
    const int32_t iId = VQC_Create(strUrl.c_str(), row.iProtocol);
    ASSERT_GE(iId, 0);
    ASSERT_EQ(VQC_SetTimeout(iId, kTimeoutMs), 0);
    if (std::string(row.pszServer) == "https") {
      ASSERT_EQ(e2e::SetTlsFiles(iId, TlsDir() + "/ca.pem"), 0);
    }
    int iUser = 0;
    const Clock::time_point tStart = Clock::now();
    EXPECT_EQ(VQC_Open(iId, &OnData, &iUser), row.iCode);
    EXPECT_LT(MsSince(tStart), kTimeoutMs + kSlackMs);
    VQC_Close(iId);
    VQC_Destroy(iId);
  }
}

// The open would wait 20 s for its header: a VQC_Close from another thread
// ends it, and the handle is closed.
TEST_F(SlowServerTest, CloseFromAnotherThreadEndsTheOpen) {
  for (const char* pszScheme : {"http", "https"}) {
    const std::string strUrl = Url(pszScheme, "header", "/file.bin");
    SCOPED_TRACE(strUrl);
    const int32_t iId = VQC_Create(strUrl.c_str(), VQC_PROTOCOL_HTTP);
    ASSERT_GE(iId, 0);
    ASSERT_EQ(VQC_SetTimeout(iId, 20000), 0);
    if (std::string(pszScheme) == "https") {
      ASSERT_EQ(e2e::SetTlsFiles(iId, TlsDir() + "/ca.pem"), 0);
    }
    std::atomic<int32_t> iCloseRet{-1};
    Clock::time_point tClose;
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      tClose = Clock::now();
      iCloseRet = VQC_Close(iId);
    });
    int iUser = 0;
    EXPECT_EQ(VQC_Open(iId, &OnData, &iUser), VQC_ERR_STATE);
    const Clock::time_point tOpenEnd = Clock::now();
    closer.join();
    EXPECT_EQ(iCloseRet.load(), 0);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(tOpenEnd - tClose).count(), kSlackMs);
    // Closed: a control call finds the handle not open.
    VQC_CTRL_INFO stCtrl = {};
    EXPECT_EQ(VQC_ChangeStatus(iId, &stCtrl), VQC_ERR_ALREADY);
    EXPECT_EQ(VQC_Destroy(iId), 0);
  }
}

}  // namespace
