// HTTP downloads from nginx on loopback through the C interface: whole files,
// open offsets, chunked answers, redirects, Basic authorization and POST.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "foundation/util/Base64.h"
#include "http_e2e_support.h"
#include "vqc.h"

namespace {

using httptest::Download;

// Downloads generated files from one nginx process and compares the status, length and content
// that reach the callbacks with what was written to disk. SetUpTestSuite fills a temporary root,
// keeps the small and medium contents and the hash of the large one, and then starts the server;
// the tests share these and only read them. A test builds its address with Url, opens a Download
// and waits for a message or a body length before it compares. Where the client's view is not
// enough, the server's logs under the prefix directory are read through PrefixFile.
const int32_t kErrRedirect = VQC_ERR_ALREADY;
const char kUser[] = "vqc";
// Searched for literally in the captured log, so it has to be a string that no other log text
// contains.
const char kPassword[] = "Pw-7f3a9c";

class NginxTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    s_pDir = new httptest::TempDir();
    const std::string strRoot = s_pDir->Path() + "/root";
    const std::string strPrefix = s_pDir->Path() + "/prefix";
    mkdir(strRoot.c_str(), 0755);
    mkdir((strRoot + "/files").c_str(), 0755);
    mkdir(strPrefix.c_str(), 0755);
    s_pSmall = new std::string(httptest::PatternBytes(100000, 1));
    // 3145745 bytes. The number is odd, so no even buffer size divides it and the transfer has to
    // cope with a partial last piece.
    s_pMedium = new std::string(httptest::PatternBytes(3 * 1024 * 1024 + 17, 2));
    const std::string strLarge = httptest::PatternBytes(50 * 1024 * 1024, 3);
    // Only the hash of the 50 MiB is kept; the content itself is released when this function
    // returns.
    s_pLargeSha = new std::string(httptest::Sha256Hex(strLarge));
    httptest::WriteFile(strRoot + "/files/small.bin", *s_pSmall);
    httptest::WriteFile(strRoot + "/files/medium.bin", *s_pMedium);
    httptest::WriteFile(strRoot + "/files/large.bin", strLarge);
    s_pServer = new e2e::FixtureProcess(e2e::Fixture("nginx_server.py"),
                                        {"--prefix", strPrefix, "--root", strRoot, "--user", kUser, "--password",
                                         kPassword},
                                        "nginx");
    // A failed start is not reported here. Port and error text are stored, and SetUp fails each
    // test with them.
    s_uPort = s_pServer->Port();
    s_strError = s_pServer->Error();
  }
  static void TearDownTestSuite() {
    // The server goes before the directory, because its root and prefix lie inside it.
    delete s_pServer;
    delete s_pDir;
    delete s_pSmall;
    delete s_pMedium;
    delete s_pLargeSha;
  }

 protected:
  void SetUp() override {
    // Port 0 marks a server that did not start. A fatal failure in SetUp makes gtest skip the test
    // body, so no test runs against a dead port.
    ASSERT_NE(s_uPort, 0) << "nginx could not be started (" << s_strError
                          << "); the tests need the Debian package nginx";
  }
  // strUserInfo is inserted as it stands, so the caller has to supply the closing "@", as in
  // "vqc:wrong@".
  static std::string Url(const std::string& strPath, const std::string& strUserInfo = "") {
    return "http://" + strUserInfo + "127.0.0.1:" + std::to_string(s_uPort) + strPath;
  }
  static std::string PrefixFile(const char* pszName) { return s_pDir->Path() + "/prefix/" + pszName; }

  static httptest::TempDir* s_pDir;
  static e2e::FixtureProcess* s_pServer;
  static uint16_t s_uPort;
  static std::string s_strError;
  static std::string* s_pSmall;
  static std::string* s_pMedium;
  static std::string* s_pLargeSha;
};

httptest::TempDir* NginxTest::s_pDir = nullptr;
e2e::FixtureProcess* NginxTest::s_pServer = nullptr;
uint16_t NginxTest::s_uPort = 0;
std::string NginxTest::s_strError;
std::string* NginxTest::s_pSmall = nullptr;
std::string* NginxTest::s_pMedium = nullptr;
std::string* NginxTest::s_pLargeSha = nullptr;

// The search resumes one character after each hit, so overlapping matches count too: "aa" in "aaa"
// gives 2.
int CountOccurrences(const std::string& strText, const std::string& strWord) {
  int n = 0;
  for (size_t nPos = strText.find(strWord); nPos != std::string::npos; nPos = strText.find(strWord, nPos + 1)) ++n;
  return n;
}

