// DASH against servers that close connections between requests: python's
// http.server (HTTP/1.0 answers, each connection closed after its answer) and
// lighttpd closing kept-alive connections idle for 1 s. Every segment the
// manifest lists arrives, and every manifest refresh is made.
#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/dash_e2e_support.h"
#include "foundation/log/Log.h"
#include "vqc.h"

namespace {

using dashtest::DashHost;

std::string Replace(std::string s, const std::string& strFrom, const std::string& strTo) {
  size_t uPos = s.find(strFrom);
  return uPos == std::string::npos ? std::string() : s.replace(uPos, strFrom.size(), strTo);
}

class DashClosingServersTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    SetLogCallback(&httptest::LogCapture::Callback, nullptr);
    s_pDir = new e2e::TempDir();
    mkdir(Root().c_str(), 0755);
    // 3-s segments: lighttpd has closed the connection before each next one.
    s_bMade = dashtest::MakeDash(Root() + "/vod", "-t 9 -g 25 -seg_duration 3");
    // The same files as a dynamic presentation refreshed every 2 s.
    const std::string strDynamic = Replace(httptest::ReadFile(Root() + "/vod/manifest.mpd"), "type=\"static\"",
                                           "type=\"dynamic\" minimumUpdatePeriod=\"PT2S\"");
    s_bMade = s_bMade && !strDynamic.empty() && httptest::WriteFile(Root() + "/vod/live.mpd", strDynamic);
    s_pPython = new e2e::FixtureProcess(e2e::Fixture("http10_file_server.py"),
                                        {"--root", Root(), "--log", PythonLog()}, "python3");
    s_pLighttpd = new e2e::FixtureProcess(
        e2e::Fixture("lighttpd_server.py"),
        {"--prefix", s_pDir->Path() + "/lighttpd", "--root", Root(), "--keep-alive-idle", "1"}, "lighttpd");
  }
  static void TearDownTestSuite() {
    delete s_pPython;
    delete s_pLighttpd;
    delete s_pDir;
  }

 protected:
  struct Server {
    const char* name;
    uint16_t uPort;
    std::string strLog;
    bool bClosesIdle;  // else every answer says it closes the connection
  };

  void SetUp() override {
    ASSERT_TRUE(s_bMade) << "ffmpeg could not write the DASH files; the tests need the Debian package ffmpeg";
    ASSERT_NE(0, s_pPython->Port()) << s_pPython->Error();
    ASSERT_NE(0, s_pLighttpd->Port()) << s_pLighttpd->Error();
  }
  static std::string Root() { return s_pDir->Path() + "/root"; }
  static std::string PythonLog() { return s_pDir->Path() + "/python.log"; }
  static std::vector<Server> Servers() {
    return {{"python http.server, HTTP/1.0", s_pPython->Port(), PythonLog(), false},
            {"lighttpd, kept-alive connections closed after 1 s idle", s_pLighttpd->Port(),
             s_pDir->Path() + "/lighttpd/access.log", true}};
  }
  static std::string Url(const Server& server, const std::string& strPath) {
    return "http://127.0.0.1:" + std::to_string(server.uPort) + strPath;
  }

  static e2e::TempDir* s_pDir;
  static e2e::FixtureProcess* s_pPython;
  static e2e::FixtureProcess* s_pLighttpd;
  static bool s_bMade;
};

e2e::TempDir* DashClosingServersTest::s_pDir = nullptr;
e2e::FixtureProcess* DashClosingServersTest::s_pPython = nullptr;
e2e::FixtureProcess* DashClosingServersTest::s_pLighttpd = nullptr;
bool DashClosingServersTest::s_bMade = false;

