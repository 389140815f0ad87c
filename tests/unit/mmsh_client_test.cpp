// The MMSH client's request texts and response-header checks, the checked
// Content-Length, and the refusal of MMSH at stream creation.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <string>

#include "core/INetStream.h"
#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "mmsh/CMMSHClient.h"
#include "mmsh/HttpMessage.h"
#include "mmsh/MmshData.h"
#include "mmsh/MmshRequest.h"
#include "vqc.h"

namespace {


// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower-case hex, y one of 8, 9, a, b.
bool IsUuidText(const std::string& str) {
  if (str.size() != 36 || str[14] != '4' || !strchr("89ab", str[19])) return false;
  for (size_t i = 0; i < str.size(); ++i) {
    const bool bDash = i == 8 || i == 13 || i == 18 || i == 23;
    if (bDash != (str[i] == '-') || (!bDash && !isxdigit(static_cast<unsigned char>(str[i])))) return false;
    if (!bDash && isupper(static_cast<unsigned char>(str[i]))) return false;
  }
  return true;
}

class MmshClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VelqonMgr::Init_Inter(), 0);
    m_stream.SetUrl("mmsh://127.0.0.1:8080/live?x=1");
    m_pClient = CMMSHClient::CreateNew(&m_stream);
    ASSERT_NE(m_pClient, nullptr);
  }
  void TearDown() override { CMMSHClient::Destroy(m_pClient); }

  std::string Text(uint32_t uKind) {
    HttpMessage message;
    if (m_pClient->BuildRequest(uKind, m_stream.GetUrl(), &message) != 0) return "(refused)";
    uint32_t uLen = 0;
    const char* psz = message.GetMessage(&uLen);
    return psz ? std::string(psz, uLen) : "(none)";
  }

  VQStream m_stream;
  CMMSHClient* m_pClient = nullptr;
};

TEST_F(MmshClientTest, DescribeAndPlayTexts) {
  const std::string strGuid = m_pClient->Guid();
  EXPECT_TRUE(IsUuidText(strGuid)) << strGuid;
  const std::string strHead = "GET /live?x=1 HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: */*\r\nUser-Agent: NSPlayer/7.10\r\n";
  const std::string strTail = "Pragma: xClientGUID={" + strGuid + "}\r\nConnection: Close\r\n\r\n";
  EXPECT_EQ(Text(CMMSHClient::kDescribe),
            strHead +
                "Pragma: no-cache,rate=1.000000,stream-time=0,stream-offset=0:0,request-context=1,max-duration=0\r\n" +
                strTail);
  EXPECT_EQ(Text(CMMSHClient::kPlay), strHead +
                                          "Pragma: no-cache,rate=1.000000,request-context=2\r\n"
                                          "Pragma: xPlayStrm=1\r\n"
                                          "Pragma: stream-switch-count=2\r\n"
                                          "Pragma: stream-switch-entry=ffff:1:0 ffff:2:0\r\n" +
                                          strTail);
  HttpMessage message;
  EXPECT_EQ(m_pClient->BuildRequest(4, m_stream.GetUrl(), &message), VQC_ERR_STATE);
  EXPECT_EQ(m_pClient->BuildRequest(CMMSHClient::kDescribe, "http://127.0.0.1/", &message), VQC_ERR_PARAM);
  EXPECT_EQ(m_pClient->BuildRequest(CMMSHClient::kDescribe, "mmsh://h/a b", &message), VQC_ERR_PARAM);
  EXPECT_EQ(m_pClient->BuildRequest(CMMSHClient::kDescribe, nullptr, &message), VQC_ERR_PARAM);
}

TEST_F(MmshClientTest, GuidDiffersBetweenClients) {
  CMMSHClient* pOther = CMMSHClient::CreateNew(&m_stream);
  ASSERT_NE(pOther, nullptr);
  EXPECT_STRNE(pOther->Guid(), m_pClient->Guid());
  CMMSHClient::Destroy(pOther);
}

