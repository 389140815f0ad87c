// HTTPS downloads through the C interface from nginx (certificates made by a
// test CA at start-up) and from the TLS peers nginx cannot play.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "foundation/log/ReportCodes.h"
#include "http_e2e_support.h"
#include "tls_e2e_support.h"
#include "vqc.h"

namespace {

using e2e::SetTlsFiles;
using httptest::Download;
using Clock = std::chrono::steady_clock;


// Detailed codes and texts of one stream.
struct Reports {
  // Held by OnError while it adds and by Has while it searches, since the callback may come from
  // another thread.
  std::mutex mutex;
  std::vector<uint32_t> vCodes;
  std::string strTexts;
  // The C interface takes a plain function pointer, so the object to fill comes back through
  // pUser.
  static void OnError(VQC_ERROR_INFO* pInfo, void* pUser) {
    Reports* p = static_cast<Reports*>(pUser);
    std::lock_guard<std::mutex> lock(p->mutex);
    p->vCodes.push_back(pInfo->uCode);
    p->strTexts += std::string(pInfo->pszText) + "\n";
  }
  bool Has(uint32_t uCode) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(vCodes.begin(), vCodes.end(), uCode) != vCodes.end();
  }
};

size_t ThreadCount() {
  size_t n = 0;
  DIR* pDir = opendir("/proc/self/task");
  while (pDir && readdir(pDir)) ++n;
  if (pDir) closedir(pDir);
  // readdir also returns "." and "..": 7 entries mean 5 threads.
  return n - 2;
}

// The thread count once threads of handles just destroyed have exited: two
// reads 100 ms apart agree (at most 3 s).
size_t SettledThreadCount() {
  size_t n = ThreadCount();
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t nNow = ThreadCount();
    if (nNow == n) break;
    n = nNow;
  }
  // If the count was still changing after the 30th round, the last value read is returned all the
  // same.
  return n;
}

// Runs one nginx with several TLS servers, each on a port of its own, for the whole suite.
// TlsPeerTest derives from it to reuse the certificates and the root directory, and gtest
// therefore runs this set-up for that suite too.
class HttpsTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    s_pDir = new httptest::TempDir();
    const std::string strRoot = s_pDir->Path() + "/root";
    const std::string strPrefix = s_pDir->Path() + "/prefix";
    mkdir(strRoot.c_str(), 0755);
    mkdir((strRoot + "/files").c_str(), 0755);
    mkdir(strPrefix.c_str(), 0755);
    s_pSmall = new std::string(httptest::PatternBytes(100000, 1));
    const std::string strLarge = httptest::PatternBytes(50 * 1024 * 1024, 3);
    s_pLargeSha = new std::string(httptest::Sha256Hex(strLarge));
    httptest::WriteFile(strRoot + "/files/small.bin", *s_pSmall);
    httptest::WriteFile(strRoot + "/files/large.bin", strLarge);
    s_pServer = new e2e::FixtureProcess(e2e::Fixture("nginx_server.py"),
                                        {"--prefix", strPrefix, "--root", strRoot, "--tls"}, "nginx openssl");
    s_strError = s_pServer->Error();
    // Has to follow the server start, which leaves the port list under the prefix. SetUp deals
    // with a failed start, so the result is not checked here.
    s_ports = e2e::ReadTlsPorts(strPrefix);
  }
  static void TearDownTestSuite() {
    // The server goes before the directory that holds its root, prefix and certificates.
    delete s_pServer;
    delete s_pDir;
    delete s_pSmall;
    delete s_pLargeSha;
  }

 protected:
  void SetUp() override {
    ASSERT_NE(s_pServer->Port(), 0) << "nginx could not be started (" << s_strError
                                    << "); the tests need the Debian packages nginx and openssl";
  }
  // The host matters beyond the connection: the server's certificate is checked against it. A
  // server name missing from s_ports yields port 0, because the map's operator[] inserts a zero.
  static std::string Url(const char* pszServer, const std::string& strPath, const char* pszHost = "127.0.0.1") {
    return std::string("https://") + pszHost + ":" + std::to_string(s_ports[pszServer]) + strPath;
  }
  // An empty name gives the directory itself with a trailing slash, which is what Peer passes on.
  static std::string Tls(const char* pszName) { return s_pDir->Path() + "/prefix/tls/" + pszName; }
  static std::string Root() { return s_pDir->Path() + "/root"; }

  static httptest::TempDir* s_pDir;
  static e2e::FixtureProcess* s_pServer;
  static std::string s_strError;
  static std::map<std::string, uint16_t> s_ports;
  static std::string* s_pSmall;
  static std::string* s_pLargeSha;
};

