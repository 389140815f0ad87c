// The UDP port-pair pool and the subsession's use of it. The pool is one per
// process; each test works in a window of pairs that it finds free on the
// machine, so that other programs' ports do not change the outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/log/ReportCodes.h"
#include "rtsp/CMediaSession.h"
#include "rtsp/CMediaSubsession.h"
#include "rtsp/UdpPortPool.h"
#include "unit/rtsp_media_test_support.h"
#include "unit/zrt_test_platform.h"
#include "vqc.h"

namespace {

const int32_t kNoFreePair = VQC_ERR_PORT;
const ZRT_SOCKET kUntouched = -7;

// A UDP socket of the test itself bound to the wildcard port, or ZRT_INVALID_SOCKET.
ZRT_SOCKET BindPlain(uint16_t uPort) {
  ZRT_SOCKET iFd = OpenRawSocket(AF_INET, SOCK_DGRAM | kSocketCloseOnExec);
  sockaddr_in stAddr = {};
  stAddr.sin_family = AF_INET;
  stAddr.sin_port = htons(uPort);
  if (bind(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
    CloseRawSocket(iFd);
    return ZRT_INVALID_SOCKET;
  }
  return iFd;
}

bool PortFree(uint16_t uPort) {
  ZRT_SOCKET iFd = BindPlain(uPort);
  if (iFd == ZRT_INVALID_SOCKET) return false;
  CloseRawSocket(iFd);
  return true;
}

// The first RTP port of nPairs consecutive pairs, above the usual ephemeral
// range, that this process has not taken and nothing on the machine binds.
uint16_t FreeWindow(uint32_t nPairs) {
  static uint32_t s_uNext = 61000;
  for (uint32_t uStart = s_uNext; uStart + 2 * nPairs <= UdpPort::kLastRtpPort + 2; uStart += 2) {
    bool bFree = true;
    for (uint32_t i = 0; i < 2 * nPairs && bFree; ++i) bFree = PortFree(static_cast<uint16_t>(uStart + i));
    if (bFree) {
      s_uNext = uStart + 2 * nPairs;
      return static_cast<uint16_t>(uStart);
    }
  }
  ADD_FAILURE() << "no window of " << nPairs << " free UDP port pairs";
  return 0;
}

struct Pair {
  ZRT_SOCKET sRtp = kUntouched;
  ZRT_SOCKET sRtcp = kUntouched;
  uint16_t uRtpPort = 0;
  uint16_t uRtcpPort = 0;
};

UdpPort::Result Take(Pair* pPair, uint16_t uFirst, uint16_t uCount, bool bRtcp = true) {
  return UdpPort::Instance().GetfreePortSocket(&pPair->sRtp, false, &pPair->uRtpPort, uFirst, uCount,
                                               bRtcp ? &pPair->sRtcp : nullptr, bRtcp ? &pPair->uRtcpPort : nullptr);
}

void Release(Pair* pPair) {
  for (ZRT_SOCKET s : {pPair->sRtp, pPair->sRtcp}) {
    if (s != kUntouched && s != ZRT_INVALID_SOCKET) ZRT_CloseSocket(s);
  }
  EXPECT_TRUE(UdpPort::Instance().FreePortPair(pPair->uRtpPort, pPair->uRtpPort + 1u));
}

uint16_t LocalPort(ZRT_SOCKET s) {
  ZRT_SockAddr stAddr;
  ZRT_GetAddrBySockFd(s, &stAddr, nullptr);
  return ZRT_GetAddrPort(&stAddr);
}

TEST(UdpPortPoolTest, FirstPairsFromTheBase) {
  Pair a, b;
  ASSERT_EQ(Take(&a, 0, 0), UdpPort::Result::kTaken);
  ASSERT_EQ(Take(&b, 0, 0), UdpPort::Result::kTaken);
  for (const Pair* p : {&a, &b}) {
    EXPECT_GE(p->uRtpPort, UdpPort::kBasePort);
    EXPECT_EQ(p->uRtpPort % 2, 0);
    EXPECT_EQ(p->uRtcpPort, p->uRtpPort + 1);
    EXPECT_EQ(LocalPort(p->sRtp), p->uRtpPort);
    EXPECT_EQ(LocalPort(p->sRtcp), p->uRtcpPort);
  }
  // The second search starts where the first one found its pair, which is now taken.
  EXPECT_GT(b.uRtpPort, a.uRtpPort);
  Release(&a);
  Release(&b);
}

TEST(UdpPortPoolTest, RangeFromAnOddFirstPortAndExhaustion) {
  uint16_t uWindow = FreeWindow(2);
  // First port w+1 and count 4 search the pairs w and w+2 only.
  Pair a, b, c;
  ASSERT_EQ(Take(&a, uWindow + 1, 4), UdpPort::Result::kTaken);
  ASSERT_EQ(Take(&b, uWindow + 1, 4), UdpPort::Result::kTaken);
  EXPECT_EQ(a.uRtpPort, uWindow);
  EXPECT_EQ(b.uRtpPort, uWindow + 2);
  EXPECT_EQ(Take(&c, uWindow + 1, 4), UdpPort::Result::kNoFreePair);
  EXPECT_EQ(c.sRtp, kUntouched);
  EXPECT_EQ(c.sRtcp, kUntouched);
  Release(&a);
  // A freed pair is handed out again.
  ASSERT_EQ(Take(&c, uWindow + 1, 4), UdpPort::Result::kTaken);
  EXPECT_EQ(c.uRtpPort, uWindow);
  Release(&b);
  Release(&c);
}

TEST(UdpPortPoolTest, PortsBoundElsewhereAreSkipped) {
  uint16_t uWindow = FreeWindow(3);
  ZRT_SOCKET iEven = BindPlain(uWindow);
  ZRT_SOCKET iOdd = BindPlain(uWindow + 3);
  ASSERT_NE(iEven, ZRT_INVALID_SOCKET);
  ASSERT_NE(iOdd, ZRT_INVALID_SOCKET);
  // The first pair's RTP port and the second pair's RTCP port are in use.
  Pair a;
  ASSERT_EQ(Take(&a, uWindow, 6), UdpPort::Result::kTaken);
  EXPECT_EQ(a.uRtpPort, uWindow + 4);
  // Without RTCP the second pair's RTP port is free to bind.
  Pair b;
  ASSERT_EQ(Take(&b, uWindow, 6, false), UdpPort::Result::kTaken);
  EXPECT_EQ(b.uRtpPort, uWindow + 2);
  EXPECT_EQ(b.sRtcp, kUntouched);
  CloseRawSocket(iEven);
  CloseRawSocket(iOdd);
  Release(&a);
  Release(&b);
}

TEST(UdpPortPoolTest, WithoutRtcpTheOddPortIsNotBoundButTaken) {
  uint16_t uWindow = FreeWindow(1);
  Pair a;
  ASSERT_EQ(Take(&a, uWindow, 2, false), UdpPort::Result::kTaken);
  ZRT_SOCKET iOdd = BindPlain(uWindow + 1);
  EXPECT_NE(iOdd, ZRT_INVALID_SOCKET);
  CloseRawSocket(iOdd);
  Pair b;
  EXPECT_EQ(Take(&b, uWindow, 2, false), UdpPort::Result::kNoFreePair);
  Release(&a);
}

TEST(UdpPortPoolTest, DatagramSocketsDoNotShareTheirPorts) {
  Pair a;
  ASSERT_EQ(Take(&a, FreeWindow(1), 2), UdpPort::Result::kTaken);
  for (ZRT_SOCKET s : {a.sRtp, a.sRtcp}) {
    int iReuse = -1;
    socklen_t uLen = sizeof(iReuse);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&iReuse), &uLen), 0);
    EXPECT_EQ(iReuse, 0);
  }
  Release(&a);
}

