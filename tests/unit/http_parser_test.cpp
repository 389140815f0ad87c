// The HTTP message object: exact request texts and the response header parse.
#include <gtest/gtest.h>

#include <string>

#include "http/HTTPParser.h"
#include "vqc.h"

namespace {

const char kDefaultBlock[] = "User-Agent: MORVANTA-HTTP/1.0\r\nAccept: */*\r\nAccept-Language: ZH-cn;zh;q=0.5\r\n";

class HttpParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pParser = HTTPParser::CreateNew(nullptr);
    ASSERT_NE(m_pParser, nullptr);
  }
  void TearDown() override { HTTPParser::Destroy(m_pParser); }

  std::string Build(const char* pBody = nullptr, int32_t iBodyLen = 0) {
    uint32_t uLen = 0;
    char* pszText = m_pParser->ParseSendMsg(&uLen, pBody, iBodyLen);
    return pszText ? std::string(pszText, uLen) : std::string("(none)");
  }

  HTTPParser* m_pParser = nullptr;
};

TEST_F(HttpParserTest, GetRequestText) {
  m_pParser->SetMethodUri(1, "/files/a.bin?x=1");
  m_pParser->SetHost("127.0.0.1:8080");
  EXPECT_EQ(Build(), std::string("GET /files/a.bin?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n") + kDefaultBlock + "\r\n");
}

TEST_F(HttpParserTest, PostRequestTextWithBody) {
  m_pParser->SetMethodUri(2, "/upload");
  m_pParser->SetHost("h:80");
  m_pParser->AddHeader("Range", "bytes=1000-");
  m_pParser->AddHeader("Connection", "close");
  std::string strBody(300, 'b');
  strBody[0] = '\0';  // the body is bytes, not text
  std::string strText = Build(strBody.data(), 300);
  EXPECT_EQ(strText, std::string("POST /upload HTTP/1.1\r\nHost: h:80\r\n") + kDefaultBlock +
                         "Range: bytes=1000-\r\nConnection: close\r\nContent-Length: 300\r\n\r\n" + strBody);
}

TEST_F(HttpParserTest, AddingAHeaderAgainReplacesItsValueInPlace) {
  m_pParser->SetMethodUri(1, "/");
  m_pParser->AddHeader("Range", "bytes=1-");
  m_pParser->AddHeader("Connection", "close");
  m_pParser->AddHeader("range", "bytes=2-");
  EXPECT_EQ(m_pParser->GetHeaderCount(), 2);
  EXPECT_NE(Build().find("Range: bytes=2-\r\nConnection: close\r\n"), std::string::npos);
}

TEST_F(HttpParserTest, BasicAuthorization) {
  m_pParser->SetMethodUri(1, "/");
  m_pParser->BuildBasicAuthInfo();
  EXPECT_EQ(m_pParser->GetHeaderValue("Authorization"), nullptr);
  m_pParser->SetUserPwd("Aladdin", "open sesame");
  m_pParser->BuildBasicAuthInfo();
  EXPECT_STREQ(m_pParser->GetHeaderValue("authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // The longest user and password still fit.
  std::string strLong(200, 'u');
  m_pParser->SetUserPwd(strLong.c_str(), strLong.c_str());
  m_pParser->BuildBasicAuthInfo();
  EXPECT_EQ(std::string(m_pParser->GetHeaderValue("Authorization")).size(), 6u + 4u * ((127 + 1 + 127 + 2) / 3));
}

TEST_F(HttpParserTest, MethodOutsideTheTableBuildsNothing) {
  for (uint32_t uMethod : {0u, 9u, 0xFFFFFFFFu}) {
    m_pParser->SetMethodUri(uMethod, "/");
    EXPECT_EQ(Build(), "(none)") << uMethod;
  }
  const char* const kNames[] = {"GET", "POST", "HEAD", "OPTIONS", "PUT", "DELETE", "TRACE", "CONNECT"};
  for (uint32_t uMethod = 1; uMethod <= 8; ++uMethod) {
    m_pParser->SetMethodUri(uMethod, "/");
    EXPECT_EQ(Build().rfind(std::string(kNames[uMethod - 1]) + " / HTTP/1.1\r\n", 0), 0u);
  }
}

TEST_F(HttpParserTest, TextOf32768BytesOrMoreIsNotBuilt) {
  m_pParser->SetMethodUri(2, "/");
  const size_t nHead = Build("x", 1).size() - 1;
  // Content-Length grows by digits: find the largest body that fits.
  std::string strBody(HTTPParser::kMsgBufferSize, 'x');
  int32_t iFit = static_cast<int32_t>(HTTPParser::kMsgBufferSize - 1 - nHead - 4);
  EXPECT_EQ(Build(strBody.data(), iFit).size(), HTTPParser::kMsgBufferSize - 1);
  EXPECT_EQ(Build(strBody.data(), iFit + 1), "(none)");
  EXPECT_EQ(Build(strBody.data(), static_cast<int32_t>(strBody.size())), "(none)");
  EXPECT_EQ(Build(strBody.data(), -1), "(none)");
}

TEST_F(HttpParserTest, HostAndCredentialsAreCut) {
  std::string strHost(2000, 'h');
  m_pParser->SetMethodUri(1, "/");
  m_pParser->SetHost(strHost.c_str());
  EXPECT_NE(Build().find("Host: " + std::string(HTTPParser::kHostLen, 'h') + "\r\n"), std::string::npos);
}

struct ResponseCase {
  const char* pszHeader;
  int32_t nResult;
  int32_t iStatus;
  const char* pszReason;
};

const ResponseCase kResponseCases[] = {
    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 0, 200, "OK"},
    {"HTTP/1.0 404 Not Found\r\n\r\n", 0, 404, "Not Found"},
    {"\r\n HTTP/1.1 206 Partial Content\r\n\r\n", 0, 206, "Partial Content"},
    {"HTTP/1.1 200 OK\nA: b\n\n", 0, 200, "OK"},
    {"HTTP/1.1 200 \r\n\r\n", 0, 200, ""},
    {"HTTP/1.1 200\r\n\r\n", VQC_ERR_PROTOCOL, -1, ""},
    {"HTTP/1.1 abc OK\r\n\r\n", VQC_ERR_PROTOCOL, -1, ""},
    {"HTTP/1.1 2000 OK\r\n\r\n", VQC_ERR_PROTOCOL, -1, ""},
    {"HTTP/1.1200OK\r\n\r\n", VQC_ERR_PROTOCOL, -1, ""},
    {"HTTP/1.1 200 OK", VQC_ERR_PROTOCOL, 200, ""},
    {"HTTP/1.1-with-a-version-text-far-too-long 200 OK\r\n\r\n", VQC_ERR_PROTOCOL, -1, ""},
    {"HTTP/1.1 200 OK\r\ngarbage line\r\nX: y\r\n\r\n", VQC_ERR_PROTOCOL, 200, "OK"},
    // Two different lengths leave the body unknown; the same one twice is harmless.
    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 6\r\n\r\n", VQC_ERR_PROTOCOL, 200, "OK"},
    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 0, 200, "OK"},
};

