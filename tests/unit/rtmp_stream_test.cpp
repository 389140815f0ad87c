// The RTMP module as the host reaches it: what VQC_Open refuses before any
// connection, and the fallback from the complex to the simple handshake
// when the server closes the connection instead of answering.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/VQStream.h"
#include "core/VelqonMgr.h"
#include "rtmp/DataBuffer.h"
#include "rtmp/RTMPSession.h"
#include "rtmp/RTMPStream.h"
#include "unit/zrt_test_platform.h"
#include "vqc.h"

namespace {

void OnData(int32_t, uint32_t, uint8_t*, uint32_t, void*) {}

int32_t SetRtmp(int32_t iId, uint32_t uMode, uint32_t uChunkSize) {
  VQC_INFO_V1 stInfo = {};
  stInfo.iProtocol = VQC_PROTOCOL_RTMP;
  stInfo.iVersion = 1;
  stInfo.u.stRtmp.uMode = uMode;
  stInfo.u.stRtmp.uChunkSize = uChunkSize;
  return VQC_SetInfoV1(iId, &stInfo);
}

TEST(RtmpStreamTest, OpenRefusesBeforeConnecting) {
  struct Case {
    const char* pszName;
    const char* pszUrl;
    uint32_t uMode;
    uint32_t uChunkSize;
    bool bCallback;
    int32_t nResult;
  } const kCases[] = {
      {"pull without data callback", "rtmp://127.0.0.1:1/live/s", 0, 0, false, VQC_ERR_PARAM},
      {"push chunk size above 0xFFFFFF", "rtmp://127.0.0.1:1/live/s", 1, 0x1000000, false, VQC_ERR_PARAM},
      {"credentials in the URL", "rtmp://u:p@127.0.0.1:1/live/s", 0, 0, true, VQC_ERR_PARAM},
      {"port out of range", "rtmp://127.0.0.1:70000/live/s", 0, 0, true, VQC_ERR_PARAM},
      {"mode other than pull or push", "rtmp://127.0.0.1:1/live/s", 2, 0, true, VQC_ERR_CREATE},
      {"nobody listening", "rtmp://127.0.0.1:1/live/s", 1, 4096, false, VQC_ERR_NO_ANSWER},
  };
  for (const Case& c : kCases) {
    const int32_t iId = VQC_Create(c.pszUrl, VQC_PROTOCOL_RTMP);
    ASSERT_GE(iId, 0) << c.pszName;
    ASSERT_EQ(0, SetRtmp(iId, c.uMode, c.uChunkSize)) << c.pszName;
    static int s_iUser = 0;
    EXPECT_EQ(c.nResult, VQC_Open(iId, c.bCallback ? &OnData : nullptr, c.bCallback ? &s_iUser : nullptr))
        << c.pszName;
    EXPECT_EQ(0, VQC_Destroy(iId)) << c.pszName;
  }
}

// A listening socket on a free loopback port that accepts and closes.
class ClosingServer {
 public:
  ClosingServer() {
    m_iFd = OpenRawSocket(AF_INET, SOCK_STREAM);
    sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t uLen = sizeof(stAddr);
    bind(m_iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr));
    listen(m_iFd, 4);
    getsockname(m_iFd, reinterpret_cast<sockaddr*>(&stAddr), &uLen);
    m_uPort = ntohs(stAddr.sin_port);
  }
  ~ClosingServer() { CloseRawSocket(m_iFd); }
  uint16_t Port() const { return m_uPort; }

 private:
  ZRT_SOCKET m_iFd;
  uint16_t m_uPort;
};

TEST(RtmpStreamTest, ClosedComplexHandshakeFallsBackOnce) {
  ASSERT_EQ(VelqonMgr::Init_Inter(), 0);
  ClosingServer server;
  VQStream stream;
  const std::string strUrl = "rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/live/s";
  stream.SetUrl(strUrl.c_str());
  stream.SetDataCallback(&OnData, nullptr);
  RTMPSession* pSession = RTMPStream::CreateSession(&stream, nullptr);
  ASSERT_NE(nullptr, pSession);
  DataBuffer sends;
  sends.Init(1 << 16);
  pSession->CaptureSendsForTest(&sends);
  ASSERT_EQ(0, pSession->Open(strUrl.c_str()));
  ASSERT_EQ(RTMPSession::kC0C1Size, sends.GetLen());
  EXPECT_EQ(0, memcmp(sends.GetData() + 5, "\x0a\x00\x0c\x02", 4)) << "the complex C1 first";
  sends.Reset();

  const uint8_t uNone = 0;
  EXPECT_EQ(0, pSession->ProcessRevMsg(&uNone, 0)) << "reconnected; the reopen armed the one receive";
  EXPECT_EQ(RTMPSession::kHandshake, pSession->GetState());
  ASSERT_EQ(RTMPSession::kC0C1Size, sends.GetLen());
  EXPECT_EQ(3, sends.GetData()[0]);
  EXPECT_EQ(0, memcmp(sends.GetData() + 5, "\0\0\0\0", 4)) << "then the simple C1";
  EXPECT_EQ(VQC_ERR_CREATE, pSession->ProcessRevMsg(&uNone, 0)) << "a second close ends the session";
  RTMPSession::Destroy(pSession);
}

}  // namespace