TEST(UdpPortPoolTest, OnlyPairsHandedOutAreFreed) {
  UdpPort& pool = UdpPort::Instance();
  EXPECT_FALSE(pool.FreePortPair(65534, 65535));
  EXPECT_FALSE(pool.FreePortPair(1000, 1001));
  EXPECT_FALSE(pool.FreePortPair(58001, 58002));
  uint16_t uWindow = FreeWindow(1);
  // Never handed out.
  EXPECT_FALSE(pool.FreePortPair(uWindow, uWindow + 1));
  Pair a;
  ASSERT_EQ(Take(&a, uWindow, 2), UdpPort::Result::kTaken);
  EXPECT_FALSE(pool.FreePortPair(uWindow, uWindow + 3));
  Release(&a);
  // Freed once only.
  EXPECT_FALSE(pool.FreePortPair(uWindow, uWindow + 1));
}

TEST(UdpPortPoolTest, ConcurrentCallersGetDistinctPairs) {
  const uint32_t kThreads = 4;
  const uint32_t kPerThread = 8;
  uint16_t uWindow = FreeWindow(kThreads * kPerThread);
  std::mutex mutex;
  std::vector<Pair> vPairs;
  std::vector<std::thread> vThreads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    vThreads.emplace_back([&] {
      for (uint32_t i = 0; i < kPerThread; ++i) {
        Pair p;
        if (Take(&p, uWindow, 2 * kThreads * kPerThread) != UdpPort::Result::kTaken) continue;
        std::lock_guard<std::mutex> lock(mutex);
        vPairs.push_back(p);
      }
    });
  }
  for (std::thread& t : vThreads) t.join();
  ASSERT_EQ(vPairs.size(), kThreads * kPerThread);
  std::set<uint16_t> setPorts;
  for (const Pair& p : vPairs) setPorts.insert(p.uRtpPort);
  EXPECT_EQ(setPorts.size(), vPairs.size());
  for (Pair& p : vPairs) Release(&p);
}

