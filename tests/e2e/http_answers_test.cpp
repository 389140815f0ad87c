// HTTP answers that no real server gives, from a fixture peer: split and
// look-alike headers, over-long headers, odd chunk sizes, Content-Length
// mismatches, a silent peer, and the exact request text.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "http_e2e_support.h"
#include "vqc.h"

namespace {

using httptest::Download;

// An over-long header is reported with the general state code; the alias tells the reader which
// case is meant.
const int32_t kErrBufferFull = VQC_ERR_STATE;

// Must give the same bytes as the fixture sends. The values run 3, 10, 17 and so on, and repeat
// only after 256 bytes, so a small shift or gap shows. A shorter pattern is the beginning of a
// longer one, which lets tests check a body that was cut.
std::string FixturePattern(size_t nLen) {
  std::string str(nLen, '\0');
  for (size_t i = 0; i < nLen; ++i) str[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return str;
}

class AnswersTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    s_pServer = new e2e::FixtureProcess(e2e::Fixture("http_answer_server.py"), {}, "python3");
    // Port 0 stands for a fixture that did not start; SetUp then fails each test with the error
    // kept here.
    s_uPort = s_pServer->Port();
    s_strError = s_pServer->Error();
  }
  static void TearDownTestSuite() { delete s_pServer; }

 protected:
  void SetUp() override { ASSERT_NE(s_uPort, 0) << "the answer fixture did not start: " << s_strError; }
  static std::string Url(const std::string& strPath, const std::string& strUserInfo = "") {
    return "http://" + strUserInfo + "127.0.0.1:" + std::to_string(s_uPort) + strPath;
  }
  // Waits a little for anything that should not come.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

  static e2e::FixtureProcess* s_pServer;
  static uint16_t s_uPort;
  static std::string s_strError;
};

e2e::FixtureProcess* AnswersTest::s_pServer = nullptr;
uint16_t AnswersTest::s_uPort = 0;
std::string AnswersTest::s_strError;

TEST_F(AnswersTest, HeaderSplitAcrossManyWrites) {
  Download download;
  ASSERT_EQ(download.Get(Url("/split-header")), 0);
  ASSERT_TRUE(download.WaitBody(5000));
  ASSERT_EQ(download.Heads().size(), 1u);
  EXPECT_EQ(download.Heads()[0].stHead.nBodyLen, 5000u);
  EXPECT_EQ(download.Body(), FixturePattern(5000));
}

TEST_F(AnswersTest, BodyThatStartsWithHttpIsBody) {
  // The body holds two complete-looking headers with their blank lines. A reader that looked for a
  // status line after the real header would report more heads or drop these bytes.
  const std::string strBody = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc\r\n\r\nHTTP/1.0 404 x\r\n\r\n";
  Download download;
  ASSERT_EQ(download.Get(Url("/body-http")), 0);
  ASSERT_TRUE(download.WaitBody(strBody.size()));
  Settle();
  EXPECT_EQ(download.Heads().size(), 1u);
  EXPECT_EQ(download.Body(), strBody);
}

TEST_F(AnswersTest, OverlongHeaderFailsTheOpen) {
  Download download;
  EXPECT_EQ(download.Get(Url("/long-header")), kErrBufferFull);
  EXPECT_TRUE(download.Heads().empty());
}

TEST_F(AnswersTest, ChunkSizeFfffffffDoesNotWrap) {
  Download download;
  ASSERT_EQ(download.Get(Url("/chunk-ffffffff")), 0);
  ASSERT_TRUE(download.WaitMessage(VQC_MSG_CLOSED));
  // In 32 bits, 0xFFFFFFFF plus 2 for the chunk's CRLF is 1, which would end the chunk almost at
  // once. The 3000 bytes sent must all arrive, and as the chunk is never filled, the body does not
  // count as complete.
  EXPECT_EQ(download.Body(), FixturePattern(3000));
  EXPECT_EQ(download.MessageCount(VQC_MSG_COMPLETE), 0);
}

TEST_F(AnswersTest, ChunkSizeLineTooLongEndsTheBody) {
  Download download;
  ASSERT_EQ(download.Get(Url("/chunk-too-long")), 0);
  ASSERT_TRUE(download.WaitMessage(VQC_MSG_CLOSED));
  EXPECT_EQ(download.BodyLen(), 0u);
  EXPECT_EQ(download.MessageCount(VQC_MSG_COMPLETE), 0);
}