httptest::TempDir* HttpsTest::s_pDir = nullptr;
e2e::FixtureProcess* HttpsTest::s_pServer = nullptr;
std::string HttpsTest::s_strError;
std::map<std::string, uint16_t> HttpsTest::s_ports;
std::string* HttpsTest::s_pSmall = nullptr;
std::string* HttpsTest::s_pLargeSha = nullptr;

TEST_F(HttpsTest, LargeFileIsByteExactWithTheNamedCa) {
  Download download;
  ASSERT_EQ(download.Create(Url("https", "/files/large.bin"), 10000), 0);
  // The files are set between Create and Open: the call needs the handle, and the handshake takes
  // place during the open.
  ASSERT_EQ(SetTlsFiles(download.Id(), Tls("ca.pem")), 0);
  ASSERT_EQ(download.Open(), 0);
  ASSERT_FALSE(download.Heads().empty()) << "the header record must arrive before the open returns";
  ASSERT_TRUE(download.WaitMessage(VQC_MSG_COMPLETE, std::chrono::seconds(120)));
  EXPECT_EQ(download.Heads()[0].stHead.nStatusCode, 200u);
  EXPECT_EQ(download.BodyLen(), 50u * 1024 * 1024);
  EXPECT_EQ(download.BodySha(), *s_pLargeSha);
  EXPECT_EQ(download.MessageCount(VQC_MSG_COMPLETE), 1);
}

TEST_F(HttpsTest, DefaultTrustStoreIsUsedWithoutACaFile) {
  // Each test runs in a process of its own: the variable reaches only this one.
  setenv("SSL_CERT_FILE", Tls("ca.pem").c_str(), 1);
  Download download;
  // SetTlsFiles is left out on purpose here, so the test CA can be found only through the
  // environment variable. The host is a name this time, so the certificate has to match
  // "localhost" instead of the address.
  ASSERT_EQ(download.Get(Url("https", "/files/large.bin", "localhost"), 0, 10000), 0);
  ASSERT_TRUE(download.WaitMessage(VQC_MSG_COMPLETE, std::chrono::seconds(120)));
  EXPECT_EQ(download.BodySha(), *s_pLargeSha);
}

TEST_F(HttpsTest, ChunkedBodyAndNotFound) {
  struct Case {
    const char* pszPath;
    uint32_t uStatus;
  } aCases[] = {{"/chunked/small.bin", 200}, {"/files/missing.bin", 404}};
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszPath);
    Download download;
    ASSERT_EQ(download.Create(Url("https", c.pszPath)), 0);
    ASSERT_EQ(SetTlsFiles(download.Id(), Tls("ca.pem")), 0);
    ASSERT_EQ(download.Open(), 0);
    // Checked without waiting, because the record has to be there when the open returns.
    ASSERT_EQ(download.Heads().size(), 1u);
    EXPECT_EQ(download.Heads()[0].stHead.nStatusCode, c.uStatus);
    // The text of the 404 page is nginx's own, so only the 200 case has a body to compare with.
    if (c.uStatus == 200) {
      ASSERT_TRUE(download.WaitMessage(VQC_MSG_COMPLETE));
      EXPECT_EQ(download.Body(), *s_pSmall);
    }
  }
}