TEST_F(DashClosingServersTest, EverySegmentOfAStaticPresentationArrives) {
  const std::string strExpected = dashtest::ExpectedBytes(Root() + "/vod");
  const int iChunks = dashtest::ChunkCount(Root() + "/vod");
  ASSERT_GE(iChunks, 3);
  for (const Server& server : Servers()) {
    httptest::LogCapture::Get().Mark();
    DashHost host;
    ASSERT_EQ(0, host.Open(Url(server, "/vod/manifest.mpd"))) << server.name;
    host.WaitBytes(strExpected.size(), std::chrono::seconds(3 * iChunks + 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    host.Close();
    EXPECT_EQ(e2e::Sha256Hex(strExpected), e2e::Sha256Hex(host.Bytes())) << server.name;
    // A connection the answer closed is not used again; one closed while idle is.
    EXPECT_EQ(server.bClosesIdle, httptest::LogCapture::Get().SinceMark("sent again")) << server.name;
  }
}

TEST_F(DashClosingServersTest, EveryRefreshOfADynamicPresentationIsMade) {
  const std::string strExpected = dashtest::ExpectedBytes(Root() + "/vod");
  for (const Server& server : Servers()) {
    const int iBefore = dashtest::RequestCount(httptest::ReadFile(server.strLog), "/vod/live.mpd");
    DashHost host;
    ASSERT_EQ(0, host.Open(Url(server, "/vod/live.mpd"))) << server.name;
    // The open's GET, then refreshes at about 0, 2, 4 and 6 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(7500));
    host.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the log line of the last answer
    EXPECT_EQ(e2e::Sha256Hex(strExpected), e2e::Sha256Hex(host.Bytes())) << server.name;
    const int iGets = dashtest::RequestCount(httptest::ReadFile(server.strLog), "/vod/live.mpd") - iBefore;
    EXPECT_GE(iGets, 4) << server.name;
    EXPECT_LE(iGets, 6) << server.name;
  }
}

// A refresh with an unreadable S element, between two good ones: every
// segment is requested once, the one listed before the bad S too.
TEST_F(DashClosingServersTest, ARefreshWithABadSegmentElementRequestsNothingTwice) {
  const std::string strDir = Root() + "/timeline";
  mkdir(strDir.c_str(), 0755);
  std::string strExpected = "init";
  ASSERT_TRUE(httptest::WriteFile(strDir + "/init.mp4", "init"));
  for (int i = 1; i <= 7; ++i) {
    const std::string strBody = "segment " + std::to_string(i) + ";";
    ASSERT_TRUE(httptest::WriteFile(strDir + "/s-" + std::to_string(i) + ".m4s", strBody));
    strExpected += strBody;
  }
  auto manifest = [](int iGood, bool bBad) {
    std::string s =
        "<MPD type=\"dynamic\" minimumUpdatePeriod=\"PT1S\"><Period><AdaptationSet><Representation id=\"1\"/>"
        "<SegmentTemplate timescale=\"1000\" initialization=\"init.mp4\" media=\"s-$Number$.m4s\" startNumber=\"1\">"
        "<SegmentTimeline>";
    for (int i = 0; i < iGood; ++i) s += "<S t=\"" + std::to_string(i * 2000) + "\" d=\"2000\"/>";
    if (bBad) s += "<S t=\"" + std::to_string(iGood * 2000) + "\" d=\"x\"/>";
    return s + "</SegmentTimeline></SegmentTemplate></AdaptationSet></Period></MPD>";
  };
  // Replaced whole, so that no answer carries half of one.
  auto publish = [&](const std::string& strText) {
    return httptest::WriteFile(strDir + "/next.mpd", strText) &&
           rename((strDir + "/next.mpd").c_str(), (strDir + "/live.mpd").c_str()) == 0;
  };
  auto gets = [&] { return dashtest::RequestCount(httptest::ReadFile(PythonLog()), "/timeline/live.mpd"); };
  // Waits until two more manifest GETs were answered: at most one was under
  // way when the text changed, so the later one read the new text.
  auto servedTwice = [&](int iFrom) {
    for (int i = 0; i < 100 && gets() < iFrom + 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return gets() >= iFrom + 2;
  };

  const Server server = Servers()[0];
  ASSERT_TRUE(publish(manifest(5, false)));
  DashHost host;
  ASSERT_EQ(0, host.Open(Url(server, "/timeline/live.mpd")));
  const struct {
    int iGood;
    bool bBad;
  } kRefreshes[] = {{6, true}, {7, false}};
  for (const auto& r : kRefreshes) {
    const int iGets = gets();
    ASSERT_TRUE(publish(manifest(r.iGood, r.bBad)));
    ASSERT_TRUE(servedTwice(iGets)) << r.iGood;
  }
  host.WaitBytes(strExpected.size(), std::chrono::seconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a second request would come now
  host.Close();

  int iManifests = 0;
  const std::vector<long> v =
      dashtest::RequestedNumbers(httptest::ReadFile(PythonLog()), "/timeline/s-", "/timeline/live.mpd", &iManifests);
  EXPECT_EQ((std::vector<long>{1, 2, 3, 4, 5, 6, 7}), v);
  EXPECT_EQ(strExpected, host.Bytes());
}

}  // namespace