TEST(MmshClientHeader, Checks) {
  ASSERT_EQ(VelqonMgr::Init_Inter(), 0);
  const std::string strVlc =
      "HTTP/1.0 200 OK\r\nContent-type: application/octet-stream\r\nServer: Cougar 4.1.0.3921\r\n"
      "Pragma: no-cache\r\nPragma: client-id=1234\r\nPragma: features=\"broadcast\"\r\n"
      "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* pszWhat;
    std::string strHeader;
    int32_t nResult;
    uint32_t uExpected;
  } aCases[] = {
      {"VLC's answer", strVlc, 0, MmshData::kTypeH},
      {"Rex server, framed type with a blank, expect-new-header 1",
       "HTTP/1.0 200 OK\r\nServer: Rex/9.0.0.2980\r\nContent-Type: application/ x-mms-framed\r\n"
       "Pragma: no-cache, packet-pair-experiment=1, expect-new-header=1\r\n"
       "Cache-Control: no-cache, x-wms-stream-type=\"broadcast\", x-wms-content-size=3421\r\n\r\n",
       0, MmshData::kTypeC},
      {"expect-new-header 0", "HTTP/1.0 200 OK\r\nServer: Cougar/9.01\r\nContent-Type: application/x-mms-framed\r\n"
       "Pragma: packet-pair-experiment=1,expect-new-header=0\r\nCache-Control: no-cache\r\n\r\n",
       0, MmshData::kTypeH},
      {"no Server", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nPragma: a\r\nCache-Control: b\r\n\r\n",
       VQC_ERR_STATE, MmshData::kTypeAll},
      {"another server", "HTTP/1.0 200 OK\r\nServer: nginx\r\nContent-Type: text/plain\r\nPragma: a\r\n"
       "Cache-Control: b\r\n\r\n", VQC_ERR_STATE, MmshData::kTypeAll},
      {"no Content-Type", "HTTP/1.0 200 OK\r\nServer: Cougar\r\nPragma: a\r\nCache-Control: b\r\n\r\n",
       VQC_ERR_STATE, MmshData::kTypeAll},
      {"a capital in the type", "HTTP/1.0 200 OK\r\nServer: Cougar\r\nContent-Type: Application/x-mms-framed\r\n"
       "Pragma: a\r\nCache-Control: b\r\n\r\n", VQC_ERR_STATE, MmshData::kTypeAll},
      {"an unknown type", "HTTP/1.0 200 OK\r\nServer: Cougar\r\nContent-Type: video/x-ms-asf\r\n"
       "Pragma: a\r\nCache-Control: b\r\n\r\n", VQC_ERR_STATE, MmshData::kTypeAll},
      {"no Pragma", "HTTP/1.0 200 OK\r\nServer: Cougar\r\nContent-Type: text/plain\r\nCache-Control: b\r\n\r\n",
       VQC_ERR_STATE, MmshData::kTypeAll},
      {"no Cache-Control", "HTTP/1.0 200 OK\r\nServer: Cougar\r\nContent-Type: text/plain\r\n"
       "Pragma: expect-new-header=1\r\n\r\n", VQC_ERR_STATE, MmshData::kTypeC},
  };
  for (const Case& c : aCases) {
    VQStream stream;
    stream.SetUrl("mmsh://127.0.0.1/");
    CMMSHClient* pClient = CMMSHClient::CreateNew(&stream);
    ASSERT_NE(pClient, nullptr);
    EXPECT_EQ(pClient->ResponseHeaderDeal(c.strHeader.c_str(), static_cast<uint32_t>(c.strHeader.size())), c.nResult)
        << c.pszWhat;
    EXPECT_EQ(pClient->HasError(), c.nResult != 0) << c.pszWhat;
    EXPECT_EQ(pClient->ExpectedTypes(), c.uExpected) << c.pszWhat;
    CMMSHClient::Destroy(pClient);
  }
}

TEST(MmshContentLength, CheckedConversion) {
  struct Case {
    const char* pszValue;
    bool bOk;
    uint32_t uLen;
  } aCases[] = {
      {"0", true, 0},           {"123", true, 123},   {" 42 ", true, 42},       {"4294967294", true, 4294967294u},
      {"4294967295", false, 0}, {"-1", false, 0},     {"1099511627776", false, 0}, {"99999999999999999999999", false, 0},
      {"", false, 0},           {"12a", false, 0},    {"+5", false, 0},         {nullptr, false, 0},
  };
  for (const Case& c : aCases) {
    uint32_t uLen = 7;
    EXPECT_EQ(MmshRequest::ParseContentLength(c.pszValue, &uLen), c.bOk) << (c.pszValue ? c.pszValue : "(null)");
    if (c.bOk) {
      EXPECT_EQ(uLen, c.uLen) << c.pszValue;
    }
  }
}

TEST(MmshCreate, RefusedByVqcCreate) {
  EXPECT_EQ(VQC_Create("mmsh://127.0.0.1:8080/live", 0), VQC_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VQC_Create("mmsh://127.0.0.1:8080/live", VQC_PROTOCOL_MMSH), VQC_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VQC_Create("mmsh://127.0.0.1:8080/live", 100), VQC_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VQC_Create("http://127.0.0.1:8080/live", VQC_PROTOCOL_MMSH), VQC_ERR_NOT_SUPPORTED);
}

TEST(MmshCreate, FactoryMakesTheModule) {
  ASSERT_EQ(VelqonMgr::Init_Inter(), 0);
  VQStream stream;
  stream.SetUrl("mmsh://127.0.0.1:1/");
  INetStream* pModule = VelqonMgr::GetInstance()->CreateModule(&stream, VQC_PROTOCOL_MMSH);
  ASSERT_NE(pModule, nullptr);
  EXPECT_EQ(pModule->Open(0), VQC_ERR_PARAM) << "no data callback";
  stream.SetDataCallback([](int32_t, uint32_t, uint8_t*, uint32_t, void*) {}, nullptr);
  EXPECT_EQ(pModule->Open(5), VQC_ERR_PARAM) << "an offset";
  EXPECT_EQ(pModule->Close(), VQC_ERR_STATE) << "not open";
  EXPECT_EQ(pModule->ChangeStatus(nullptr, 0), VQC_ERR_NOT_SUPPORTED);
  VelqonMgr::GetInstance()->DestroyModule(pModule, "");
}

}  // namespace