TEST_F(HttpsTest, ClientCertificateIsPresented) {
  // Without one, nginx finishes the handshake and answers 400.
  {
    Download download;
    ASSERT_EQ(download.Create(Url("client-auth", "/files/small.bin")), 0);
    ASSERT_EQ(SetTlsFiles(download.Id(), Tls("ca.pem")), 0);
    ASSERT_EQ(download.Open(), 0);
    ASSERT_EQ(download.Heads().size(), 1u);
    // The open succeeded and a status arrived, so the refusal comes from HTTP and not from the
    // handshake.
    EXPECT_EQ(download.Heads()[0].stHead.nStatusCode, 400u);
  }
  Download download;
  ASSERT_EQ(download.Create(Url("client-auth", "/files/small.bin")), 0);
  // The certificate and its key are the only difference from the attempt above, so the 200 must be
  // due to them.
  ASSERT_EQ(SetTlsFiles(download.Id(), Tls("ca.pem"), Tls("client.pem"), Tls("client.key")), 0);
  ASSERT_EQ(download.Open(), 0);
  ASSERT_TRUE(download.WaitMessage(VQC_MSG_COMPLETE));
  EXPECT_EQ(download.Heads()[0].stHead.nStatusCode, 200u);
  EXPECT_EQ(download.Body(), *s_pSmall);
}

TEST_F(HttpsTest, RelativeRedirectIsFollowed) {
  Download download;
  ASSERT_EQ(download.Create(Url("https", "/redirect-relative")), 0);
  ASSERT_EQ(SetTlsFiles(download.Id(), Tls("ca.pem")), 0);
  ASSERT_EQ(download.Open(), 0);
  ASSERT_TRUE(download.WaitBody(s_pSmall->size()));
  // The redirect answer is not handed to the host; only the final one leaves a record.
  ASSERT_EQ(download.Heads().size(), 1u);
  EXPECT_EQ(download.Heads()[0].stHead.nStatusCode, 200u);
  EXPECT_EQ(download.Body(), *s_pSmall);
}

// Every refusal fails the open with its code and report, within the time-out.
TEST_F(HttpsTest, RefusalsFailTheOpen) {
  const uint32_t kTimeoutMs = 3000;
  struct Case {
    const char* pszName;
    const char* pszServer;
    std::string strCa, strCert, strKey;
    int32_t nResult;
    uint32_t uReport;  // 0: none expected
  };
  // The result tells two groups apart: VQC_ERR_CREATE when the peer's certificate is refused,
  // VQC_ERR_IO when a local file is missing or does not fit. The second self-signed case shows
  // that naming a CA does not help a certificate which that CA did not sign.
  const Case aCases[] = {
      {"self-signed, no CA file", "self-signed", "", "", "", VQC_ERR_CREATE, kReportHttpTlsPeerCert},
      {"self-signed, test CA", "self-signed", Tls("ca.pem"), "", "", VQC_ERR_CREATE, kReportHttpTlsPeerCert},
      {"certificate for another host", "other-host", Tls("ca.pem"), "", "", VQC_ERR_CREATE, kReportHttpTlsPeerCert},
      {"expired certificate", "expired", Tls("ca.pem"), "", "", VQC_ERR_CREATE, kReportHttpTlsPeerCert},
      {"CA file missing", "https", Tls("missing.pem"), "", "", VQC_ERR_IO, kReportHttpTlsCaFile},
      {"key does not match", "client-auth", Tls("ca.pem"), Tls("client.pem"), Tls("wrong.key"), VQC_ERR_IO,
       kReportHttpTlsKeyFile},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszName);
    Download download;
    Reports reports;
    ASSERT_EQ(download.Create(Url(c.pszServer, "/files/small.bin"), kTimeoutMs), 0);
    // Registered before the open, since the reports of interest are raised while it runs.
    VQC_SetErrorCodeCallBack(download.Id(), 0, &Reports::OnError, &reports);
    // An empty CA name means that SetTlsFiles is not called at all, so the handle keeps its
    // defaults.
    if (!c.strCa.empty()) {
      ASSERT_EQ(SetTlsFiles(download.Id(), c.strCa, c.strCert, c.strKey), 0);
    }
    const Clock::time_point tStart = Clock::now();
    const int32_t nRet = download.Open();
    const auto tElapsed = Clock::now() - tStart;
    EXPECT_EQ(nRet, c.nResult);
    if (c.uReport != 0) {
      EXPECT_TRUE(reports.Has(c.uReport)) << reports.strTexts;
    }
    // A refusal has to come from the check itself. An open that merely ran into its time-out would
    // return the same kind of failure, but only after 3000 ms.
    EXPECT_LT(tElapsed, std::chrono::milliseconds(kTimeoutMs));
    // No part of an answer may reach the host once the peer or the local files are refused.
    EXPECT_TRUE(download.Heads().empty());
    EXPECT_EQ(download.BodyLen(), 0u);
  }
}