TEST_F(NginxTest, LargeFileArrivesWholeAndInOrder) {
  Download download;
  ASSERT_EQ(download.Get(Url("/files/large.bin")), 0);
  ASSERT_TRUE(download.WaitMessage(VQC_MSG_COMPLETE, std::chrono::seconds(120)));
  // Leaves time for a second completion message or surplus body to arrive, which the exact counts
  // below would then catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<httptest::HeadRecord> vHeads = download.Heads();
  ASSERT_EQ(vHeads.size(), 1u);
  EXPECT_EQ(vHeads[0].stHead.nStatusCode, 200u);
  EXPECT_EQ(vHeads[0].stHead.nBodyLen, 50u * 1024 * 1024);
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(vHeads[0].strText.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // The record's text includes the blank line that ends the header block.
  EXPECT_EQ(vHeads[0].strText.substr(vHeads[0].strText.size() - 4), "\r\n\r\n");
  EXPECT_EQ(download.Events(), "M7HBM2");
  EXPECT_EQ(download.MessageCount(VQC_MSG_COMPLETE), 1);
  EXPECT_EQ(download.BodyLen(), 50u * 1024 * 1024);
  EXPECT_EQ(download.BodySha(), *s_pLargeSha);
  std::vector<uint32_t> vStatus = download.StatusWhileReceiving();
  // Other states may have been recorded as well; 4 has to turn up at least once.
  EXPECT_NE(std::find(vStatus.begin(), vStatus.end(), 4u), vStatus.end());
  EXPECT_EQ(httptest::Entry(download.Id())->GetStatus(), VQCObject::kStatusClosed);
}

TEST_F(NginxTest, OpenOffsetStartsTheBodyThere) {
  // The second offset is 3145744, which leaves exactly one byte to deliver. The cast gives both
  // list elements the same type, without which the list would not compile.
  for (int64_t llOffset : {1000LL, static_cast<long long>(s_pMedium->size() - 1)}) {
    SCOPED_TRACE(llOffset);
    Download download;
    ASSERT_EQ(download.Get(Url("/files/medium.bin"), llOffset), 0);
    const std::string strExpected = s_pMedium->substr(static_cast<size_t>(llOffset));
    ASSERT_TRUE(download.WaitBody(strExpected.size()));
    std::vector<httptest::HeadRecord> vHeads = download.Heads();
    ASSERT_EQ(vHeads.size(), 1u);
    // 206 shows that the server applied the range; a 200 would mean the file was sent from its
    // beginning.
    EXPECT_EQ(vHeads[0].stHead.nStatusCode, 206u);
    // The announced length is that of the remaining part, not of the whole file.
    EXPECT_EQ(vHeads[0].stHead.nBodyLen, strExpected.size());
    EXPECT_EQ(download.BodySha(), httptest::Sha256Hex(strExpected));
  }
}

TEST_F(NginxTest, ChunkedAnswer) {
  Download download;
  ASSERT_EQ(download.Get(Url("/chunked/medium.bin")), 0);
  ASSERT_TRUE(download.WaitMessage(VQC_MSG_COMPLETE));
  std::vector<httptest::HeadRecord> vHeads = download.Heads();
  ASSERT_EQ(vHeads.size(), 1u);
  // A chunked answer does not announce its total, so the record carries the marker and the size
  // can be checked only on the bytes received.
  EXPECT_EQ(vHeads[0].stHead.nBodyLen, kHttpBodyLenUnknown);
  EXPECT_NE(vHeads[0].strText.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_EQ(download.BodyLen(), s_pMedium->size());
  EXPECT_EQ(download.BodySha(), httptest::Sha256Hex(*s_pMedium));
  EXPECT_EQ(download.MessageCount(VQC_MSG_COMPLETE), 1);
}

TEST_F(NginxTest, RedirectIsFollowed) {
  Download download;
  ASSERT_EQ(download.Get(Url("/redirect")), 0);
  ASSERT_TRUE(download.WaitBody(s_pSmall->size()));
  std::vector<httptest::HeadRecord> vHeads = download.Heads();
  // Two requests were made but one record is expected: the redirect answer itself must not reach
  // the host.
  ASSERT_EQ(vHeads.size(), 1u);
  EXPECT_EQ(vHeads[0].stHead.nStatusCode, 200u);
  EXPECT_EQ(download.Body(), *s_pSmall);
}

TEST_F(NginxTest, RelativeRedirectIsFollowed) {
  Download download;
  ASSERT_EQ(download.Get(Url("/redirect-relative")), 0);
  ASSERT_TRUE(download.WaitBody(s_pSmall->size()));
  std::vector<httptest::HeadRecord> vHeads = download.Heads();
  ASSERT_EQ(vHeads.size(), 1u);
  EXPECT_EQ(vHeads[0].stHead.nStatusCode, 200u);
  EXPECT_EQ(download.Body(), *s_pSmall);
}

TEST_F(NginxTest, RedirectLoopStopsAtTheLimit) {
  // The log is shared by the whole suite, so only the growth during this test counts. The space
  // after the path keeps longer paths with the same beginning out.
  const int nBefore = CountOccurrences(httptest::ReadFile(PrefixFile("access.log")), "GET /loop ");
  Download download;
  EXPECT_EQ(download.Get(Url("/loop")), kErrRedirect);
  EXPECT_TRUE(download.Heads().empty());
  EXPECT_EQ(download.BodyLen(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int nAfter = CountOccurrences(httptest::ReadFile(PrefixFile("access.log")), "GET /loop ");
  // The first request is not a redirect: a limit of n allows n + 1 requests in total.
  EXPECT_EQ(nAfter - nBefore, 1 + static_cast<int>(HTTPStream::kMaxRedirects));
}

TEST_F(NginxTest, BasicAuthorizationFromUrlCredentials) {
  Download download;
  ASSERT_EQ(download.Get(Url("/auth/small.bin", std::string(kUser) + ":" + kPassword + "@")), 0);
  ASSERT_TRUE(download.WaitBody(s_pSmall->size()));
  ASSERT_EQ(download.Heads().size(), 1u);
  EXPECT_EQ(download.Heads()[0].stHead.nStatusCode, 200u);
  EXPECT_EQ(download.Body(), *s_pSmall);
  download.Finish();
  std::string strPlain = std::string(kUser) + ":" + kPassword;
  char szEncoded[64] = {0};
  // The encoded pair is as revealing as the password, so the log must not hold it either. 13 bytes
  // become 20 characters, and the size passed leaves the last zero of the buffer as terminator.
  EncodeBase64(reinterpret_cast<const uint8_t*>(strPlain.data()), static_cast<uint32_t>(strPlain.size()), szEncoded,
               sizeof(szEncoded) - 1);
  EXPECT_FALSE(httptest::LogCapture::Get().Contains(kPassword));
  EXPECT_FALSE(httptest::LogCapture::Get().Contains(szEncoded));
}

TEST_F(NginxTest, WrongCredentialsFailTheOpen) {
  Download download;
  // Unlike a 404, a 401 makes the open itself fail, yet its header record is still delivered.
  ASSERT_EQ(download.Get(Url("/auth/small.bin", std::string(kUser) + ":wrong@")), VQC_ERR_AUTH);
  std::vector<httptest::HeadRecord> vHeads = download.Heads();
  ASSERT_EQ(vHeads.size(), 1u);
  EXPECT_EQ(vHeads[0].stHead.nStatusCode, 401u);
  EXPECT_EQ(download.BodyLen(), 0u);
  EXPECT_EQ(httptest::Entry(download.Id())->GetStatus(), 3u);
  EXPECT_EQ(VQC_Close(download.Id()), 0);
}

TEST_F(NginxTest, CredentialsFollowARedirectOnTheSameOrigin) {
  Download download;
  // The credentials stand in the first URL only; the request that follows the redirect has to
  // carry them too.
  ASSERT_EQ(download.Get(Url("/redirect-auth", std::string(kUser) + ":" + kPassword + "@")), 0);
  ASSERT_TRUE(download.WaitBody(s_pSmall->size()));
  ASSERT_EQ(download.Heads().size(), 1u);
  EXPECT_EQ(download.Heads()[0].stHead.nStatusCode, 200u);
}

TEST_F(NginxTest, CredentialsAreNotSentToAnotherHost) {
  Download download;
  // The other host answers 418 if it receives an Authorization header, so a leak shows up as a
  // status.
  ASSERT_EQ(download.Get(Url("/redirect-other-host", std::string(kUser) + ":" + kPassword + "@")), 0);
  ASSERT_TRUE(download.WaitBody(s_pSmall->size()));
  ASSERT_EQ(download.Heads().size(), 1u);
  EXPECT_EQ(download.Heads()[0].stHead.nStatusCode, 200u) << "418: the other host received Authorization";
  EXPECT_EQ(download.Body(), *s_pSmall);
}

TEST_F(NginxTest, NotFoundDeliversTheHeaderRecordAndEnds) {
  Download download;
  ASSERT_EQ(download.Get(Url("/files/missing.bin")), 0);
  // The size of the error page is not known beforehand: wait for the first byte, then for the
  // length that the header record gives.
  ASSERT_TRUE(download.WaitBody(1));
  std::vector<httptest::HeadRecord> vHeads = download.Heads();
  ASSERT_EQ(vHeads.size(), 1u);
  EXPECT_EQ(vHeads[0].stHead.nStatusCode, 404u);
  ASSERT_TRUE(download.WaitBody(vHeads[0].stHead.nBodyLen));
  EXPECT_NE(download.Body().find("404"), std::string::npos);
}

TEST_F(NginxTest, PostSendsTheBody) {
  const std::string strBody = "name=vqc&value=42&text=" + std::string(2000, 'p');
  Download download;
  ASSERT_EQ(download.Create(Url("/post")), 0);
  // The body has to be set between Create and Open, because the request goes out during the open.
  ASSERT_EQ(download.Post(strBody), 0);
  ASSERT_EQ(download.Open(), 0);
  ASSERT_TRUE(download.WaitBody(7));
  EXPECT_EQ(download.Heads()[0].stHead.nStatusCode, 200u);
  EXPECT_EQ(download.Body(), "posted\n");
  std::string strLog;
  // The answer may arrive before the log entry is written, so the file is read again for up to 50
  // x 20 ms = 1 s.
  for (int i = 0; i < 50 && strLog.find(strBody) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    strLog = httptest::ReadFile(PrefixFile("post.log"));
  }
  EXPECT_NE(strLog.find(strBody + "\n"), std::string::npos);
}

}  // namespace