// ---- the subsession's sockets ----

const char* const kVideoSdp = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";

TEST(SubsessionSocketTest, PortsAreToldOnceAndKeptForARepeatedSetup) {
  mediatest::MediaHandle handle;
  handle.SetReceiverReports(true);
  mediatest::MediaSessionFixture session(&handle, kVideoSdp);
  CMediaSubsession* pSub = session.Subsession(0);
  mediatest::SubsessionRecorder recorder;
  recorder.Attach(pSub);
  uint16_t uWindow = FreeWindow(2);
  ASSERT_EQ(pSub->InitSocket(uWindow, 4, false), 0);
  EXPECT_EQ(pSub->GetClientPort(), uWindow);
  EXPECT_EQ(pSub->GetRtcpPort(), uWindow + 1);
  // A SETUP repeated after a 401 keeps the sockets and the pair.
  ASSERT_EQ(pSub->InitSocket(uWindow, 4, false), 0);
  EXPECT_EQ(pSub->GetClientPort(), uWindow);
  std::vector<mediatest::SubsessionRecorder::Message> vMessages = recorder.Messages();
  ASSERT_EQ(vMessages.size(), 1u);
  EXPECT_EQ(vMessages[0].uType, CMediaSubsession::kMsgLocalPorts);
  EXPECT_EQ(vMessages[0].strText,
            "RtpPort:" + std::to_string(uWindow) + ",RtcpPort:" + std::to_string(uWindow + 1) + ";");
  // The second pair of the range is still free.
  Pair a;
  ASSERT_EQ(Take(&a, uWindow, 4), UdpPort::Result::kTaken);
  EXPECT_EQ(a.uRtpPort, uWindow + 2);
  Release(&a);
  pSub->UnitSocket();
  ASSERT_EQ(Take(&a, uWindow, 2), UdpPort::Result::kTaken);
  Release(&a);
}

TEST(SubsessionSocketTest, WithoutReportsThereIsNoRtcpSocket) {
  mediatest::MediaHandle handle;
  mediatest::MediaSessionFixture session(&handle, kVideoSdp);
  CMediaSubsession* pSub = session.Subsession(0);
  uint16_t uWindow = FreeWindow(1);
  ASSERT_EQ(pSub->InitSocket(uWindow, 2, false), 0);
  EXPECT_EQ(pSub->GetRtcpPort(), 0);
  ZRT_SOCKET iOdd = BindPlain(uWindow + 1);
  EXPECT_NE(iOdd, ZRT_INVALID_SOCKET);
  CloseRawSocket(iOdd);
}

TEST(SubsessionSocketTest, NoFreePairGivesReportAndMessageFive) {
  mediatest::MediaHandle handle;
  mediatest::MediaSessionFixture session(&handle, kVideoSdp);
  CMediaSubsession* pSub = session.Subsession(0);
  uint16_t uWindow = FreeWindow(1);
  Pair a;
  ASSERT_EQ(Take(&a, uWindow, 2), UdpPort::Result::kTaken);
  handle.ResetReports();
  EXPECT_EQ(pSub->InitSocket(uWindow, 2, false), kNoFreePair);
  EXPECT_EQ(handle.m_host.Codes(), std::vector<uint32_t>{kReportRtspNoPortPair});
  auto vMessages = handle.m_messages.Get();
  ASSERT_EQ(vMessages.size(), 1u);
  EXPECT_EQ(vMessages[0].first, CMediaSubsession::kMsgNoPortPair);
  EXPECT_EQ(vMessages[0].second, "UdpPortStart:" + std::to_string(uWindow) + ",UdpPortRange:2;");
  Release(&a);
}

TEST(SubsessionSocketTest, ClosingASubsessionFreesOnlyThePairItTook) {
  mediatest::MediaHandle handle;
  uint16_t uWindow = FreeWindow(1);
  Pair a;
  ASSERT_EQ(Take(&a, uWindow, 2), UdpPort::Result::kTaken);
  // A section that names the pool's pair as its port, without taking it.
  std::string strSdp = "v=0\r\nm=video " + std::to_string(uWindow) + " RTP/AVP 26\r\n";
  {
    mediatest::MediaSessionFixture session(&handle, strSdp);
    EXPECT_EQ(session.Subsession(0)->GetClientPort(), uWindow);
    session.Subsession(0)->UnitSocket();
  }
  Pair b;
  EXPECT_EQ(Take(&b, uWindow, 2), UdpPort::Result::kNoFreePair);
  Release(&a);
}

}  // namespace