TEST_F(HttpsTest, CloseDuringASlowBodyReturnsAndLeavesNoThread) {
  const uint32_t kTimeoutMs = 3000;
  {
    Download warmUp;  // starts the library's own threads
    ASSERT_EQ(warmUp.Create(Url("https", "/files/small.bin")), 0);
  }
  // Taken after warmUp is destroyed, so the baseline holds the library's lasting threads but none
  // that belong to a handle.
  const size_t nThreadsBefore = SettledThreadCount();
  Download download;
  ASSERT_EQ(download.Create(Url("https", "/slow/large.bin"), kTimeoutMs), 0);
  ASSERT_EQ(SetTlsFiles(download.Id(), Tls("ca.pem")), 0);
  ASSERT_EQ(download.Open(), 0);
  // 64 KiB of 50 MiB: the transfer is running and far from its end, so the close below interrupts
  // a worker that is still receiving.
  ASSERT_TRUE(download.WaitBody(64 * 1024));
  const Clock::time_point tStart = Clock::now();
  EXPECT_EQ(VQC_Close(download.Id()), 0);
  // The close must not sit out the time-out of a pending read.
  EXPECT_LT(Clock::now() - tStart, std::chrono::milliseconds(kTimeoutMs));
  // Read after the close returned; a piece delivered during the pause that follows would make the
  // two lengths differ.
  const uint64_t ullLen = download.BodyLen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(download.BodyLen(), ullLen) << "body after the close";
  download.Finish();
  // A worker that outlived its handle would make this count larger than the baseline.
  EXPECT_EQ(SettledThreadCount(), nThreadsBefore);
}

// A host that closes from inside its data callback, on the first piece after
// the open returned (on the TLS worker).
struct ClosingHost {
  // Set by the test after VQC_Open returned, so pieces that arrive during the open are neither
  // counted nor answered with a close.
  std::atomic<bool> bOpened{false};
  std::atomic<int> nPieces{0};
  static void OnData(int32_t iId, uint32_t uType, uint8_t*, uint32_t, void* pUser) {
    ClosingHost* p = static_cast<ClosingHost*>(pUser);
    if (uType != VQC_DATA_BODY || !p->bOpened.load()) return;
    // The post-increment yields the old value, so only the first piece closes the handle. Later
    // pieces would still be counted, which is how the test notices data after the close.
    if (p->nPieces++ == 0) VQC_Close(iId);
  }
};