TEST_F(AnswersTest, ChunksInSmallWrites) {
  std::string strExpected;
  // The pattern starts afresh in each chunk, so the expected body is six patterns joined, 74011
  // bytes, and not one long pattern.
  for (size_t nSize : {1, 2, 3, 4000, 70000, 5}) strExpected += FixturePattern(nSize);
  Download download;
  ASSERT_EQ(download.Get(Url("/chunked-split")), 0);
  ASSERT_TRUE(download.WaitMessage(VQC_MSG_COMPLETE));
  EXPECT_EQ(download.Body(), strExpected);
}

TEST_F(AnswersTest, BodyShorterThanContentLength) {
  Download download;
  ASSERT_EQ(download.Get(Url("/short-body")), 0);
  ASSERT_TRUE(download.WaitMessage(VQC_MSG_CLOSED));
  EXPECT_EQ(download.Body(), FixturePattern(50));
  // A close without the complete message is how a host tells a truncated body from a whole one.
  EXPECT_EQ(download.MessageCount(VQC_MSG_COMPLETE), 0);
}

TEST_F(AnswersTest, BodyLongerThanContentLengthIsCut) {
  Download download;
  ASSERT_EQ(download.Get(Url("/long-body")), 0);
  ASSERT_TRUE(download.WaitBody(10));
  // The wait ends at the tenth byte; the pause gives surplus bytes the chance to show up before
  // the comparison.
  Settle();
  EXPECT_EQ(download.Body(), FixturePattern(10));
}

TEST_F(AnswersTest, HeaderFaults) {
  struct Case {
    const char* pszPath;
    int32_t nResult;
  };
  // The codes differ by cause. An unreadable status line ends as a time-out, not as a protocol
  // error, while a connection closed before any header has a code of its own.
  const Case kCases[] = {
      {"/bad-length", VQC_ERR_PROTOCOL},
      {"/garbage-status", VQC_ERR_TIMEOUT},
      {"/no-location", VQC_ERR_PARAM},
      {"/close-before-header", VQC_ERR_NO_ANSWER},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pszPath);
    Download download;
    EXPECT_EQ(download.Get(Url(c.pszPath)), c.nResult);
    EXPECT_TRUE(download.Heads().empty());
    EXPECT_EQ(download.BodyLen(), 0u);
  }
}

TEST_F(AnswersTest, PeerThatNeverAnswers) {
  Download download;
  // The second argument is the start offset, the third the limit in milliseconds for the answer.
  EXPECT_EQ(download.Get(Url("/silent"), 0, 1000), VQC_ERR_TIMEOUT);
  EXPECT_TRUE(download.Heads().empty());
}

TEST_F(AnswersTest, ExactRequestText) {
  const std::string strHost = "127.0.0.1:" + std::to_string(s_uPort);
  const std::string strDefault = "User-Agent: MORVANTA-HTTP/1.0\r\nAccept: */*\r\nAccept-Language: ZH-cn;zh;q=0.5\r\n";
  {
    Download download;
    ASSERT_EQ(download.Get(Url("/echo?token=t0k3n-value", "u:p@"), 10), 0);
    // "dTpw" is the Base64 form of "u:p". The user info appears only there, not in the request
    // line or Host, and offset 10 becomes the open-ended range "10-".
    const std::string strExpected = "GET /echo?token=t0k3n-value HTTP/1.1\r\nHost: " + strHost + "\r\n" + strDefault +
                                    "Authorization: Basic dTpw\r\nRange: bytes=10-\r\nConnection: close\r\n\r\n";
    ASSERT_TRUE(download.WaitBody(strExpected.size()));
    EXPECT_EQ(download.Body(), strExpected);
  }
  {
    Download download;
    ASSERT_EQ(download.Create(Url("/echo")), 0);
    // The explicit length keeps the zero byte; built from the literal alone, the string would end
    // after "a" and the length sent would be 1. The body is set before Open, which sends the
    // request.
    ASSERT_EQ(download.Post(std::string("a\0c", 3)), 0);
    ASSERT_EQ(download.Open(), 0);
    const std::string strExpected = "POST /echo HTTP/1.1\r\nHost: " + strHost + "\r\n" + strDefault +
                                    "Connection: close\r\nContent-Length: 3\r\n\r\n" + std::string("a\0c", 3);
    ASSERT_TRUE(download.WaitBody(strExpected.size()));
    EXPECT_EQ(download.Body(), strExpected);
  }
  // Checked after both requests, so that anything logged for them is covered: neither the query's
  // token nor the encoded credentials may appear.
  EXPECT_FALSE(httptest::LogCapture::Get().Contains("t0k3n-value"));
  EXPECT_FALSE(httptest::LogCapture::Get().Contains("dTpw"));
}

}  // namespace