TEST_F(HttpParserTest, ResponseStatusLines) {
  for (const ResponseCase& c : kResponseCases) {
    SCOPED_TRACE(c.pszHeader);
    m_pParser->ClearHeaders();
    EXPECT_EQ(HttpReadResultCode(m_pParser->ParseRecvMsg(c.pszHeader, static_cast<uint32_t>(strlen(c.pszHeader)))),
              c.nResult);
    EXPECT_EQ(*m_pParser->GetStatusCode(), c.iStatus);
    if (c.nResult == 0) {
      EXPECT_STREQ(m_pParser->GetReason(), c.pszReason);
    }
  }
}

TEST_F(HttpParserTest, ReasonPhraseLimit) {
  std::string strOk = "HTTP/1.1 200 " + std::string(255, 'r') + "\r\n\r\n";
  std::string strLong = "HTTP/1.1 200 " + std::string(256, 'r') + "\r\n\r\n";
  EXPECT_EQ(HttpReadResultCode(m_pParser->ParseRecvMsg(strOk.data(), static_cast<uint32_t>(strOk.size()))), 0);
  EXPECT_EQ(HttpReadResultCode(m_pParser->ParseRecvMsg(strLong.data(), static_cast<uint32_t>(strLong.size()))),
            VQC_ERR_PROTOCOL);
}

TEST_F(HttpParserTest, HeaderLines) {
  const char kHeader[] =
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-None:y\r\nX-Three:   y\r\nX-Trail: y  \r\nX-Empty:\r\n"
      "Location: http://h:1/a?b=c:d\r\n\r\n";
  ASSERT_EQ(HttpReadResultCode(m_pParser->ParseRecvMsg(kHeader, sizeof(kHeader) - 1)), 0);
  EXPECT_STREQ(m_pParser->GetVersion(), "HTTP/1.1");
  EXPECT_STREQ(m_pParser->GetHeaderValue("content-length"), "5");
  EXPECT_STREQ(m_pParser->GetHeaderValue("X-None"), "y");
  EXPECT_STREQ(m_pParser->GetHeaderValue("X-Three"), "y");
  EXPECT_STREQ(m_pParser->GetHeaderValue("X-Trail"), "y  ");
  EXPECT_STREQ(m_pParser->GetHeaderValue("X-Empty"), "");
  EXPECT_STREQ(m_pParser->GetHeaderValue("Location"), "http://h:1/a?b=c:d");
  EXPECT_EQ(m_pParser->GetHeaderValue("Missing"), nullptr);
}

TEST_F(HttpParserTest, ResponseLargerThanTheMessageBuffer) {
  std::string strHeader = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(40000, 'v') + "\r\n\r\n";
  ASSERT_EQ(HttpReadResultCode(m_pParser->ParseRecvMsg(strHeader.data(), static_cast<uint32_t>(strHeader.size()))), 0);
  EXPECT_EQ(std::string(m_pParser->GetHeaderValue("X-Big")).size(), 40000u);
}

}  // namespace