TEST_F(HttpsTest, CloseFromTheDataCallback) {
  // Download would install its own data callback, so this test uses the C interface directly and
  // has to prepare the library itself.
  httptest::SetUpLibrary();
  ClosingHost host;
  const int32_t iId = VQC_Create(Url("https", "/slow/large.bin").c_str(), VQC_PROTOCOL_HTTP);
  ASSERT_GE(iId, 0);
  ASSERT_EQ(SetTlsFiles(iId, Tls("ca.pem")), 0);
  ASSERT_EQ(VQC_Open(iId, &ClosingHost::OnData, &host), 0);
  host.bOpened.store(true);
  // The close happens on the thread that delivers the data, so its effect is polled for, up to 100
  // x 20 ms = 2 s.
  for (int i = 0; i < 100 && httptest::Entry(iId)->IsOpen(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(httptest::Entry(iId)->IsOpen());
  const int nPieces = host.nPieces.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(host.nPieces.load(), nPieces);
  // Destroyed from the test's thread, after the callback that closed the handle has done its work.
  EXPECT_EQ(VQC_Destroy(iId), 0);
}

// Peers nginx cannot play: openssl s_server, Python's ssl module, raw sockets.
class TlsPeerTest : public HttpsTest {
 protected:
  // Starts a separate process for each mode. The server name is passed in every mode, with
  // "localhost" unless the caller chooses another.
  static std::unique_ptr<e2e::FixtureProcess> Peer(const char* pszMode, const char* pszServerName = "localhost") {
    return std::make_unique<e2e::FixtureProcess>(
        e2e::Fixture("tls_peer_server.py"),
        std::vector<std::string>{"--mode", pszMode, "--tls", Tls(""), "--root", Root(), "--servername", pszServerName},
        "openssl python3");
  }
  static std::string PeerUrl(const e2e::FixtureProcess& peer, const char* pszHost, const char* pszPath) {
    return std::string("https://") + pszHost + ":" + std::to_string(peer.Port()) + pszPath;
  }
};

TEST_F(TlsPeerTest, BadPeersFailWithinTheTimeout) {
  const uint32_t kTimeoutMs = 2000;
  struct Case {
    const char* pszMode;
    int32_t nResult;
  } aCases[] = {{"tls13", VQC_ERR_CREATE},
                {"clientcert", VQC_ERR_CREATE},
                {"plain", VQC_ERR_CREATE},
                {"stall", VQC_ERR_CREATE},
                {"huge", VQC_ERR_CREATE}};
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszMode);
    std::unique_ptr<e2e::FixtureProcess> pPeer = Peer(c.pszMode);
    // Without this check a peer that failed to start would look like a refused connection, and the
    // cases that expect a failure could pass for the wrong reason.
    ASSERT_NE(pPeer->Port(), 0) << pPeer->Error();
    Download download;
    ASSERT_EQ(download.Create(PeerUrl(*pPeer, "127.0.0.1", "/files/small.bin"), kTimeoutMs), 0);
    ASSERT_EQ(SetTlsFiles(download.Id(), Tls("ca.pem")), 0);
    // The clock starts once the peer is up, so its start-up time does not count.
    const Clock::time_point tStart = Clock::now();
    EXPECT_EQ(download.Open(), c.nResult);
    // A peer that stays silent may use up the whole time-out, so the limit is 2500 ms here instead
    // of the bare time-out.
    EXPECT_LT(Clock::now() - tStart, std::chrono::milliseconds(kTimeoutMs + 500));
    EXPECT_TRUE(download.Heads().empty());
  }
}

TEST_F(TlsPeerTest, ServerNameGoesOutForDnsNamesOnly) {
  struct Case {
    const char* pszServerName;  // the only name the peer accepts
    const char* pszHost;
    int32_t nResult;
  } aCases[] = {
      {"localhost", "localhost", 0},
      {"other.test", "localhost", VQC_ERR_CREATE},  // SNI "localhost" refused: it was sent
      {"other.test", "127.0.0.1", 0},           // no SNI for an address
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(std::string(c.pszServerName) + " " + c.pszHost);
    std::unique_ptr<e2e::FixtureProcess> pPeer = Peer("sni", c.pszServerName);
    ASSERT_NE(pPeer->Port(), 0) << pPeer->Error();
    Download download;
    ASSERT_EQ(download.Create(PeerUrl(*pPeer, c.pszHost, "/files/small.bin")), 0);
    // The CA is named in each case, so the outcome depends on the server name and not on a missing
    // trust anchor.
    ASSERT_EQ(SetTlsFiles(download.Id(), Tls("ca.pem")), 0);
    ASSERT_EQ(download.Open(), c.nResult);
    // A refused handshake leaves no body to compare.
    if (c.nResult == 0) {
      ASSERT_TRUE(download.WaitBody(s_pSmall->size()));
      EXPECT_EQ(download.Body(), *s_pSmall);
    }
  }
}

TEST_F(TlsPeerTest, CloseWithoutCloseNotifyEndsTheBody) {
  std::unique_ptr<e2e::FixtureProcess> pPeer = Peer("noclose");
  ASSERT_NE(pPeer->Port(), 0) << pPeer->Error();
  Download download;
  ASSERT_EQ(download.Create(PeerUrl(*pPeer, "127.0.0.1", "/")), 0);
  ASSERT_EQ(SetTlsFiles(download.Id(), Tls("ca.pem")), 0);
  ASSERT_EQ(download.Open(), 0);
  ASSERT_TRUE(download.WaitBody(s_pSmall->size()));
  // Gives the end of the connection time to be noticed, so that surplus body or a closed message
  // would show in the checks below.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(download.Body(), *s_pSmall);
  // The missing close_notify counts as an ordinary end of the body: the content is complete and
  // the host is not told of a lost connection.
  EXPECT_EQ(download.MessageCount(VQC_MSG_CLOSED), 0);
}

}  // namespace
